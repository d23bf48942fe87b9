// What the session tests share: the nurlo under test, the stories and
// sources they debug, and a client that keeps every output event so that
// a test can wait for the story's text.
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const root = path.resolve(__dirname, '..', '..', '..');
const NURLO = process.env.NURLO;
if (!NURLO) throw new Error('NURLO names the nurlo to test (tests/dap/run.sh sets it)');

const library = '/usr/share/inform6/library';
const demo = {
    program: path.join(root, 'demo', 'teatime.z5'),
    debugFile: path.join(root, 'demo', 'teatime.dbg'),
    source: path.join(root, 'demo', 'teatime.inf'),
};
const fixtures = path.join(root, 'tests', 'stories', 'dap');
function fixture(name) {
    return {
        program: path.join(fixtures, `${name}.z5`),
        debugFile: path.join(fixtures, `${name}.z5.dbg`),
        source: path.join(fixtures, `${name}.inf`),
    };
}

// The line of a source that holds text (exactly once), so that a test
// names the code it stops at rather than a number that drifts.
function lineOf(file, text) {
    const lines = fs.readFileSync(file, 'utf8').split('\n');
    const found = lines.flatMap((line, i) => (line.includes(text) ? [i + 1] : []));
    assert.equal(found.length, 1, `${JSON.stringify(text)} is on ${found.length} lines of ${file}`);
    return found[0];
}

// The adapters' current folder, empty and outside the tree: nothing the
// story or nurlo writes lands in the tree, and no source is found by the
// current folder.
const workFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'nurlo-dap-tests-'));
after(() => fs.rmSync(workFolder, { recursive: true, force: true }));

// A client on a fresh `nurlo --dap`; output events are kept by category
// in dc.output, and the process's standard error in dc.stderr.
async function startClient() {
    const dc = new DebugClient(NURLO, '--dap', 'nurlo', { cwd: workFolder });
    dc.defaultTimeout = 10000;
    dc.output = { stdout: '', stderr: '', console: '' };
    dc.on('output', (event) => {
        const category = event.body.category || 'console';
        dc.output[category] = (dc.output[category] || '') + event.body.output;
    });
    // These events are queued as they come and taken one at a time by
    // waitForEvent, so that one sent before the test waits for it (a stop
    // at the first instruction, before the launch's response) is not lost.
    const queued = {};
    const waiting = {};
    dc.events = {}; // how many of each came
    for (const name of ['stopped', 'continued', 'terminated', 'exited', 'initialized']) {
        dc.events[name] = 0;
        queued[name] = [];
        waiting[name] = [];
        dc.on(name, (event) => {
            dc.events[name] += 1;
            const waiter = waiting[name].shift();
            if (waiter) waiter(event);
            else queued[name].push(event);
        });
    }
    await dc.start();
    dc.stderr = '';
    dc.process = dc._adapterProcess;
    dc.process.stderr.on('data', (data) => { dc.stderr += data; });
    // Once the adapter has gone, what still waits for it fails at once,
    // saying how it ended, rather than at its timeout.
    dc.ended = null;
    dc.setMaxListeners(0);
    dc.process.stdin.on('error', () => {});
    dc.process.on('close', (code, signal) => {
        dc.ended = `nurlo --dap ended (status ${code}, signal ${signal}); its standard error: ${dc.stderr}`;
        for (const [seq, answer] of dc.pendingRequests) {
            dc.pendingRequests.delete(seq);
            answer({ success: false, message: dc.ended });
        }
        dc.emit('adapter-ended');
    });
    const waitForEvent = dc.waitForEvent.bind(dc);
    dc.waitForEvent = (name, timeout = dc.defaultTimeout) => {
        if (queued[name] && queued[name].length > 0) return Promise.resolve(queued[name].shift());
        if (dc.ended) return Promise.reject(new Error(`waiting for ${name}: ${dc.ended}`));
        const ended = new Promise((resolve, reject) => {
            dc.once('adapter-ended', () => reject(new Error(`waiting for ${name}: ${dc.ended}`)));
        });
        if (!queued[name]) return Promise.race([waitForEvent(name, timeout), ended]);
        return Promise.race([ended, new Promise((resolve, reject) => {
            const take = (event) => { clearTimeout(timer); resolve(event); };
            const timer = setTimeout(() => {
                waiting[name] = waiting[name].filter((waiter) => waiter !== take);
                reject(new Error(`no event '${name}' received after ${timeout} ms`));
            }, timeout);
            waiting[name].push(take);
        })]);
    };
    return dc;
}

// Reports of the sanitizers (a nurlo built with them) in any adapter's
// standard error, by test: the run fails at its end when there are any.
const sanitizerReports = [];
function noteSanitizerReports(test, stderr) {
    if (/ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:/.test(stderr)) {
        const summaries = stderr.split('\n').filter((line) => /SUMMARY:|runtime error:/.test(line));
        sanitizerReports.push(`${test}:\n${summaries.join('\n')}\n${stderr.slice(0, 3000)}`);
    }
}
after(() => assert.deepEqual(sanitizerReports, [], 'nurlo --dap reported memory or undefined-behaviour errors'));

