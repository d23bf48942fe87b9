// A session's start and end: the launch arguments and their defaults, the
// stop on entry, and disconnect or terminate ending the story.
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {
    demo, fixture, library, lineOf, startClient, stopClient, launch, stopped, outputMatching, prompt, play, processEnd,
} = require('./support');

const source = fs.realpathSync(demo.source);
const initialise = lineOf(source, 'location = Front_Garden;');

describe('a session', function () {
    let dc;
    let folder;
    beforeEach(async () => {
        dc = await startClient();
        folder = fs.mkdtempSync(path.join(os.tmpdir(), 'nurlo-dap-'));
    });
    afterEach(async function () {
        await stopClient(dc, this.currentTest);
        dc = null;
        fs.rmSync(folder, { recursive: true, force: true });
    });

    // Where the story is and what lies beside it, without debugFile: the
    // story's name with .dbg, else gameinfo.dbg (the compiler's default).
    const defaults = [
        ['the story\'s name with .dbg', { 'teatime.z5': demo.program, 'teatime.dbg': demo.debugFile }],
        ['gameinfo.dbg', { 'tea.z5': demo.program, 'gameinfo.dbg': demo.debugFile }],
        // As tests/stories/build.sh names the compiler's file beside a story.
        ['the story\'s whole name with .dbg', { 'tea.z5': demo.program, 'tea.z5.dbg': demo.debugFile }],
        // A gameinfo.dbg that is not a debugging file: taken, it would fail.
        ['the story\'s name first, before gameinfo.dbg',
            { 'tea.z5': demo.program, 'tea.dbg': demo.debugFile, 'gameinfo.dbg': null }],
    ];
    for (const [name, files] of defaults) {
        it(`finds the debugging file by default: ${name}`, async () => {
            let story;
            for (const [file, from] of Object.entries(files)) {
                const to = path.join(folder, file);
                if (from) fs.copyFileSync(from, to);
                else fs.writeFileSync(to, '<?xml version="1.0"?><not-inform/>');
                if (file.endsWith('.z5')) story = to;
            }
            const answers = await launch(dc, { program: story, sourceFolders: [path.dirname(source), library] }, {
                breakpoints: [{ source, lines: [initialise] }],
            });
            assert.strictEqual(answers.breakpoints[0].body.breakpoints[0].verified, true);
            const { frames } = await stopped(dc, 'breakpoint');
            assert.match(frames[0].name, /^Initialise\b/);
            assert.equal(frames[0].source.path, source);
        });
    }

    it('runs a story without a debugging file by address alone', async () => {
        fs.copyFileSync(demo.program, path.join(folder, 'tea.z5'));
        const answers = await launch(dc, { program: path.join(folder, 'tea.z5'), stopOnEntry: true }, {
            breakpoints: [{ source, lines: [initialise] }],
        });
        assert.strictEqual(answers.breakpoints[0].body.breakpoints[0].verified, false);
        const { frames } = await stopped(dc, 'entry');
        assert.ok(frames.length >= 1);
        assert.ok(!frames[0].source || !frames[0].source.path, JSON.stringify(frames[0]));
    });

    it('stops on entry before the first instruction, and args reach nurlo', async () => {
        await launch(dc, {
            program: demo.program, debugFile: demo.debugFile, stopOnEntry: true, seed: 7, args: ['-g', '24,40'],
        });
        const { event, frames } = await stopped(dc, 'entry');
        assert.match(frames[0].name, /^Main__\b/);
        assert.equal(dc.output.stdout.trim(), '', 'nothing of the story ran');
        await dc.continueRequest({ threadId: event.body.threadId });
        await outputMatching(dc, prompt);
        // -g 24,40: the story's lines are folded at 40 columns.
        const longest = Math.max(...dc.output.stdout.split('\n').map((line) => line.trimEnd().length));
        assert.ok(longest <= 40, `a line of ${longest} columns`);
    });

    const refused = [
        ['a story that is not there', { program: '/nonexistent/story.z5' }],
        ['a debugging file made for another story', { program: demo.program, debugFile: fixture('loop').debugFile }],
        ['a debugging file that is not one', { program: demo.program, debugFile: demo.source }],
        ['no program', {}],
        ['a seed out of range', { program: demo.program, seed: 70000 }],
    ];
    for (const [name, args] of refused) {
        it(`answers a launch with ${name} with an error`, async () => {
            await dc.initializeRequest();
            await assert.rejects(dc.launchRequest(args), /./);
        });
    }

    // disconnect ends the story and the session; terminate ends the story
    // (terminated, then the client's disconnect ends the session).
    const endings = [
        ['disconnect', (client) => client.disconnectRequest({ terminateDebuggee: true })],
        ['terminate', async (client) => {
            await client.terminateRequest({});
            await client.waitForEvent('terminated');
            await client.disconnectRequest({});
        }],
    ];
    for (const [request, end] of endings) {
        it(`ends the story on ${request}`, async () => {
            await launch(dc, { program: demo.program, debugFile: demo.debugFile });
            await outputMatching(dc, prompt);
            await end(dc);
            const ended = await processEnd(dc.process);
            assert.equal(ended.signal, null, 'ended by itself, not killed');
            assert.ok(!/\*\*\*/.test(dc.stderr), dc.stderr);
        });
    }

    it('reports the story\'s own end: exited with status 0, then terminated', async () => {
        await launch(dc, { program: demo.program, debugFile: demo.debugFile });
        await play(dc, ['quit']);
        await outputMatching(dc, /sure you want to quit\?\s*$/i, { from: dc.lastTyped });
        const exited = dc.waitForEvent('exited');
        const terminated = dc.waitForEvent('terminated');
        await dc.evaluateRequest({ expression: 'y', context: 'repl' });
        assert.equal((await exited).body.exitCode, 0);
        await terminated;
    });

    it('ends the adapter when its input ends', async () => {
        await launch(dc, { program: demo.program, debugFile: demo.debugFile });
        await outputMatching(dc, prompt);
        dc.process.stdin.end();
        const end = await processEnd(dc.process);
        assert.equal(end.signal, null);
    });
});
