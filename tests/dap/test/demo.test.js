// Sessions on the demo story, demo/teatime.z5 with its debugging file,
// driven by the protocol's own test client.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const cp = require('child_process');
const {
    NURLO, library, demo, lineOf, startClient, stopClient, launch, stopped, outputMatching, play,
    walkthrough, evaluate, expand,
} = require('./support');

const source = fs.realpathSync(demo.source);
const lines = {
    initialiseHeader: lineOf(source, '[ Initialise;'),
    initialise: lineOf(source, 'location = Front_Garden;'),
    startWarming: lineOf(source, 'if (stove_lit && Kettle in Stove'),
    lightStove: lineOf(source, 'if (StartWarming()) " The kettle'),
    afterPutOn: lineOf(source, 'if (second == Stove && StartWarming())'),
    fillKettle: lineOf(source, 'kettle_state = 1;'),
};
// StartWarming's rfalse: the first "rfalse;" after its header.
lines.startWarmingFalse = (() => {
    const text = fs.readFileSync(source, 'utf8').split('\n');
    return text.findIndex((line, i) => i >= lines.startWarming && line.trim() === 'rfalse;') + 1;
})();

const launchArgs = (more = {}) => ({
    program: demo.program, debugFile: demo.debugFile, sourceFolders: [library], ...more,
});
// The walkthrough up to the line that sets the kettle on the stove (it
// calls StartWarming, stove cold), and to the one that lights the stove
// (it calls StartWarming again, now lit).
const toKettleOnStove = walkthrough(11);
const toLightStove = walkthrough(15);
assert.equal(toKettleOnStove[10], 'put kettle on stove');
assert.equal(toLightStove[14], 'light stove');

// The scope of a frame whose name matches pattern.
async function scope(dc, frameId, pattern) {
    const scopes = (await dc.scopesRequest({ frameId })).body.scopes;
    const found = scopes.find((s) => pattern.test(s.name));
    assert.ok(found, `no scope named ${pattern} among ${scopes.map((s) => s.name).join(', ')}`);
    return found;
}

function valueOf(variables, name) {
    const found = variables.find((v) => v.name === name);
    assert.ok(found, `no variable ${name} among ${variables.map((v) => v.name).join(', ')}`);
    return found.value;
}

