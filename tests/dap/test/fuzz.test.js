// Damaged and hostile protocol messages: nurlo --dap must not crash or
// hang, must answer every malformed request with an error response, must
// write only well-formed frames, and must leave the story as it was.
//
// The random part draws from a fixed seed, so a failure repeats;
// NURLO_DAP_FUZZ_SEED and NURLO_DAP_FUZZ_COUNT choose others.
'use strict';
const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const { NURLO, demo, library, workFolder, lineOf, processEnd, noteSanitizerReports } = require('./support');

const source = fs.realpathSync(demo.source);
const initialise = lineOf(source, 'location = Front_Garden;');

// nurlo --dap on raw pipes: frames go out as bytes, and whatever comes
// back is checked to be a frame of well-formed JSON.
// Every adapter a test starts, ended after it whatever happened.
const adapters = new Set();

class RawAdapter {
    constructor() {
        this.child = cp.spawn(NURLO, ['--dap'], { stdio: ['pipe', 'pipe', 'pipe'], cwd: workFolder });
        adapters.add(this);
        this.pending = Buffer.alloc(0);
        this.messages = [];
        this.damaged = [];
        this.stderr = '';
        this.waiters = [];
        this.seq = 1000;
        this.child.stdout.on('data', (data) => this.take(data));
        this.child.stderr.on('data', (data) => { this.stderr += data; });
        this.child.stdin.on('error', () => {}); // a closed pipe is the adapter's right
        this.ended = null;
        this.child.on('close', (code, signal) => {
            this.ended = `nurlo --dap ended (status ${code}, signal ${signal}); its standard error: ${this.stderr}`;
            this.waiters.forEach((waiter) => waiter(true));
        });
    }

    take(data) {
        this.pending = Buffer.concat([this.pending, data]);
        for (;;) {
            const end = this.pending.indexOf('\r\n\r\n');
            if (end < 0) return;
            const header = this.pending.subarray(0, end).toString('latin1');
            const length = /^Content-Length: (\d+)$/m.exec(header);
            if (!length) {
                this.damaged.push(`a header without its length: ${JSON.stringify(header)}`);
                this.pending = this.pending.subarray(end + 4);
                continue;
            }
            const size = Number(length[1]);
            if (this.pending.length < end + 4 + size) return;
            const body = this.pending.subarray(end + 4, end + 4 + size).toString('utf8');
            this.pending = this.pending.subarray(end + 4 + size);
            let message;
            try {
                message = JSON.parse(body);
            } catch (error) {
                this.damaged.push(`a body that is not JSON: ${JSON.stringify(body.slice(0, 200))}`);
                continue;
            }
            // Each message a response or an event, numbered upwards.
            const last = this.messages.length ? this.messages[this.messages.length - 1].seq : 0;
            if (!['response', 'event'].includes(message.type) || !Number.isSafeInteger(message.seq) || message.seq <= last) {
                this.damaged.push(`a message out of the protocol: ${body.slice(0, 200)}`);
            }
            this.messages.push(message);
            this.waiters = this.waiters.filter((waiter) => !waiter());
        }
    }

    write(bytes) { this.child.stdin.write(bytes); }

