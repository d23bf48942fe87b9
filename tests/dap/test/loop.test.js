// Sessions on tests/stories/dap/loop.z5, a story that never ends: Main
// calls Tick(1), Tick(2), ... for ever and never reads a line.
'use strict';
const assert = require('assert');
const fs = require('fs');
const { fixture, lineOf, startClient, stopClient, launch, stopped, outputMatching, evaluate } = require('./support');

const loop = fixture('loop');
const source = fs.realpathSync(loop.source);
const tickFirst = lineOf(source, 'ticks = n;');
const tickLast = lineOf(source, 'return n;');
const launchArgs = { program: loop.program, debugFile: loop.debugFile };

// Runs until the breakpoint at Tick's last line, which stops at n == 6,
// and returns every stop on the way as "line:n" (the last line as "end:6").
async function stopsUntilSentinel(dc, breakpoints) {
    const answers = await launch(dc, launchArgs, {
        breakpoints: [{ source, breakpoints: [...breakpoints, { line: tickLast, condition: 'n == 6' }] }],
    });
    for (const bp of answers.breakpoints[0].body.breakpoints) assert.strictEqual(bp.verified, true, JSON.stringify(bp));
    const stops = [];
    for (;;) {
        const { event, frames } = await stopped(dc, 'breakpoint');
        assert.match(frames[0].name, /^Tick\b/);
        const n = (await evaluate(dc, 'n', frames[0].id)).result.split(' ')[0];
        stops.push(frames[0].line === tickLast ? `end:${n}` : `${frames[0].line === tickFirst ? 'first' : frames[0].line}:${n}`);
        if (frames[0].line === tickLast || stops.length > 12) break;
        await dc.continueRequest({ threadId: event.body.threadId });
    }
    return stops;
}

describe('a story that loops for ever', function () {
    let dc;
    beforeEach(async () => { dc = await startClient(); });
    afterEach(async function () { await stopClient(dc, this.currentTest); dc = null; });

    it('sends the story\'s text while the story runs', async () => {
        await launch(dc, launchArgs);
        await outputMatching(dc, /looping/, { timeout: 3000 });
    });

    it('pauses at the next instruction, and goes on after', async () => {
        await launch(dc, launchArgs);
        for (let round = 0; round < 2; round++) {
            await new Promise((resolve) => setTimeout(resolve, 100));
            const threadId = (await dc.threadsRequest()).body.threads[0].id;
            await dc.pauseRequest({ threadId });
            const { frames } = await stopped(dc, 'pause');
            assert.match(frames[0].name, /^(Main|Tick)\b/);
            assert.equal(frames[0].source.path, source);
            assert.ok(frames[0].line >= lineOf(source, '[ Main;') && frames[0].line <= tickLast, `line ${frames[0].line}`);
            assert.match((await evaluate(dc, 'ticks', frames[0].id)).result, /^-?\d+/);
            await dc.continueRequest({ threadId });
        }
    });

    it('takes a breakpoint set while the story runs', async () => {
        await launch(dc, launchArgs);
        await new Promise((resolve) => setTimeout(resolve, 100));
        const set = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: tickLast }] });
        assert.strictEqual(set.body.breakpoints[0].verified, true);
        const { frames } = await stopped(dc, 'breakpoint');
        assert.match(frames[0].name, /^Tick\b/);
        assert.equal(frames[0].line, tickLast);
    });

    it('answers a line typed while the story runs that the story is running', async () => {
        await launch(dc, launchArgs);
        await new Promise((resolve) => setTimeout(resolve, 100));
        // An answer or an error, saying why the line went nowhere.
        let said;
        try {
            said = (await dc.evaluateRequest({ expression: 'look', context: 'repl' })).body.result;
        } catch (error) {
            said = error.message;
        }
        assert.match(said, /running/i);
        // The story went on regardless.
        const threadId = (await dc.threadsRequest()).body.threads[0].id;
        await dc.pauseRequest({ threadId });
        await stopped(dc, 'pause');
    });

    // Hit conditions: a number stops at that hit, ">= N" from it on, "% N"
    // at every N-th; with a condition, only where it holds.
    const cases = [
        ['no condition', {}, ['first:1', 'first:2', 'first:3', 'first:4', 'first:5', 'first:6', 'end:6']],
        ['hit 3', { hitCondition: '3' }, ['first:3', 'end:6']],
        ['hit >= 5', { hitCondition: '>= 5' }, ['first:5', 'first:6', 'end:6']],
        ['hit % 2', { hitCondition: '% 2' }, ['first:2', 'first:4', 'first:6', 'end:6']],
        ['condition n > 4', { condition: 'n > 4' }, ['first:5', 'first:6', 'end:6']],
        ['condition n == 2 or 3', { condition: 'n == 2 or 3' }, ['first:2', 'first:3', 'end:6']],
    ];
    for (const [name, extra, want] of cases) {
        it(`stops where a breakpoint's ${name} says`, async () => {
            assert.deepEqual(await stopsUntilSentinel(dc, [{ line: tickFirst, ...extra }]), want);
        });
    }

    it('writes a log point to the console and does not stop there', async () => {
        const stops = await stopsUntilSentinel(dc, [{ line: tickFirst, logMessage: 'tick {n} of {ticks + 1}' }]);
        assert.deepEqual(stops, ['end:6']);
        const logged = dc.output.console.match(/tick \d+ of \d+/g) || [];
        assert.deepEqual(logged.slice(0, 6), [1, 2, 3, 4, 5, 6].map((n) => `tick ${n} of ${n}`), dc.output.console);
        assert.ok(!/tick/.test(dc.output.stdout), 'a log point is not the story\'s text');
    });
});