describe('the demo story', function () {
    let dc;
    beforeEach(async () => { dc = await startClient(); });
    afterEach(async function () { await stopClient(dc, this.currentTest); dc = null; });

    it('answers initialize with the capabilities the adapter serves', async () => {
        const { capabilities } = await launch(dc, launchArgs());
        for (const name of [
            'supportsConfigurationDoneRequest', 'supportsConditionalBreakpoints', 'supportsHitConditionalBreakpoints',
            'supportsLogPoints', 'supportsFunctionBreakpoints', 'supportsEvaluateForHovers', 'supportsSetVariable',
            'supportsTerminateRequest', 'supportsRestartRequest', 'supportsExceptionInfoRequest',
            'supportsBreakpointLocationsRequest', 'supportsDataBreakpoints',
        ]) {
            assert.strictEqual(capabilities[name], true, `${name} is ${capabilities[name]}`);
        }
    });

    it('stops on a line breakpoint, verified at the line it moved to', async () => {
        const answers = await launch(dc, launchArgs(), {
            breakpoints: [{ source, lines: [lines.initialiseHeader, lines.startWarming, 9999] }],
        });
        const [moved, kept, beyond] = answers.breakpoints[0].body.breakpoints;
        // The routine's header has no code: its first line with some.
        assert.strictEqual(moved.verified, true);
        assert.equal(moved.line, lines.initialise);
        assert.equal(moved.source.path, source);
        assert.strictEqual(kept.verified, true);
        assert.equal(kept.line, lines.startWarming);
        assert.strictEqual(beyond.verified, false, 'a line past the end of the file is not verified');

        const { event, frames } = await stopped(dc, 'breakpoint');
        assert.equal(frames[0].line, lines.initialise);
        assert.equal(frames[0].source.path, source);
        if (event.body.hitBreakpointIds) assert.deepEqual(event.body.hitBreakpointIds, [moved.id]);
        const threads = (await dc.threadsRequest()).body.threads;
        assert.equal(threads.length, 1);
        assert.equal(threads[0].id, event.body.threadId);
    });

    it('reads the stack with routine names, absolute sources and lines', async () => {
        await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.initialise] }] });
        const { frames } = await stopped(dc, 'breakpoint');
        const names = [/^Initialise\b/, /^GamePrologue\b/, /^InformLibrary\.play\b/, /^CA__Pr\b/, /^Main\b/, /^Main__\b/];
        assert.equal(frames.length, names.length, frames.map((f) => f.name).join(' < '));
        names.forEach((name, i) => assert.match(frames[i].name, name));
        assert.equal(frames[0].source.path, source);
        // A library routine, its file found in the folder of sourceFolders.
        assert.equal(frames[1].line, 5390);
        assert.ok(path.isAbsolute(frames[1].source.path), frames[1].source.path);
        assert.match(frames[1].source.path, /\/parser\.h$/i);
        assert.ok(fs.existsSync(frames[1].source.path));
        // The veneer has no source: no path to open, and no line in one.
        const veneer = frames[3];
        assert.ok(!veneer.source || !veneer.source.path, JSON.stringify(veneer));
        assert.equal(new Set(frames.map((f) => f.id)).size, frames.length, 'frame ids are distinct');
    });

    it('expands locals, globals, an object and an array', async () => {
        await launch(dc, launchArgs({ seed: 7 }), { breakpoints: [{ source, lines: [lines.initialise] }] });
        const { frames } = await stopped(dc, 'breakpoint');
        // GamePrologue's locals: i ends its loop at 101, and j is its last
        // random(100), the same as the console's debugger draws with the
        // same seed.
        const locals = await expand(dc, (await scope(dc, frames[1].id, /local/i)).variablesReference);
        assert.match(valueOf(locals, 'i'), /^101\b/);
        const console = cp.spawnSync(NURLO, ['-b', '-k', demo.debugFile, '-I', library, demo.program], {
            input: `break teatime.inf:${lines.initialise}\nc\nbt\nq\n`, env: { ...process.env, NURLO_SEED: '7' }, encoding: 'utf8',
        });
        const drawn = /GamePrologue\(\) locals: i=101, j=(\d+)/.exec(console.stdout);
        assert.ok(drawn, console.stdout + console.stderr);
        assert.equal(valueOf(locals, 'j').split(' ')[0], drawn[1]);
        const globals = await expand(dc, (await scope(dc, frames[0].id, /global/i)).variablesReference);
        assert.match(valueOf(globals, 'kettle_state'), /^0\b/);
        assert.match(valueOf(globals, 'stove_lit'), /^0\b/);

        // The stove: its properties, attributes and children.
        const stove = await evaluate(dc, 'Stove', frames[0].id);
        assert.ok(stove.variablesReference > 0, 'an object expands');
        const inside = await expand(dc, stove.variablesReference, 3);
        const has = (pattern) => inside.some((v) => pattern.test(`${v.path} = ${v.value}`));
        for (const pattern of [/\bdescription\b/, /\bbefore\b/, /\bname\b/, /\bsupporter\b/, /\bscenery\b/, /\bKettle\b/, /\bKitchen\b/]) {
            assert.ok(has(pattern), `${pattern} not in the stove's expansion:\n${inside.map((v) => `${v.path} = ${v.value}`).join('\n')}`);
        }
        // The child expands in turn: the kettle's own property.
        const kettle = inside.find((v) => /Kettle/.test(`${v.name} ${v.value}`) && v.variablesReference > 0);
        assert.ok(kettle, 'the child Kettle expands');
        const kettleInside = await expand(dc, kettle.variablesReference, 2);
        assert.ok(kettleInside.some((v) => /time_left/.test(v.path)), 'the kettle shows time_left');

        // An array: task_scores -> 1 1 1 1 1 1.
        const array = await evaluate(dc, 'task_scores', frames[0].id);
        assert.ok(array.variablesReference > 0, 'an array expands');
        const entries = await expand(dc, array.variablesReference);
        assert.ok(entries.length >= 6, `task_scores shows ${entries.length} entries`);
        assert.deepEqual(entries.slice(0, 6).map((v) => v.value.split(' ')[0]), ['1', '1', '1', '1', '1', '1']);
    });

    const expressions = [
        ['Kettle in Stove', /^(1|true)\b/],
        ['Kettle notin Stove', /^(0|false)\b/],
        ['kettle_state', /^0\b/],
        ['Kettle.time_left', /^0\b/],
        ['parent(Kettle) == Stove', /^(1|true)\b/],
        ['task_scores->5 + MAX_SCORE * 2', /^13\b/],
        ['Front_Door has locked', /^(1|true)\b/],
    ];
    for (const context of ['watch', 'hover']) {
        it(`evaluates Inform expressions in the ${context} context`, async () => {
            await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.initialise] }] });
            const { frames } = await stopped(dc, 'breakpoint');
            for (const [expression, want] of expressions) {
                const body = await evaluate(dc, expression, frames[0].id, context);
                assert.match(body.result, want, `${expression} gave ${body.result}`);
            }
        });
    }

    it('answers a malformed or refused expression with an error and changes nothing', async () => {
        await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.initialise] }] });
        const { frames } = await stopped(dc, 'breakpoint');
        for (const [expression, message] of [
            ['nosuch', /not known/],
            ['(kettle_state + 1', /missing/i],
            ['StartWarming()', /./],
            ['', /./],
        ]) {
            await assert.rejects(evaluate(dc, expression, frames[0].id), message, expression);
        }
        assert.match((await evaluate(dc, 'kettle_warming', frames[0].id)).result, /^0\b/);
    });

    it('steps over a line and out of the routine', async () => {
        await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.startWarming] }] });
        await play(dc, toKettleOnStove);
        const at = await stopped(dc, 'breakpoint');
        assert.match(at.frames[0].name, /^StartWarming\b/);
        // The stove is cold: the condition fails and the next line is rfalse.
        await dc.nextRequest({ threadId: at.event.body.threadId });
        const over = await stopped(dc, 'step');
        assert.match(over.frames[0].name, /^StartWarming\b/);
        assert.equal(over.frames[0].line, lines.startWarmingFalse);
        await dc.stepOutRequest({ threadId: at.event.body.threadId });
        const out = await stopped(dc, 'step');
        assert.match(out.frames[0].name, /^Kettle\.after\b/);
        assert.equal(out.frames[0].line, lines.afterPutOn);
        assert.equal(out.frames.length, at.frames.length - 1);
    });

    it('steps into a call', async () => {
        await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.lightStove] }] });
        await play(dc, toLightStove);
        const at = await stopped(dc, 'breakpoint');
        assert.match(at.frames[0].name, /^Stove\.before\b/);
        await dc.stepInRequest({ threadId: at.event.body.threadId });
        const into = await stopped(dc, 'step');
        assert.match(into.frames[0].name, /^StartWarming\b/);
        assert.equal(into.frames[0].line, lines.startWarming);
        assert.equal(into.frames.length, at.frames.length + 1);
    });

    it('shows a 13-frame stack and its variables in under 5 ms each', async () => {
        await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.startWarming] }] });
        await play(dc, toKettleOnStove);
        const { event, frames } = await stopped(dc, 'breakpoint');
        assert.equal(frames.length, 13, frames.map((f) => f.name).join(' < '));
        assert.match(frames[1].name, /^Kettle\.after\b/);
        assert.equal(frames[1].line, lines.afterPutOn);
        // Kettle.after runs with self the kettle: the selected object's scope.
        const self = await scope(dc, frames[1].id, /self|object/i);
        const selfInside = await expand(dc, self.variablesReference, 2);
        assert.ok(selfInside.some((v) => /time_left/.test(v.path)), 'the selected object is the kettle');

        // Round trips through the client: the adapter's time and the pipe's.
        const times = { stackTrace: [] };
        const scopes = (await dc.scopesRequest({ frameId: frames[5].id })).body.scopes;
        for (let i = 0; i < 21; i++) {
            let start = process.hrtime.bigint();
            const stack = await dc.stackTraceRequest({ threadId: event.body.threadId });
            times.stackTrace.push(Number(process.hrtime.bigint() - start) / 1e6);
            assert.equal(stack.body.stackFrames.length, 13);
            for (const s of scopes) {
                start = process.hrtime.bigint();
                await dc.variablesRequest({ variablesReference: s.variablesReference });
                const key = `variables of ${s.name}`;
                (times[key] = times[key] || []).push(Number(process.hrtime.bigint() - start) / 1e6);
            }
        }
        for (const [request, list] of Object.entries(times)) {
            const median = list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
            if (process.env.NURLO_DAP_TIMES) console.log(`      ${request}: median ${median.toFixed(3)} ms, most ${list[list.length - 1].toFixed(3)} ms`);
            assert.ok(median < 5, `${request} took ${median.toFixed(2)} ms (median of ${list.length})`);
        }
    });

    it('stops at a conditional breakpoint only where its condition holds', async () => {
        const answers = await launch(dc, launchArgs(), {
            breakpoints: [{ source, breakpoints: [{ line: lines.startWarming, condition: 'stove_lit && Kettle in Stove' }] }],
        });
        assert.strictEqual(answers.breakpoints[0].body.breakpoints[0].verified, true);
        await play(dc, toLightStove);
        const { frames } = await stopped(dc, 'breakpoint');
        // Passed the first call (the kettle set on the cold stove) ...
        assert.match(dc.output.stdout, /You put the copper kettle on the iron stove\./);
        // ... and stopped at the second, from lighting the stove.
        assert.match(frames[1].name, /^Stove\.before\b/);
        assert.match((await evaluate(dc, 'stove_lit', frames[0].id)).result, /^1\b/);
    });

    it('stops no more at a breakpoint the client has removed', async () => {
        await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.startWarming] }] });
        await play(dc, toKettleOnStove);
        const first = await stopped(dc, 'breakpoint');
        const cleared = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [] });
        assert.deepEqual(cleared.body.breakpoints, []);
        await dc.continueRequest({ threadId: first.event.body.threadId });
        // Lighting the stove calls StartWarming again, and it runs through.
        await play(dc, toLightStove.slice(toKettleOnStove.length));
        await outputMatching(dc, /The kettle begins to tick and murmur\.[\s\S]*>\s*$/, { from: dc.lastTyped });
        assert.equal(dc.events.stopped, 1);
    });

    it('refuses a breakpoint whose condition names nothing the story has', async () => {
        const answers = await launch(dc, launchArgs(), {
            breakpoints: [{ source, breakpoints: [{ line: lines.startWarming, condition: 'nosuch == 1' }] }],
        });
        const bp = answers.breakpoints[0].body.breakpoints[0];
        assert.strictEqual(bp.verified, false);
        assert.match(bp.message || '', /not known/);
    });

    const functionBreakpoints = [
        ['StartWarming', lines.startWarming],
        // A property routine stops at its own line, before its action cases.
        ['Kettle.after', lineOf(source, 'after [;')],
        ['Kettle.before', lineOf(source, 'if (location ~= Back_Garden) {') - 2],
    ];
    it('sets function breakpoints on routines and property routines', async () => {
        const answers = await launch(dc, launchArgs(), {
            functionBreakpoints: [...functionBreakpoints.map(([name]) => ({ name })), { name: 'NoSuchRoutine' }],
        });
        const bps = answers.functionBreakpoints.body.breakpoints;
        assert.equal(bps.length, functionBreakpoints.length + 1);
        functionBreakpoints.forEach(([name, line], i) => {
            assert.strictEqual(bps[i].verified, true, name);
            assert.equal(bps[i].line, line, name);
            assert.equal(bps[i].source.path, source, name);
        });
        assert.strictEqual(bps[functionBreakpoints.length].verified, false, 'an unknown routine');
        // "take kettle" (the seventh line) runs Kettle.before first, though
        // it has no Take case.
        await play(dc, walkthrough(7));
        const event = await dc.waitForEvent('stopped');
        assert.ok(['function breakpoint', 'breakpoint'].includes(event.body.reason), event.body.reason);
        const frames = (await dc.stackTraceRequest({ threadId: event.body.threadId })).body.stackFrames;
        assert.match(frames[0].name, /^Kettle\.before\b/);
    });

    it('lists the lines a breakpoint can take', async () => {
        await launch(dc, launchArgs());
        const response = await dc.customRequest('breakpointLocations', {
            source: { path: source }, line: lines.initialiseHeader, endLine: lines.initialiseHeader + 5,
        });
        const found = response.body.breakpoints.map((b) => b.line);
        assert.ok(found.includes(lines.initialise), `got ${found}`);
        assert.ok(!found.includes(lines.initialiseHeader), `got ${found}`);
    });

    it('sets a global and refuses a value it cannot read', async () => {
        await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.initialise] }] });
        const { frames } = await stopped(dc, 'breakpoint');
        const globals = await scope(dc, frames[0].id, /global/i);
        const set = await dc.setVariableRequest({ variablesReference: globals.variablesReference, name: 'kettle_state', value: '2' });
        assert.match(set.body.value, /^2\b/);
        assert.match((await evaluate(dc, 'kettle_state', frames[0].id)).result, /^2\b/);
        await assert.rejects(dc.setVariableRequest({
            variablesReference: globals.variablesReference, name: 'kettle_state', value: 'nosuch',
        }));
        await assert.rejects(dc.setVariableRequest({
            variablesReference: globals.variablesReference, name: 'no_such_global', value: '1',
        }));
        assert.match((await evaluate(dc, 'kettle_state', frames[0].id)).result, /^2\b/);
    });

    it('stops at a data breakpoint when a global changes', async () => {
        await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.initialise] }] });
        const first = await stopped(dc, 'breakpoint');
        const globals = await scope(dc, first.frames[0].id, /global/i);
        const info = await dc.dataBreakpointInfoRequest({ variablesReference: globals.variablesReference, name: 'kettle_state' });
        assert.ok(info.body.dataId, JSON.stringify(info.body));
        const set = await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId }] });
        assert.strictEqual(set.body.breakpoints[0].verified, true);
        await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [] });
        await dc.continueRequest({ threadId: first.event.body.threadId });
        // The first change is "fill kettle", the ninth line.
        await play(dc, walkthrough(9));
        const { frames } = await stopped(dc, 'data breakpoint');
        assert.match(frames[0].name, /^Kettle\.before\b/);
        assert.ok([lines.fillKettle, lines.fillKettle + 1].includes(frames[0].line), `line ${frames[0].line}`);
        assert.match((await evaluate(dc, 'kettle_state', frames[0].id)).result, /^1\b/);
    });

    it('sends a line typed in the debug console to the story, and ?expr to the debugger', async () => {
        await launch(dc, launchArgs());
        await play(dc, ['look under mat']);
        await outputMatching(dc, /small brass key[\s\S]*>\s*$/, { from: dc.lastTyped });
        const answer = await dc.evaluateRequest({ expression: '?Brass_Key in player', context: 'repl' });
        assert.match(answer.body.result, /^(1|true)\b/);
        // The line went to the story only: it did not echo as a command of
        // its own, and the story then took the next one.
        await play(dc, ['score']);
        await outputMatching(dc, /scored 1 out of a possible 6/, { from: dc.lastTyped });
    });

    it('restarts the story, keeping its breakpoints', async () => {
        await launch(dc, launchArgs(), { breakpoints: [{ source, lines: [lines.initialise] }] });
        const first = await stopped(dc, 'breakpoint');
        await dc.continueRequest({ threadId: first.event.body.threadId });
        await play(dc, ['look under mat']);
        await outputMatching(dc, /small brass key/, { from: dc.lastTyped });
        await dc.restartRequest({ arguments: launchArgs() });
        const again = await stopped(dc, 'breakpoint');
        assert.equal(again.frames[0].line, lines.initialise);
        assert.match((await evaluate(dc, 'Brass_Key in player', again.frames[0].id)).result, /^(0|false)\b/);
    });
});