// Ends the adapter, whatever state the test left it in.
async function stopClient(dc, test) {
    if (!dc) return;
    const child = dc.process;
    if (!dc.ended) await Promise.race([dc.stop(), new Promise((resolve) => setTimeout(resolve, 2000))]);
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await processEnd(child, 5000).catch(() => {});
    noteSanitizerReports(test ? test.fullTitle() : 'a session', dc.stderr);
}

// initialize, launch, then the breakpoints (each {source, lines | breakpoints})
// and function breakpoints between the initialized event and
// configurationDone. Returns the responses of the breakpoint requests and
// of initialize.
async function launch(dc, args, { breakpoints = [], functionBreakpoints = null } = {}) {
    const answers = { breakpoints: [], functionBreakpoints: null, capabilities: null };
    const configured = dc.waitForEvent('initialized').then(async () => {
        for (const bp of breakpoints) {
            const list = bp.breakpoints || bp.lines.map((line) => ({ line }));
            answers.breakpoints.push(await dc.setBreakpointsRequest({ source: { path: bp.source }, breakpoints: list }));
        }
        if (functionBreakpoints) {
            answers.functionBreakpoints = await dc.setFunctionBreakpointsRequest({ breakpoints: functionBreakpoints });
        }
        await dc.configurationDoneRequest();
    });
    const initialized = await dc.initializeRequest();
    answers.capabilities = initialized.body || {};
    await Promise.all([configured, dc.launchRequest(args)]);
    return answers;
}

// The next stopped event, which must have the reason given, and the stack
// at it.
async function stopped(dc, reason, timeout) {
    const event = await dc.waitForEvent('stopped', timeout);
    assert.equal(event.body.reason, reason, `stopped for ${event.body.reason}, not ${reason}: ${JSON.stringify(event.body)}`);
    const stack = await dc.stackTraceRequest({ threadId: event.body.threadId });
    return { event, frames: stack.body.stackFrames };
}

// Resolves when the output of a category since `from` (a length of it)
// matches pattern; rejects after the timeout, showing what came.
function outputMatching(dc, pattern, { category = 'stdout', from = 0, timeout = 10000 } = {}) {
    return new Promise((resolve, reject) => {
        const seen = () => (dc.output[category] || '').slice(from);
        const check = () => {
            const match = seen().match(pattern);
            if (!match) return false;
            dc.removeListener('output', onOutput);
            clearTimeout(timer);
            resolve(match);
            return true;
        };
        const onOutput = () => { check(); };
        const timer = setTimeout(() => {
            dc.removeListener('output', onOutput);
            reject(new Error(`no ${category} output matching ${pattern} after ${timeout} ms; got ${JSON.stringify(seen())}`));
        }, timeout);
        dc.on('output', onOutput);
        check();
    });
}

// The story's prompt at the end of its output: it waits for a line.
const prompt = /(^|\n)>\s*$/;

// Types each line into the debug console once the story prompts for it;
// the story's answer to the last line is not waited for.
async function play(dc, lines) {
    for (const line of lines) {
        await outputMatching(dc, prompt, { from: dc.lastTyped || 0 });
        dc.lastTyped = dc.output.stdout.length;
        await dc.evaluateRequest({ expression: line, context: 'repl' });
    }
}

// The first lines of the demo's walkthrough.
function walkthrough(count) {
    const text = fs.readFileSync(path.join(root, 'demo', 'walkthrough.txt'), 'utf8');
    return text.split('\n').filter((line) => line.length > 0).slice(0, count);
}

// Evaluates an expression in a frame; returns the response body.
async function evaluate(dc, expression, frameId, context = 'watch') {
    const response = await dc.evaluateRequest({ expression, frameId, context });
    return response.body;
}

// The variables under a reference, and theirs, depth levels down: a list
// of { path, name, value, variablesReference }.
async function expand(dc, variablesReference, depth = 1, prefix = '') {
    const found = [];
    const response = await dc.variablesRequest({ variablesReference });
    for (const v of response.body.variables) {
        const at = prefix ? `${prefix}/${v.name}` : v.name;
        found.push({ path: at, name: v.name, value: v.value, variablesReference: v.variablesReference });
        if (depth > 1 && v.variablesReference > 0) {
            found.push(...await expand(dc, v.variablesReference, depth - 1, at));
        }
    }
    return found;
}

// Resolves when the process has ended, with its exit code, or rejects.
function processEnd(child, timeout = 5000) {
    return new Promise((resolve, reject) => {
        if (child.exitCode !== null || child.signalCode !== null) {
            resolve({ code: child.exitCode, signal: child.signalCode });
            return;
        }
        const timer = setTimeout(() => reject(new Error(`nurlo --dap still running after ${timeout} ms`)), timeout);
        child.once('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal }); });
    });
}

module.exports = {
    NURLO, library, demo, fixture, workFolder, lineOf, startClient, stopClient, noteSanitizerReports, launch, stopped,
    outputMatching, prompt, play, walkthrough, evaluate, expand, processEnd,
};