    frame(text) {
        const body = Buffer.isBuffer(text) ? text : Buffer.from(text, 'utf8');
        this.write(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`, 'latin1'), body]));
    }

    // Resolves with the first message (from index `from` on) that test
    // accepts.
    until(test, from = 0, timeout = 5000) {
        return new Promise((resolve, reject) => {
            const look = (ended) => {
                const found = this.messages.slice(from).find(test);
                if (!found && !ended && !this.ended) return false;
                clearTimeout(timer);
                if (found) resolve(found);
                else reject(new Error(this.ended));
                return true;
            };
            const timer = setTimeout(() => {
                reject(new Error(`nothing came in ${timeout} ms; the last messages: ${JSON.stringify(this.messages.slice(-3))}\n${this.stderr}`));
            }, timeout);
            if (!look()) this.waiters.push(look);
        });
    }

    // A well-formed request; resolves with its response.
    request(command, args) {
        const seq = ++this.seq;
        const message = { type: 'request', seq, command };
        if (args !== undefined) message.arguments = args;
        this.frame(JSON.stringify(message));
        return this.until((m) => m.type === 'response' && m.request_seq === seq);
    }

    // A request that must succeed; resolves with its body.
    async ok(command, args) {
        const response = await this.request(command, args);
        assert.strictEqual(response.success, true, `${command} ${JSON.stringify(args)}: ${response.message}`);
        return response.body;
    }

    event(name, from = 0, timeout) { return this.until((m) => m.type === 'event' && m.event === name, from, timeout); }

    async end() {
        if (this.child.exitCode === null && this.child.signalCode === null) {
            this.child.stdin.end();
            try {
                await processEnd(this.child, 3000);
            } catch (error) {
                this.child.kill('SIGKILL');
            }
        }
    }
}

// A session on the demo, stopped at the start of Initialise; returns the
// adapter and what it shows there, to compare with later.
async function stoppedSession() {
    const adapter = new RawAdapter();
    await adapter.ok('initialize', { adapterID: 'nurlo', linesStartAt1: true, columnsStartAt1: true, pathFormat: 'path' });
    const launched = adapter.ok('launch', { program: demo.program, debugFile: demo.debugFile, sourceFolders: [library] });
    await adapter.event('initialized');
    await adapter.ok('setBreakpoints', { source: { path: source }, breakpoints: [{ line: initialise }] });
    await adapter.ok('configurationDone');
    await launched;
    const stop = await adapter.event('stopped');
    return { adapter, threadId: stop.body.threadId, before: await snapshot(adapter, stop.body.threadId) };
}

// What the story's state looks like through the protocol: the stack, and
// globals and objects that any change would show in.
async function snapshot(adapter, threadId) {
    const stack = (await adapter.ok('stackTrace', { threadId })).stackFrames;
    const frameId = stack[0].id;
    const values = [];
    for (const expression of ['kettle_state', 'stove_lit', 'location', 'parent(Kettle)', 'Front_Door has locked', 'task_scores->3']) {
        values.push(`${expression} = ${(await adapter.ok('evaluate', { expression, frameId, context: 'watch' })).result}`);
    }
    return { frames: stack.map((f) => `${f.name}@${f.line}`), values };
}

// The same session still stopped where it was, unchanged, and its output
// well-formed throughout.
async function assertUntouched(adapter, threadId, before) {
    assert.deepEqual(adapter.damaged, []);
    assert.equal(adapter.child.exitCode, null, `nurlo --dap ended: ${adapter.stderr}`);
    assert.deepEqual(await snapshot(adapter, threadId), before);
    const running = adapter.messages.filter((m) => m.type === 'event' && ['continued', 'terminated', 'exited'].includes(m.event));
    assert.deepEqual(running, []);
    assert.equal(adapter.messages.filter((m) => m.type === 'event' && m.event === 'stopped').length, 1);
}

// Requests the protocol defines, made malformed: each must be answered by
// an error response to its own seq, naming its command.
const hostile = [
    ['an unknown command', { command: 'frobnicate' }],
    ['a command that is a number', { command: 42 }],
    ['no command', {}],
    ['arguments that are a string', { command: 'stackTrace', arguments: 'x' }],
    ['arguments that are a list', { command: 'scopes', arguments: [1, 2] }],
    ['a thread that is not there', { command: 'stackTrace', arguments: { threadId: 987654 } }],
    ['a thread by name', { command: 'stackTrace', arguments: { threadId: 'one' } }],
    ['scopes without a frame', { command: 'scopes', arguments: {} }],
    ['a frame that is not there', { command: 'scopes', arguments: { frameId: 987654 } }],
    ['a negative frame', { command: 'scopes', arguments: { frameId: -1 } }],
    ['a fractional frame', { command: 'scopes', arguments: { frameId: 1.5 } }],
    ['a frame past 32 bits', { command: 'scopes', arguments: { frameId: 2 ** 40 } }],
    ['variables of reference 0', { command: 'variables', arguments: { variablesReference: 0 } }],
    ['variables of an unknown reference', { command: 'variables', arguments: { variablesReference: 987654 } }],
    ['variables of a negative reference', { command: 'variables', arguments: { variablesReference: -5 } }],
    ['variables of a reference past 2^53', { command: 'variables', arguments: { variablesReference: 1e300 } }],
    ['evaluate without an expression', { command: 'evaluate', arguments: { context: 'watch' } }],
    ['an expression that is a number', { command: 'evaluate', arguments: { expression: 5, context: 'watch' } }],
    ['an expression in a frame that is not there', { command: 'evaluate', arguments: { expression: 'kettle_state', frameId: 987654 } }],
    ['an expression that calls a routine', { command: 'evaluate', arguments: { expression: 'StartWarming()', context: 'watch' } }],
    ['an expression of unknown letters', { command: 'evaluate', arguments: { expression: 'kettle_\u00dftate \u2603', context: 'hover' } }],
    ['an unclosed expression of a megabyte', { command: 'evaluate', arguments: { expression: '('.repeat(1 << 20), context: 'watch' } }],
    ['setVariable on an unknown reference', { command: 'setVariable', arguments: { variablesReference: 987654, name: 'x', value: '1' } }],
    ['setVariable without a name', { command: 'setVariable', arguments: { variablesReference: 1, value: '1' } }],
    ['setBreakpoints without a source', { command: 'setBreakpoints', arguments: { breakpoints: [{ line: 1 }] } }],
    ['breakpoints that are not a list', { command: 'setBreakpoints', arguments: { source: { path: source }, breakpoints: 'all' } }],
    ['function breakpoints that are not a list', { command: 'setFunctionBreakpoints', arguments: { breakpoints: 7 } }],
    ['a source by an unknown reference', { command: 'source', arguments: { sourceReference: 987654 } }],
    ['next on a thread by name', { command: 'next', arguments: { threadId: 'main' } }],
    ['a second launch', { command: 'launch', arguments: { program: demo.program } }],
    ['exceptionInfo with no fault', { command: 'exceptionInfo', arguments: { threadId: 1 } }],
];

// Frames whose body is not a request at all: each must be answered by an
// error response (there is no seq to answer to, or no request to run).
const notRequests = [
    ['JSON null', 'null'],
    ['a JSON list', '[1,2,3]'],
    ['a JSON number', '17'],
    ['a JSON string', '"initialize"'],
    ['an unclosed object', '{"type":"request","seq":5,'],
    ['an empty body', ''],
    ['bytes that are not UTF-8', Buffer.from([0x7b, 0xff, 0xfe, 0x22, 0x7d])],
    ['a NUL inside', Buffer.from('{"type":"request","seq":6,"command":"thr\u0000eads"}', 'latin1')],
    ['a request with a string seq', '{"type":"request","seq":"7","command":"threads"}'],
    ['a request without a type', '{"seq":8,"command":"threads"}'],
    ['objects nested a hundred thousand deep', '{"a":'.repeat(100000) + '1' + '}'.repeat(100000)],
];

// Damage to the framing itself, each in a session of its own: the adapter
// may give up on the stream, but must end by itself when its input ends,
// without a crash (a sanitizer's report fails the run too).
const framings = [
    ['a header without Content-Length', 'Content-Type: json\r\n\r\n{}'],
    ['a length that is not a number', 'Content-Length: abc\r\n\r\n{}'],
    ['a negative length', 'Content-Length: -1\r\n\r\n{}'],
    ['a length past 64 bits', 'Content-Length: 99999999999999999999999\r\n\r\n{}'],
    ['a length of two gigabytes never sent', 'Content-Length: 2000000000\r\n\r\n{"type":"request"'],
    ['a length shorter than the body', 'Content-Length: 5\r\n\r\n{"type":"request","seq":1,"command":"initialize"}'],
    ['a header of a megabyte without its end', 'Content-Length: 1' + '0'.repeat(1 << 20)],
    ['a header line of a megabyte', `X-Junk: ${'x'.repeat(1 << 20)}\r\nContent-Length: 2\r\n\r\n{}`],
    ['bare newlines for CRLF', 'Content-Length: 2\n\n{}'],
    ['two lengths', 'Content-Length: 2\r\nContent-Length: 900\r\n\r\n{}'],
];

describe('damaged and hostile messages', function () {
    this.timeout(120000);
    afterEach(async function () {
        for (const adapter of adapters) {
            await adapter.end();
            noteSanitizerReports(this.currentTest.fullTitle(), adapter.stderr);
        }
        adapters.clear();
    });

    it('answers each malformed request with an error response to its seq, the story untouched', async () => {
        const session = await stoppedSession();
        const { adapter } = session;
        // Every case is sent, and all that went wrong is told at the end.
        const wrong = [];
        for (const [name, fields] of hostile) {
            const seq = ++adapter.seq;
            adapter.frame(JSON.stringify({ type: 'request', seq, ...fields }));
            const response = await adapter.until((m) => m.type === 'response' && m.request_seq === seq).catch((error) => {
                throw new Error(`${name}: ${error.message}`);
            });
            if (response.success !== false) wrong.push(`${name}: succeeded`);
            else if (typeof fields.command === 'string' && response.command !== fields.command) wrong.push(`${name}: answered as ${response.command}`);
            else if (typeof response.message !== 'string' || response.message.length === 0) wrong.push(`${name}: no message`);
        }
        assert.deepEqual(wrong, []);
        await assertUntouched(adapter, session.threadId, session.before);
    });

    it('answers a frame that holds no request with an error response, the story untouched', async () => {
        const session = await stoppedSession();
        const { adapter } = session;
        const wrong = [];
        for (const [name, body] of notRequests) {
            const from = adapter.messages.length;
            adapter.frame(body);
            // A request behind it shows the adapter read past the damage.
            const behind = await adapter.request('threads').catch((error) => { throw new Error(`${name}: ${error.message}`); });
            assert.strictEqual(behind.success, true, name);
            const answers = adapter.messages.slice(from).filter((m) => m.type === 'response' && m !== behind);
            if (!(answers.length === 1 && answers[0].success === false)) wrong.push(`${name}: answered ${JSON.stringify(answers).slice(0, 300)}`);
        }
        assert.deepEqual(wrong, []);
        await assertUntouched(adapter, session.threadId, session.before);
    });

    for (const [name, bytes] of framings) {
        it(`survives ${name}`, async () => {
            const adapter = new RawAdapter();
            const answered = adapter.request('initialize', { adapterID: 'nurlo' });
            await answered;
            adapter.write(Buffer.from(bytes, 'latin1'));
            adapter.child.stdin.end();
            const end = await processEnd(adapter.child, 5000);
            assert.equal(end.signal, null, `killed by ${end.signal}: ${adapter.stderr}`);
            assert.deepEqual(adapter.damaged, []);
        });
    }

    it('survives randomly damaged read-only requests, the story untouched', async () => {
        const seed = Number(process.env.NURLO_DAP_FUZZ_SEED || 1);
        const count = Number(process.env.NURLO_DAP_FUZZ_COUNT || 2000);
        const random = mulberry32(seed);
        const session = await stoppedSession();
        const { adapter, threadId } = session;
        const frameId = (await adapter.ok('stackTrace', { threadId })).stackFrames[0].id;
        const scopes = (await adapter.ok('scopes', { frameId })).scopes;
        const samples = [
            { command: 'threads' },
            { command: 'stackTrace', arguments: { threadId, startFrame: 0, levels: 20 } },
            { command: 'scopes', arguments: { frameId } },
            { command: 'variables', arguments: { variablesReference: scopes[0].variablesReference, start: 0, count: 10 } },
            { command: 'evaluate', arguments: { expression: 'Kettle in Stove && kettle_state == 0', frameId, context: 'watch' } },
            { command: 'evaluate', arguments: { expression: 'task_scores-->1 + Kettle.&name', frameId, context: 'hover' } },
            { command: 'breakpointLocations', arguments: { source: { path: source }, line: 300, endLine: 320 } },
            { command: 'source', arguments: { source: { path: source }, sourceReference: 0 } },
        ];
        for (let i = 0; i < count; i++) {
            const sample = samples[Math.floor(random() * samples.length)];
            const seq = ++adapter.seq;
            const text = mutate({ type: 'request', seq, ...sample }, random);
            const from = adapter.messages.length;
            adapter.frame(text);
            const behind = await adapter.request('threads').catch((error) => {
                throw new Error(`seed ${seed}, message ${i} (${text.toString().slice(0, 300)}): ${error.message}`);
            });
            assert.strictEqual(behind.success, true);
            const answers = adapter.messages.slice(from).filter((m) => m.type === 'response' && m !== behind);
            const what = `seed ${seed}, message ${i}: ${text.toString().slice(0, 300)} answered ${JSON.stringify(answers).slice(0, 300)}`;
            let parsed;
            try { parsed = JSON.parse(Buffer.isBuffer(text) ? text.toString('utf8') : text); } catch (error) { parsed = undefined; }
            const oneError = answers.length === 1 && answers[0].success === false;
            if (parsed && parsed.type === 'request') {
                // Answered as itself, or refused as damaged (bytes that are
                // not UTF-8, a seq that is no integer).
                assert.ok(answers.some((m) => m.request_seq === parsed.seq) || oneError, what);
            } else {
                assert.ok(oneError, what);
            }
            for (const m of answers) {
                if (!m.success) assert.ok(typeof m.message === 'string' && m.message.length > 0, what);
            }
        }
        await assertUntouched(adapter, threadId, session.before);
    });
});

// A small seeded generator (mulberry32): the same seed, the same run.
function mulberry32(seed) {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const oddValues = [null, true, -1, 0, 2 ** 31, 2 ** 53, 1e308, -0.5, '', 'x'.repeat(5000), [], {}, [[[[]]]], { a: { b: {} } }, '\u0000', '\ud800'];

// One damaged copy of a request, as text: a value replaced by an odd one,
// a key removed or added; or as bytes: one changed, the end cut off or
// repeated.
function mutate(message, random) {
    const pick = (list) => list[Math.floor(random() * list.length)];
    const copy = JSON.parse(JSON.stringify(message));
    const holders = [];
    (function walk(value) {
        if (value && typeof value === 'object') {
            holders.push(value);
            Object.values(value).forEach(walk);
        }
    })(copy);
    const holder = pick(holders);
    const keys = Object.keys(holder);
    switch (Math.floor(random() * 6)) {
    case 0: if (keys.length) holder[pick(keys)] = pick(oddValues); break;
    case 1: if (keys.length) delete holder[pick(keys)]; break;
    case 2: holder[pick(['arguments', 'threadId', 'frameId', 'variablesReference', 'format', 'filter'])] = pick(oddValues); break;
    default: {
        const bytes = Buffer.from(JSON.stringify(copy), 'utf8');
        const at = Math.floor(random() * bytes.length);
        const kind = Math.floor(random() * 3);
        if (kind === 0) bytes[at] = Math.floor(random() * 256);
        if (kind === 1) return bytes.subarray(0, at);
        if (kind === 2) return Buffer.concat([bytes, bytes.subarray(at)]);
        return bytes;
    }
    }
    return JSON.stringify(copy);
}
