// Story faults on tests/stories/dap/fault.z5: a division by zero, which
// the story survives, then a call stack overflow, which ends the run.
'use strict';
const assert = require('assert');
const fs = require('fs');
const { fixture, lineOf, startClient, stopClient, launch, stopped, outputMatching, processEnd } = require('./support');

const fault = fixture('fault');
const source = fs.realpathSync(fault.source);
const launchArgs = { program: fault.program, debugFile: fault.debugFile };

// The stop at a fault: reason exception, where it struck and what it was.
async function faultStop(dc, routine, line, description) {
    const { event, frames } = await stopped(dc, 'exception');
    assert.match(frames[0].name, routine);
    assert.equal(frames[0].source.path, source);
    assert.equal(frames[0].line, line);
    const info = await dc.exceptionInfoRequest({ threadId: event.body.threadId });
    assert.match(`${info.body.exceptionId} ${info.body.description}`, description);
    assert.ok(['never', 'always', 'unhandled', 'userUnhandled'].includes(info.body.breakMode), info.body.breakMode);
    return { event, frames };
}

describe('a story that faults', function () {
    let dc;
    beforeEach(async () => { dc = await startClient(); });
    afterEach(async function () { await stopClient(dc, this.currentTest); dc = null; });

    it('stops at a division by zero with reason exception, and goes on after', async () => {
        await launch(dc, launchArgs);
        const { event, frames } = await faultStop(dc, /^Divide\b/, lineOf(source, '@div a b -> q;'), /division by zero/i);
        assert.match(frames[1].name, /^Outer\b/);
        assert.match(dc.output.stdout, /dividing/);
        await dc.continueRequest({ threadId: event.body.threadId });
        // The division's result is 8, as at the console, and the story goes on.
        await outputMatching(dc, /quotient 8\s+recursing/);
        await outputMatching(dc, /Division by zero/, { category: 'stderr' });
    });

    it('stops at a call stack overflow with reason exception, then ends with status 1', async () => {
        await launch(dc, launchArgs);
        // Past the division's stop (its own test's concern).
        const first = await dc.waitForEvent('stopped');
        const top = (await dc.stackTraceRequest({ threadId: first.body.threadId, levels: 1 })).body.stackFrames[0];
        if (/^Divide\b/.test(top.name)) await dc.continueRequest({ threadId: first.body.threadId });
        else dc.emit('stopped', first);
        const { event, frames } = await faultStop(dc, /^Deep\b/, lineOf(source, 'return Deep(n + 1) + 1;'), /call stack overflow/i);
        assert.ok(frames.length > 200, `${frames.length} frames`);
        const paged = await dc.stackTraceRequest({ threadId: event.body.threadId, startFrame: 10, levels: 5 });
        assert.equal(paged.body.stackFrames.length, 5);
        assert.deepEqual(paged.body.stackFrames.map((f) => `${f.name}@${f.line}`),
            frames.slice(10, 15).map((f) => `${f.name}@${f.line}`));
        if (paged.body.totalFrames !== undefined) assert.equal(paged.body.totalFrames, frames.length);

        const exited = dc.waitForEvent('exited');
        const terminated = dc.waitForEvent('terminated');
        await dc.continueRequest({ threadId: event.body.threadId });
        assert.equal((await exited).body.exitCode, 1);
        await terminated;
        await outputMatching(dc, /Call stack overflow/, { category: 'stderr' });
        assert.ok(!/Call stack overflow/.test(dc.output.stdout), 'a fault is nurlo\'s message, not the story\'s text');
    });

    it('ends the adapter when the client disconnects at the fault', async () => {
        await launch(dc, launchArgs);
        await stopped(dc, 'exception');
        await dc.disconnectRequest({ terminateDebuggee: true });
        const end = await processEnd(dc.process);
        assert.equal(end.signal, null);
    });
});
