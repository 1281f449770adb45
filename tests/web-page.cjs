#!/usr/bin/env node
// The page in web/ in a real browser, and the module's numbers it shows:
//   node tests/web-page.cjs CASE WEB GOLDEN PYTHON
// serves the folder WEB (build/wasm/web) on 127.0.0.1, on a port the system
// picks, opens it in Debian's chromium, headless, with a new private profile
// folder (removed after), drives it through the DevTools protocol on a pipe
// (--remote-debugging-pipe), waits until the page says it is done, and checks
// what its DOM shows. Expected numbers come from GOLDEN (the golden report)
// and from tests/golden/derive_numbers.py beside it, run with PYTHON: the
// exact model of the program, never the page or the module.
//
// CASE module (node alone): the module's exports give the nodes, values,
// divided differences, sweep, f, every level of the Newton form, the
// deviation, printf's and strtof's texts the model derives, bit for bit.
//
// CASE page: the table is GOLDEN byte for byte; the nodes' markers where the
// nodes and their tabulated values put them on both panels; the curves of f,
// P and the deviation through the report's 26 points and P through every
// node's tabulated value, within a pixel; the nodes' table, the triangle of
// divided differences (its diagonal marked) and P's Newton form as derived;
// ticks at their values; the picture's description true of the report;
// nothing fetched but the page's five files; no error, exception or console
// error. Prints when everything was drawn (ms after the navigation began).
//
// CASE field: each of the 26 report x's typed gives the report's f and P,
// and every level as derived; x's between and outside the nodes (outside:
// marked as extrapolation); the pointer over the panels evaluates where it
// points; text that is not a number shows one message and changes nothing
// else.
//
// CASE layout: at 1920, 1280, 390 and 320 pixels, light and dark: nothing
// scrolls sideways, no text under 11 px, text contrast at least 4.5:1; where
// the browser forces dark, each text's pixels at least 3:1 on screen; the
// accessibility tree's table names and column headers, the picture's name and
// description, the live status; with scripts off, the one message and nothing
// that contradicts it.
//
// CASE broken_module: the page's message, and no table or panels, when
// newton.wasm is not a module (cut short), is not there (404), imports what
// the page does not give, traps, exits with status 1 after a line on its
// standard error, writes two rows with the same x, or writes the report but
// exports none of the page's functions.
//
// Exit status 0 passed, 1 failed, 77 skipped (no chromium: CHROMIUM names
// another; tools/install-deps browser or apt-get install chromium installs it).
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const SKIP = 77;
const DONE_WITHIN_MS = 45000;
const ANSWER_WITHIN_MS = 20000;
const POLL_MS = 50;
const PAGE_FILES = ['index.html', 'style.css', 'wasi.js', 'page.js', 'newton.wasm'];
const CASES = ['module', 'page', 'field', 'layout', 'broken_module'];

const [testCase, webDir, goldenPath, python] = process.argv.slice(2);
if (!CASES.includes(testCase) || !webDir || !goldenPath || !python) {
  process.stderr.write(`usage: node tests/web-page.cjs ${CASES.join('|')} WEB_DIR GOLDEN PYTHON\n`);
  process.exit(2);
}

const failures = [];
function check(condition, what) {
  if (!condition) {
    failures.push(what);
  }
  return condition;
}

// The model's numbers (tests/golden/derive_numbers.py), at the report's x's,
// the nodes and the decimal texts given.
function derive(texts = []) {
  const script = path.join(path.dirname(goldenPath), 'derive_numbers.py');
  const run = childProcess.spawnSync(python, [script, ...texts], { encoding: 'utf8' });
  if (run.status !== 0) {
    throw new Error(`${script} failed (status ${run.status}): ${run.stderr}`);
  }
  return JSON.parse(run.stdout);
}

// The golden report's rows: { text: [x, f, P], x, f, p }.
function goldenRows(golden) {
  return golden
    .split('\n')
    .slice(0, -1)
    .map((line) => {
      const text = line.split('\t');
      const [x, f, p] = text.map(Number);
      return { text, x, f, p };
    });
}

// ---- The browser -----------------------------------------------------------

function findChromium() {
  const named = process.env.CHROMIUM || 'chromium';
  if (named.includes('/')) {
    return fs.existsSync(named) ? named : null;
  }
  for (const folder of (process.env.PATH || '').split(':')) {
    const candidate = path.join(folder || '.', named);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) {
        return candidate;
      }
    } catch {
      // not here
    }
  }
  return null;
}

// chromium with the DevTools protocol on descriptors 3 (its input) and 4 (its
// output): JSON messages, each ended by a NUL byte.
function startBrowser(program, profile) {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${profile}`,
    '--remote-debugging-pipe',
    'about:blank',
  ];
  if (process.getuid && process.getuid() === 0) {
    args.unshift('--no-sandbox'); // root: chromium's sandbox refuses to start otherwise
  }
  const child = childProcess.spawn(program, args, {
    stdio: ['ignore', 'pipe', 'pipe', 'pipe', 'pipe'],
    detached: true, // its own process group, which ends with it
  });
  let log = '';
  const keep = (chunk) => {
    log = (log + chunk).slice(-4000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.on('error', (error) => keep(`cannot start ${program}: ${error.message}\n`));

  let nextId = 1;
  const waiting = new Map();
  const listeners = [];
  let buffered = '';
  child.stdio[4].on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id !== undefined && waiting.has(message.id)) {
        const { resolve, reject } = waiting.get(message.id);
        waiting.delete(message.id);
        if (message.error) {
          reject(new Error(`${message.error.message} (${message.error.code})`));
        } else {
          resolve(message.result);
        }
      } else if (message.method) {
        listeners.forEach((listener) => listener(message));
      }
    }
  });
  exited.then(() => {
    for (const { reject } of waiting.values()) {
      reject(new Error('chromium ended'));
    }
    waiting.clear();
  });

  function send(method, params = {}, sessionId = undefined) {
    const id = nextId++;
    const message = { id, method, params };
    if (sessionId) {
      message.sessionId = sessionId;
    }
    return new Promise((resolve, reject) => {
      // A page stuck in a loop answers nothing.
      const timer = setTimeout(() => {
        waiting.delete(id);
        reject(new Error(`chromium did not answer ${method} within ${ANSWER_WITHIN_MS} ms`));
      }, ANSWER_WITHIN_MS);
      waiting.set(id, {
        resolve: (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        reject: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      });
      child.stdio[3].write(`${JSON.stringify(message)}\0`);
    });
  }
  return {
    send,
    on: (listener) => listeners.push(listener),
    log: () => log,
    async close() {
      const ended = await Promise.race([
        send('Browser.close').then(
          () => exited,
          () => exited,
        ),
        new Promise((resolve) => setTimeout(() => resolve(null), 10000)),
      ]);
      if (ended === null) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
        await exited;
      }
    },
  };
}

// ---- The server ------------------------------------------------------------

// Modules written out by hand, each a WASI program that cannot run the page.
function leb(n) {
  const bytes = [];
  do {
    let byte = n & 0x7f;
    n >>>= 7;
    if (n !== 0) byte |= 0x80;
    bytes.push(byte);
  } while (n !== 0);
  return bytes;
}
const vector = (items) => [...leb(items.length), ...items.flat()];
const name = (text) => vector([...Buffer.from(text)]);
const section = (id, content) => [id, ...leb(content.length), ...content];
const body = (code) => vector([0, ...code, 0x0b]); // no locals
function wasm({ types, imports = [], functions, memory = true, exports, code, data = [] }) {
  return Buffer.from([
    ...[0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00],
    ...section(1, vector(types.map(([params, results]) => [0x60, ...vector(params), ...vector(results)]))),
    ...(imports.length ? section(2, vector(imports.map(([m, n, type]) => [...name(m), ...name(n), 0x00, type]))) : []),
    ...section(3, vector(functions.map((type) => [type]))),
    ...(memory ? section(5, vector([[0x00, 0x01]])) : []),
    ...section(7, vector(exports.map(([n, kind, index]) => [...name(n), kind, index]))),
    ...section(10, vector(code.map(body))),
    ...(data.length ? section(11, vector(data.map(([at, bytes]) => [0x00, 0x41, ...leb(at), 0x0b, ...vector(bytes)]))) : []),
  ]);
}
const I32 = 0x7f;
const i32 = (n) => [0x41, ...leb(n)]; // i32.const, for small non-negative n
const call = (index) => [0x10, index];

// A WASI program whose _start writes `text` to standard output (an iovec at
// 0, the count at 8, the text at 16) and returns: status 0, no other export.
function writer(text) {
  const bytes = [...Buffer.from(text)];
  return wasm({
    types: [
      [[I32, I32, I32, I32], [I32]],
      [[], []],
    ],
    imports: [['wasi_snapshot_preview1', 'fd_write', 0]],
    functions: [1],
    exports: [
      ['memory', 0x02, 0],
      ['_start', 0x00, 1],
    ],
    code: [[...i32(1), ...i32(0), ...i32(1), ...i32(8), ...call(0), 0x1a]],
    data: [
      [0, [16, 0, 0, 0, ...[0, 8, 16, 24].map((shift) => (bytes.length >>> shift) & 0xff)]],
      [16, bytes],
    ],
  });
}

function brokenModules(realModule, golden) {
  const stderrLine = [...Buffer.from('newton: write error: No space left on device\n')];
  return {
    // Cut off in its code section.
    truncated: realModule.subarray(0, Math.floor(realModule.length / 2)),
    missing: null,
    // Imports path_open, which the page's WASI layer has not.
    unlinkable: wasm({
      types: [[[], []]],
      imports: [['wasi_snapshot_preview1', 'path_open', 0]],
      functions: [0],
      exports: [
        ['memory', 0x02, 0],
        ['_start', 0x00, 1],
      ],
      code: [[]],
    }),
    // _start reaches unreachable.
    trap: wasm({
      types: [[[], []]],
      functions: [0],
      exports: [
        ['memory', 0x02, 0],
        ['_start', 0x00, 0],
      ],
      code: [[0x00]],
    }),
    // Writes one line to standard error (an iovec at 0, the count at 8, the
    // text at 16), then proc_exit(1).
    failing: wasm({
      types: [
        [[I32, I32, I32, I32], [I32]],
        [[I32], []],
        [[], []],
      ],
      imports: [
        ['wasi_snapshot_preview1', 'fd_write', 0],
        ['wasi_snapshot_preview1', 'proc_exit', 1],
      ],
      functions: [2],
      exports: [
        ['memory', 0x02, 0],
        ['_start', 0x00, 2],
      ],
      code: [[...i32(2), ...i32(0), ...i32(1), ...i32(8), ...call(0), 0x1a, ...i32(1), ...call(1)]],
      data: [
        [0, [16, 0, 0, 0, stderrLine.length, 0, 0, 0]],
        [16, stderrLine],
      ],
    }),
    // Two rows with the same x.
    repeated_x: writer('-2\t0.00012341\t0.0087739\n-2\t0.00012341\t0.0087739\n1\t1\t1\n'),
    // The report, and none of the functions the page asks for.
    no_exports: writer(golden),
  };
}

// Serves /VARIANT/FILE: the page's files, with newton.wasm replaced by
// modules[VARIANT] (null: not found) unless VARIANT is "good". Every request
// is kept in `requests`.
function serve(modules) {
  const types = {
    '.html': 'text/html; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
  };
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    const match = /^\/([a-z_]+)\/([a-z.]*)$/.exec(request.url);
    const variant = match && match[1];
    const file = match && (match[2] || 'index.html');
    let content = null;
    if (match && PAGE_FILES.includes(file) && (variant === 'good' || variant in modules)) {
      if (file === 'newton.wasm' && variant !== 'good') {
        content = modules[variant];
      } else {
        content = fs.readFileSync(path.join(webDir, file));
      }
    }
    if (content === null) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found\n');
      return;
    }
    response.writeHead(200, {
      'Content-Type': types[path.extname(file)],
      'Cache-Control': 'no-store',
    });
    response.end(content);
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port, requests }));
  });
}

// ---- The page --------------------------------------------------------------

// A page opened in a new tab: options width (CSS pixels, as a phone when
// under 600), dark (prefers-color-scheme: dark), forced (the browser darkens
// the page by itself, as its forced dark mode does) and scripts (false: off).
// Waits until the page says it is done or failed (with scripts off, until it
// has loaded). Returns { run(fn, ...args), send(method, params), state,
// waited, close() }: run calls fn in the page and returns its value.
async function openPage(browser, url, events, { width = 1280, dark = false, forced = false, scripts = true } = {}) {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  browser.on((message) => {
    if (message.sessionId !== sessionId) return;
    if (message.method === 'Runtime.exceptionThrown') {
      const details = message.params.exceptionDetails;
      events.push(`exception: ${(details.exception && details.exception.description) || details.text}`);
    } else if (message.method === 'Runtime.consoleAPICalled' && ['error', 'assert'].includes(message.params.type)) {
      events.push(`console.${message.params.type}: ${message.params.args.map((a) => a.value ?? a.description).join(' ')}`);
    } else if (message.method === 'Log.entryAdded' && message.params.entry.level === 'error') {
      events.push(`log: ${message.params.entry.text} ${message.params.entry.url || ''}`);
    }
  });
  const send = (method, params = {}) => browser.send(method, params, sessionId);
  async function run(fn, ...args) {
    const expression = `(${fn.toString()})(...${JSON.stringify(args)})`;
    const { result, exceptionDetails } = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (exceptionDetails) {
      throw new Error(`in the page: ${exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text}`);
    }
    return result.value;
  }
  await send('Runtime.enable');
  await send('Log.enable');
  await send('Emulation.setDeviceMetricsOverride', { width, height: 900, deviceScaleFactor: 1, mobile: width < 600 });
  await send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }] });
  if (forced) {
    await send('Emulation.setAutoDarkModeOverride', { enabled: true });
    // No scroll bar to lose when the whole page is captured (which would
    // widen the page and move what it holds).
    await send('Emulation.setScrollbarsHidden', { hidden: true });
  }
  if (!scripts) {
    await send('Emulation.setScriptExecutionDisabled', { value: true });
  }
  await send('Page.navigate', { url });
  const started = Date.now();
  const probe = scripts
    ? (href) => (location.href === href && document.body ? document.body.dataset.state || '' : '')
    : (href) => (location.href === href && document.readyState === 'complete' ? 'loaded' : '');
  let state = '';
  while (Date.now() - started < DONE_WITHIN_MS) {
    state = await run(probe, url);
    if (['done', 'failed', 'loaded'].includes(state)) break;
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
  return { run, send, state, waited: Date.now() - started, close: () => browser.send('Target.closeTarget', { targetId }) };
}

// An empty tab, for work done in the browser: { run(fn, ...args), close() }.
async function blankTab(browser) {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  return {
    async run(fn, ...args) {
      const expression = `(${fn.toString()})(...${JSON.stringify(args)})`;
      const { result, exceptionDetails } = await browser.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
      if (exceptionDetails) {
        throw new Error(`in a blank tab: ${exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text}`);
      }
      return result.value;
    },
    close: () => browser.send('Target.closeTarget', { targetId }),
  };
}

// What the page shows, read from its DOM in the page.
function readPage() {
  const shown = (node) => node !== null && node.getClientRects().length > 0;
  const texts = (nodes) => [...nodes].map((node) => node.textContent);
  const rowsOf = (table) => [...table.tBodies[0].rows].map((row) => [...row.cells].map((cell) => ({ tag: cell.tagName, text: cell.textContent, className: cell.className, order: cell.dataset.order, node: cell.dataset.node })));
  const plot = document.getElementById('plot');
  const centre = (node) => {
    const box = node.getBBox();
    return [box.x + box.width / 2, box.y + box.height / 2];
  };
  const path = (node) => (node ? [...node.getAttribute('d').matchAll(/([ML])([-0-9.]+) ([-0-9.]+)/g)].map((m) => [m[1], Number(m[2]), Number(m[3])]) : null);
  const panels = {};
  for (const panel of plot.querySelectorAll('.panel')) {
    const marks = {};
    for (const group of panel.querySelectorAll('[data-marks]')) {
      marks[group.dataset.marks] = [...group.children].map((m) => [Number(m.dataset.x), Number(m.dataset.y)]);
    }
    const curves = {};
    for (const curve of panel.querySelectorAll('[data-series]')) {
      curves[curve.dataset.series] = path(curve);
    }
    const frame = panel.querySelector('.frame');
    panels[panel.dataset.panel] = {
      bottom: frame ? Number(frame.getAttribute('y')) + Number(frame.getAttribute('height')) : NaN,
      marks,
      curves,
      ticksX: [...panel.querySelectorAll('.tick-x')].map((t) => ({ text: t.textContent, at: centre(t) })),
      ticksY: [...panel.querySelectorAll('.tick-y')].map((t) => ({ text: t.textContent, at: centre(t) })),
    };
  }
  const report = document.getElementById('report');
  return {
    state: document.body.dataset.state,
    error: { shown: shown(document.getElementById('error')), text: document.getElementById('error').textContent },
    visibleErrors: [...document.querySelectorAll('.error')].filter(shown).map((e) => e.textContent),
    status: shown(document.getElementById('status')),
    statusRole: document.getElementById('status').getAttribute('role'),
    statusLive: document.getElementById('status').getAttribute('aria-live'),
    origin: { shown: shown(document.getElementById('origin')), text: document.getElementById('origin').textContent },
    tableShown: shown(report),
    reportHead: texts(report.tHead.rows[0].cells),
    reportCaption: report.caption ? report.caption.textContent : '',
    rows: rowsOf(report),
    nodes: rowsOf(document.getElementById('nodes')),
    triangle: rowsOf(document.getElementById('triangle')),
    form: [...document.querySelectorAll('#newton-form .coefficient')].map((c) => c.textContent),
    formText: document.getElementById('newton-form').textContent,
    plotShown: shown(plot),
    description: (plot.querySelector('desc') || { textContent: '' }).textContent,
    panels,
    drawnAt: (performance.getEntriesByName('newton-drawn')[0] || { startTime: NaN }).startTime,
  };
}

// ---- The verdicts ----------------------------------------------------------

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;
const POINT = 0.03; // the page's coordinates are rounded to hundredths
const PIXEL = 1;

// v -> a + b * v through the first and last of points [v, at], checked at
// every one of them; returns the map (null when a point is off it).
function linearMap(what, points) {
  const [v0, p0] = points[0];
  const [v1, p1] = points[points.length - 1];
  const b = (p1 - p0) / (v1 - v0);
  const map = (v) => p0 + (v - v0) * b;
  const off = points.filter(([v, p]) => !near(map(v), p, POINT));
  return check(off.length === 0 && Number.isFinite(b) && b !== 0, `${what}: ${off.length} of ${points.length} points off a linear axis (first: ${JSON.stringify(off[0])})`)
    ? Object.assign(map, { slope: b })
    : null;
}

// The distance from [x, y] to the nearest segment of a path's polyline.
function distanceToPath(pathPoints, [x, y]) {
  let best = Infinity;
  for (let i = 1; i < pathPoints.length; i++) {
    if (pathPoints[i][0] !== 'L') continue;
    const [, ax, ay] = pathPoints[i - 1];
    const [, bx, by] = pathPoints[i];
    const dx = bx - ax;
    const dy = by - ay;
    const t = dx === 0 && dy === 0 ? 0 : Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
    best = Math.min(best, Math.hypot(ax + t * dx - x, ay + t * dy - y));
  }
  return best;
}

function checkReportPage(page, golden, derived, requests) {
  check(page.state === 'done', `the page's state is "${page.state}", not done`);
  check(!page.error.shown && page.error.text === '', `the error line is shown: ${page.error.text}`);
  check(page.visibleErrors.length === 0, `error text shown: ${page.visibleErrors.join(' | ')}`);
  check(!page.status, 'the "Running" line is still shown');
  check(page.statusRole === 'status' && page.statusLive === 'polite', `the status line is not a polite live region (role ${page.statusRole}, aria-live ${page.statusLive})`);
  check(
    page.origin.shown && /computed/.test(page.origin.text) && /in this tab/.test(page.origin.text) && /by the program itself/.test(page.origin.text),
    `no line saying the numbers were computed by the program itself in this tab: "${page.origin.text}"`,
  );

  // The report's table.
  check(page.tableShown, 'the table is not shown');
  check(JSON.stringify(page.reportHead) === JSON.stringify(['x', 'f(x)', 'P(x)']), `the table's column headers: ${JSON.stringify(page.reportHead)}`);
  const badRows = page.rows.filter((cells) => cells.length !== 3 || cells.some((c) => c.tag !== 'TD'));
  check(badRows.length === 0, `${badRows.length} rows are not three <td> cells`);
  const text = page.rows.map((cells) => `${cells.map((c) => c.text).join('\t')}\n`).join('');
  if (!check(text === golden, 'the table is not the golden report')) {
    let at = 0;
    while (at < text.length && text[at] === golden[at]) at++;
    failures.push(`  first difference at byte ${at}: ${JSON.stringify(text.slice(Math.max(0, at - 20), at + 20))} vs ${JSON.stringify(golden.slice(Math.max(0, at - 20), at + 20))}`);
  }

  // The nodes' table and the triangle, as the model derives them.
  const nodeRows = page.nodes.map((cells) => cells.map((c) => c.text));
  const expectedNodes = derived.at_nodes.map((at, k) => [String(k), at.text.xg, derived.table_text[0][k], at.text.f, at.text.levels[0]]);
  check(JSON.stringify(nodeRows) === JSON.stringify(expectedNodes), `the nodes' table is ${JSON.stringify(nodeRows)}, not k, x, tabulated value, f and P as derived: ${JSON.stringify(expectedNodes)}`);
  const entries = page.triangle.flatMap((cells, k) => cells.filter((c) => c.order !== undefined).map((c) => ({ ...c, k })));
  const wrong = entries.filter((c) => {
    const i = Number(c.order);
    const j = Number(c.node);
    return j !== c.k - i || derived.table_text[i] === undefined || c.text !== derived.table_text[i][j] || (c.className === 'coefficient') !== (j === 0);
  });
  const count = derived.table.reduce((sum, order) => sum + order.length, 0);
  check(entries.length === count && wrong.length === 0, `the triangle has ${entries.length} entries (not ${count}), ${wrong.length} of them not as derived (first: ${JSON.stringify(wrong[0])})`);
  const coefficients = derived.table_text.map((order) => order[0]);
  check(
    JSON.stringify(page.form.map((c) => c.replace(/^-/, ''))) === JSON.stringify(coefficients.map((c) => c.replace(/^-/, ''))) &&
      page.form.length === 10 &&
      coefficients.every((c, i) => i === 0 || page.formText.includes(`${c.startsWith('-') ? '\u2212' : '+'} ${c.replace(/^-/, '')}(`)),
    `P's Newton form has the coefficients ${JSON.stringify(page.form)}, not ${JSON.stringify(coefficients)}: ${page.formText}`,
  );

  // The panels: the maps from the report rows' markers, then every curve
  // and marker against the golden report's numbers and the model's.
  const rows = goldenRows(golden);
  check(page.plotShown, 'the SVG is not shown');
  const values = page.panels.values;
  const lower = page.panels.deviation;
  if (!check(values && lower, `the SVG has not the two panels: ${Object.keys(page.panels)}`)) return;
  const counts = [
    [values.marks['row-f'], rows.length, 'the markers of f'],
    [values.marks['row-p'], rows.length, 'the markers of P'],
    [values.marks.node, derived.nodes.length, 'the nodes on the upper panel'],
    [lower.marks['row-deviation'], rows.length, 'the markers of the deviation'],
    [lower.marks.node, derived.nodes.length, 'the nodes on the lower panel'],
  ];
  for (const [got, count, what] of counts) {
    check(got && got.length === count, `${what}: ${got ? got.length : 'none'}, not ${count}`);
  }
  // Curves, not polylines through the rows: a few hundred points each.
  for (const [got, what] of [
    [values.curves.f, 'f'],
    [values.curves.p, 'P'],
    [lower.curves.deviation, 'the deviation'],
  ]) {
    check(got && got.length >= 300, `the curve of ${what}: ${got ? got.length : 'no'} points, not a few hundred`);
  }
  if (failures.length > 0) return;
  const fMarks = values.marks['row-f'];
  const pMarks = values.marks['row-p'];
  const px = linearMap('x of the rows', [...rows.map((r, i) => [r.x, fMarks[i][0]]), ...rows.map((r, i) => [r.x, pMarks[i][0]])]);
  const py = linearMap('y of f and P', [...rows.map((r, i) => [Math.log10(r.f), fMarks[i][1]]), ...rows.map((r, i) => [Math.log10(r.p), pMarks[i][1]])]);
  check(!py || py.slope < 0, 'larger values are not higher up');
  const deviation = rows.map((r) => Math.abs(r.p - r.f) / r.f);
  const dMarks = lower.marks['row-deviation'];
  const nonZero = rows.map((r, i) => i).filter((i) => deviation[i] > 0);
  const dy = linearMap('y of the deviation', nonZero.map((i) => [Math.log10(deviation[i]), dMarks[i][1]]));
  check(!dy || dy.slope < 0, 'larger deviations are not higher up');
  if (!px || !py || !dy) return;
  const bottom = lower.bottom;
  const yDev = (d) => (d > 0 ? dy(Math.log10(d)) : bottom);
  check(rows.every((r, i) => deviation[i] > 0 || near(dMarks[i][1], bottom, POINT)) && deviation.some((d) => d === 0), 'the row where P = f is not on the deviation panel\'s bottom edge');
  check(nonZero.every((i) => dMarks[i][1] < bottom - 10), 'rows where P differs from f are drawn on the bottom edge');

  // Nodes where the model's nodes and tabulated values put them.
  const off = (marks, expected) => marks.map((m, k) => [k, m, expected[k]]).filter(([, m, e]) => !(near(m[0], e[0], POINT * 10) && near(m[1], e[1], POINT * 10)));
  const upperNodes = derived.nodes.map((x, k) => [px(x), py(Math.log10(derived.values[k]))]);
  const lowerNodes = derived.at_nodes.map((at) => [px(at.x), yDev(at.deviation)]);
  for (const [what, marks, expected] of [
    ['upper', values.marks.node, upperNodes],
    ['lower', lower.marks.node, lowerNodes],
  ]) {
    const bad = off(marks, expected);
    check(bad.length === 0, `the nodes on the ${what} panel: ${bad.length} not where the nodes put them (first: node ${JSON.stringify(bad[0])})`);
  }
  check(lower.marks.node.every((m, k) => derived.at_nodes[k].deviation > 0 || near(m[1], bottom, POINT)), 'the node where P = f is not on the bottom edge');

  // The curves through the report's points and P through each node's value.
  for (const [what, curvePoints, points] of [
    ['f through the report', values.curves.f, rows.map((r) => [px(r.x), py(Math.log10(r.f))])],
    ['P through the report', values.curves.p, rows.map((r) => [px(r.x), py(Math.log10(r.p))])],
    ['P through the tabulated values', values.curves.p, upperNodes],
    ['the deviation through the report', lower.curves.deviation, rows.map((r, i) => [px(r.x), yDev(deviation[i])])],
  ]) {
    const far = points.map((point, i) => [i, distanceToPath(curvePoints, point)]).filter(([, d]) => d > PIXEL);
    check(far.length === 0, `the curve of ${what}: ${far.length} of ${points.length} points more than a pixel away (first: point ${JSON.stringify(far[0])})`);
  }
  const spans = [values.curves.p, values.curves.f].map((c) => [Math.min(...c.map((p) => p[1])), Math.max(...c.map((p) => p[1]))]);
  check(spans.every(([a, b]) => b - a > 100), 'a curve of f or P is flat');

  // Ticks where their values are.
  const number = (t) => Number(t.replace('\u2212', '-'));
  for (const [label, panel, yMap] of [
    ['values', values, py],
    ['deviation', lower, dy],
  ]) {
    check(panel.ticksX.length >= 3 && panel.ticksY.length >= 2, `panel ${label}: ${panel.ticksX.length} x ticks, ${panel.ticksY.length} y ticks`);
    const offX = panel.ticksX.filter((t) => !(Number.isFinite(number(t.text)) && near(t.at[0], px(number(t.text)), 3)));
    check(offX.length === 0, `panel ${label}: x tick labels away from their values: ${JSON.stringify(offX)}`);
    const offY = panel.ticksY.filter((t) => !(/^10/.test(t.text) && near(t.at[1], yMap(number(t.text.slice(2))), 8)));
    check(offY.length === 0, `panel ${label}: y tick labels away from their powers of ten: ${JSON.stringify(offY)}`);
  }

  // The description says what the report shows.
  const times = /about (\d+) times too large at x = −2/.exec(page.description);
  const within = /within about (\d+)% of f from x = −1\.3 to −0\.1/.exec(page.description);
  const window = rows.filter((r) => r.x >= -1.3 && r.x <= -0.1).map((r) => Math.abs(r.p - r.f) / r.f);
  check(times && near(Number(times[1]), rows[0].p / rows[0].f, 0.05 * Number(times[1])), `the description's factor at −2 is not the report's (${(rows[0].p / rows[0].f).toFixed(1)}): ${page.description}`);
  check(within && near(Math.max(...window) * 100, Number(within[1]), 2.5), `the description's bound from −1.3 to −0.1 is not the report's (${(Math.max(...window) * 100).toFixed(1)}%): ${page.description}`);
  check(/exact at x = 1\b/.test(page.description) && rows[rows.length - 1].text[1] === rows[rows.length - 1].text[2], `the description does not say P is exact at 1: ${page.description}`);

  // Nothing fetched but the page's files, once each.
  const expected = PAGE_FILES.map((file) => `GET /good/${file === 'index.html' ? '' : file}`).sort();
  check(JSON.stringify([...requests].sort()) === JSON.stringify(expected), `requests ${JSON.stringify(requests)}, not ${JSON.stringify(expected)}`);
}

const BROKEN = {
  truncated: /newton\.wasm is not a WebAssembly module this browser can run \(CompileError/,
  missing: /Cannot load newton\.wasm: the server answered 404/,
  unlinkable: /Cannot run newton\.wasm: LinkError: .*path_open/,
  trap: /Cannot run newton\.wasm: RuntimeError: unreachable/,
  failing: /newton\.wasm ran, but did not write the report: it ended with status 1: newton: write error: No space left on device\.$/,
  repeated_x: /newton\.wasm ran, but did not write the report: line 2: x is not greater than on the line before\.$/,
  no_exports: /newton\.wasm wrote the report, but cannot give the page its numbers: it does not export newton_node_count, .*newton_read\.$/,
};

function checkBrokenPage(variant, page) {
  const what = `${variant} module`;
  check(page.state === 'failed', `${what}: the page's state is "${page.state}", not failed`);
  check(page.error.shown, `${what}: no error line shown`);
  check(BROKEN[variant].test(page.error.text), `${what}: the message is "${page.error.text}", not ${BROKEN[variant]}`);
  check(page.visibleErrors.length === 1, `${what}: ${page.visibleErrors.length} error lines shown`);
  check(!page.tableShown && page.rows.length === 0, `${what}: a table is shown (${page.rows.length} rows)`);
  check(!page.plotShown && !page.origin.shown && !page.status, `${what}: the panels, the origin line or the Running line are shown`);
}

// ---- The field -------------------------------------------------------------

// Replaces the field's text by `text` as typing does (select all, then type
// it, or delete it when empty); returns what the evaluation shows.
async function type(tab, text) {
  await tab.run(() => {
    const field = document.getElementById('x-field');
    field.focus();
    field.select();
  });
  if (text === '') {
    await tab.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
    await tab.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
  } else {
    await tab.send('Input.insertText', { text });
  }
  return tab.run(readEvaluation);
}

function readEvaluation() {
  const shown = (node) => node.getClientRects().length > 0;
  const cursor = document.querySelector('#plot .cursor');
  return {
    field: document.getElementById('x-field').value,
    where: document.getElementById('x-where').textContent,
    extrapolation: document.querySelectorAll('#x-where .extrapolation').length > 0,
    f: document.querySelector('[data-value="f"]').textContent,
    p: document.querySelector('[data-value="p"]').textContent,
    levels: [...document.querySelectorAll('[data-level]')].map((cell) => [Number(cell.dataset.level), cell.textContent]),
    result: document.getElementById('x-result').innerHTML,
    cursor: cursor ? cursor.outerHTML : '',
    messages: [...document.querySelectorAll('.error')].filter(shown).map((e) => e.textContent),
    report: document.getElementById('report').innerHTML,
    triangle: document.getElementById('triangle').innerHTML,
  };
}

// The levels shown, 9 down to 0, are the model's at x.
function levelsAre(shown, at) {
  const expected = at.text.levels.map((text, level) => [level, text]).reverse();
  return JSON.stringify(shown) === JSON.stringify(expected);
}

async function checkField(tab, golden) {
  const rows = goldenRows(golden);
  const between = ['-1.735', '0.3', '-2.05', '0.99'];
  const outside = ['-3', '1.5', '-2.2', '2.5e0'];
  const derived = derive([...between, ...outside]);
  // Each report x as the report prints it: the report's f and P.
  for (const [k, row] of rows.entries()) {
    const shown = await type(tab, row.text[0]);
    check(
      shown.f === row.text[1] && shown.p === row.text[2] && levelsAre(shown.levels, derived.rows[k]) && !shown.extrapolation && shown.messages.length === 0,
      `x typed as ${row.text[0]}: f ${shown.f}, P ${shown.p}, levels ${JSON.stringify(shown.levels)}${shown.extrapolation ? ', marked as extrapolation' : ''}; not the report's f ${row.text[1]}, P ${row.text[2]} and the model's levels`,
    );
  }
  // Other x's: the model's numbers at the float nearest; outside the nodes,
  // marked as extrapolation.
  for (const [text, isOutside] of [...between.map((t) => [t, false]), ...outside.map((t) => [t, true])]) {
    const at = derived.typed[text];
    const shown = await type(tab, text.replace('-', '\u2212'));
    check(
      shown.f === at.text.f && shown.p === at.text.levels[0] && levelsAre(shown.levels, at) && shown.where.includes(`x = ${at.text.x}`) && shown.extrapolation === isOutside && shown.messages.length === 0,
      `x typed as ${text}: x ${shown.where}, f ${shown.f}, P ${shown.p}, levels ${JSON.stringify(shown.levels)}, extrapolation ${shown.extrapolation}; not the model's x ${at.text.x}, f ${at.text.f}, P ${at.text.levels[0]}, extrapolation ${isOutside}`,
    );
  }
  // Not numbers: one message, and the rest as it was.
  await type(tab, '0.3');
  const notNumbers = ['abc', '1,5', '--1', '1e', '.', '0x10', 'inf', 'NaN', '1 2', ''].map((text) => [text, /is not a number/]);
  for (const [text, says] of [...notNumbers, ['1e39', /is beyond the floats/], [`0.${'1'.repeat(70)}`, /is longer than the program reads/]]) {
    const before = await tab.run(readEvaluation);
    const shown = await type(tab, text);
    const same = ['result', 'cursor', 'report', 'triangle'].filter((key) => shown[key] !== before[key]);
    check(
      shown.messages.length === 1 && shown.messages[0].includes(`“${text}”`) && says.test(shown.messages[0]) && same.length === 0,
      `"${text}" typed: messages ${JSON.stringify(shown.messages)}; changed: ${same.join(', ') || 'nothing'}`,
    );
  }
  // The pointer over the upper panel, at each node: the field takes the x
  // there (to a pixel), and the evaluation is the model's at it.
  await tab.run(() => {
    document.getElementById('plot').scrollIntoView();
  });
  const targets = await tab.run(() => [...document.querySelectorAll('.panel[data-panel="values"] [data-marks="node"] > *')].map((m) => {
    const box = m.getBoundingClientRect();
    return [box.left + box.width / 2, box.top + box.height / 2];
  }));
  const nodesDerived = derive([]);
  const pointed = [];
  for (const [k, [x, y]] of targets.entries()) {
    await tab.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    const shown = await tab.run(readEvaluation);
    pointed.push(shown);
    const xPerPixel = await tab.run(() => {
      const box = document.querySelector('.panel[data-panel="values"] .frame').getBoundingClientRect();
      return 3.2 / box.width;
    });
    check(near(Number(shown.field), nodesDerived.nodes[k], 2 * xPerPixel) && shown.messages.length === 0, `the pointer at node ${k} (${nodesDerived.nodes[k]}) gives x ${shown.field}`);
  }
  const atPointed = derive(pointed.map((shown) => shown.field)).typed;
  for (const shown of pointed) {
    const at = atPointed[shown.field];
    check(at && shown.p === at.text.levels[0] && shown.f === at.text.f && levelsAre(shown.levels, at), `the pointer at x ${shown.field}: f ${shown.f}, P ${shown.p}, not the model's ${at && at.text.f}, ${at && at.text.levels[0]}`);
  }
}

// ---- Layout and accessibility ------------------------------------------------

// Every visible text in the page: its rendered size in CSS pixels, its
// colour's contrast with the background behind it, and whether the page
// scrolls sideways.
function readLayout() {
  const rgb = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const luminance = ([r, g, b]) => {
    const lin = (c) => {
      const s = c / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const background = (node) => {
    for (let at = node; at instanceof Element; at = at.parentElement) {
      const colour = rgb(getComputedStyle(at).backgroundColor);
      if (colour && colour[3] > 0) return colour;
    }
    return [255, 255, 255, 1];
  };
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.textContent.trim() || ['SCRIPT', 'STYLE', 'TITLE', 'DESC', 'title', 'desc'].includes(element.tagName)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    if (range.getClientRects().length === 0) continue;
    const style = getComputedStyle(element);
    if (style.visibility !== 'visible') continue;
    const svg = element instanceof SVGElement ? element.ownerSVGElement || element : null;
    const scale = svg ? svg.getScreenCTM().a : 1;
    const colour = rgb(svg ? style.fill : style.color);
    const back = background(element);
    const [a, b] = [luminance(colour), luminance(back)].sort((x, y) => y - x);
    texts.push({ text: node.textContent.trim().slice(0, 40), size: parseFloat(style.fontSize) * scale, contrast: (a + 0.05) / (b + 0.05) });
  }
  const root = document.documentElement;
  return { texts, sideways: root.scrollWidth - root.clientWidth, width: root.clientWidth };
}

// The accessibility tree's report table, picture and status.
async function readAccessibility(tab) {
  const { nodes } = await tab.send('Accessibility.getFullAXTree');
  const value = (node, key) => (node[key] ? node[key].value : '');
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const under = (node) => (node.childIds || []).flatMap((id) => (byId.has(id) ? [byId.get(id), ...under(byId.get(id))] : []));
  const tables = nodes.filter((node) => value(node, 'role') === 'table').map((node) => ({
    name: value(node, 'name'),
    headers: under(node).filter((n) => value(n, 'role') === 'columnheader').map((n) => value(n, 'name')),
  }));
  const images = nodes.filter((node) => value(node, 'role') === 'image' && value(node, 'name')).map((node) => ({ name: value(node, 'name'), description: value(node, 'description') }));
  return { tables, images };
}

async function checkLayout(browser, url, events) {
  // [width, dark, the width it was opened at first (then narrowed)]
  for (const [width, dark, from] of [
    [1920, false],
    [1280, false],
    [1280, true],
    [390, false],
    [390, true],
    [390, false, 1280],
    [320, false],
    [320, true],
  ]) {
    const what = `${width} px${dark ? ', dark' : ''}${from ? `, narrowed from ${from} px` : ''}`;
    const tab = await openPage(browser, url, events, { width: from || width, dark });
    check(tab.state === 'done', `${what}: the page's state is "${tab.state}"`);
    if (from) {
      // The panels are drawn again at the width they are shown at.
      await tab.send('Emulation.setDeviceMetricsOverride', { width, height: 900, deviceScaleFactor: 1, mobile: width < 600 });
      const redrawn = () => {
        const plot = document.getElementById('plot');
        return Number(plot.getAttribute('width')) === Math.max(280, Math.round(plot.parentElement.clientWidth));
      };
      const started = Date.now();
      while (!(await tab.run(redrawn)) && Date.now() - started < DONE_WITHIN_MS) {
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      }
    }
    const layout = await tab.run(readLayout);
    check(layout.sideways <= 0, `${what}: the page scrolls sideways by ${layout.sideways} px (${layout.width} px wide)`);
    const small = layout.texts.filter((t) => t.size < 11 - 1e-9);
    check(small.length === 0, `${what}: ${small.length} texts under 11 px: ${JSON.stringify(small.slice(0, 3))}`);
    const faint = layout.texts.filter((t) => !(t.contrast >= 4.5));
    check(faint.length === 0, `${what}: ${faint.length} texts with contrast under 4.5:1: ${JSON.stringify(faint.slice(0, 3))}`);
    check(layout.texts.length > 300, `${what}: only ${layout.texts.length} texts shown`);
    if (width === 1280 && !dark) {
      const tree = await readAccessibility(tab);
      const report = tree.tables.find((t) => t.name === 'The report');
      check(report && JSON.stringify(report.headers) === JSON.stringify(['x', 'f(x)', 'P(x)']), `the accessibility tree's report table: ${JSON.stringify(report)}`);
      const unnamed = tree.tables.filter((t) => !t.name || t.headers.length < 3);
      check(tree.tables.length === 4 && unnamed.length === 0, `tables without a name or column headers: ${JSON.stringify(tree.tables)}`);
      const picture = tree.images.find((i) => /f\(x\) and its degree-9 Newton interpolant P\(x\)/.test(i.name));
      check(picture && /70 times too large at x = −2/.test(picture.description) && /within about 20%/.test(picture.description) && /exact at x = 1/.test(picture.description), `the picture's name and description: ${JSON.stringify(tree.images)}`);
    }
    await tab.close();
  }
  // Forced dark: what is on the screen, pixel by pixel. In the box of each
  // text, the most frequent colour is its background and the pixel farthest
  // from it in luminance its ink; the two differ by at least 3:1 (the ink's
  // pixels are antialiased, never quite the text's own colour).
  const forced = await openPage(browser, url, events, { width: 1280, forced: true });
  const boxes = await forced.run(() => {
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim() || ['title', 'desc', 'STYLE', 'SCRIPT'].includes(node.parentElement.tagName)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const box of range.getClientRects()) {
        if (box.width >= 4 && box.height >= 8) {
          found.push({ text: node.textContent.trim().slice(0, 30), x: Math.floor(box.left + scrollX), y: Math.floor(box.top + scrollY), w: Math.ceil(box.width), h: Math.ceil(box.height) });
        }
      }
    }
    return { found, width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight };
  });
  const shot = await forced.send('Page.captureScreenshot', {
    format: 'png',
    captureBeyondViewport: true,
    clip: { x: 0, y: 0, width: boxes.width, height: boxes.height, scale: 1 },
  });
  await forced.close();
  const pixels = await blankTab(browser);
  const measured = await pixels.run(async (png, found) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const lin = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return found.map((box) => {
      const data = context.getImageData(box.x, box.y, box.w, box.h).data;
      const counts = new Map();
      const lums = [];
      for (let i = 0; i < data.length; i += 4) {
        const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        counts.set(key, (counts.get(key) || 0) + 1);
        lums.push(0.2126 * lin(data[i]) + 0.7152 * lin(data[i + 1]) + 0.0722 * lin(data[i + 2]));
      }
      const back = [...counts].sort((a, b) => b[1] - a[1])[0][0];
      const backLum = 0.2126 * lin(back >> 16) + 0.7152 * lin((back >> 8) & 255) + 0.0722 * lin(back & 255);
      const ink = lums.reduce((best, l) => (Math.abs(l - backLum) > Math.abs(best - backLum) ? l : best), backLum);
      const [a, b] = [ink, backLum].sort((x, y) => y - x);
      return { text: box.text, at: [box.x, box.y, box.w, box.h], contrast: (a + 0.05) / (b + 0.05) };
    });
  }, shot.data, boxes.found);
  await pixels.close();
  const unreadable = measured.filter((m) => !(m.contrast >= 3));
  check(measured.length > 300 && unreadable.length === 0, `forced dark: ${unreadable.length} of ${measured.length} texts under 3:1 on the screen: ${JSON.stringify(unreadable.slice(0, 8))}`);

  // Scripts off: the one message, nothing computed or waiting.
  const tab = await openPage(browser, url, events, { scripts: false });
  const off = await tab.run(() => {
    const shown = (node) => node.getClientRects().length > 0;
    return {
      visible: [...document.querySelectorAll('main > *, #results')].filter(shown).map((node) => node.id || node.tagName),
      text: document.querySelector('main').innerText,
    };
  });
  check(JSON.stringify(off.visible) === JSON.stringify(['NOSCRIPT']), `scripts off: shown ${JSON.stringify(off.visible)}, not the noscript message alone`);
  check(/JavaScript, which is off here/.test(off.text) && !/Running/.test(off.text) && !/[0-9]\.[0-9]/.test(off.text), `scripts off, the page says: ${JSON.stringify(off.text)}`);
  await tab.close();
}

// ---- The module ------------------------------------------------------------

// The module under node's own WASI: its report, then its exports against
// the model, bit for bit.
function checkModule(golden) {
  // node's one warning that WASI is experimental, not passed on.
  const emitWarning = process.emitWarning;
  process.emitWarning = (warning, ...rest) => (/\bWASI\b/.test(String(warning)) ? undefined : emitWarning.call(process, warning, ...rest));
  const { WASI } = require('node:wasi');
  const bytes = fs.readFileSync(path.join(webDir, 'newton.wasm'));
  const wasi = new WASI({ version: 'preview1', args: ['newton.wasm'], env: {}, returnOnExit: true, stdout: fs.openSync(os.devNull, 'w') });
  const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), wasi.getImportObject());
  check(wasi.start(instance) === 0, 'the module did not exit with status 0');
  const e = instance.exports;
  const derived = derive(['-3', '1.5', '0.3', '-1.735']);
  const floats = (address, count) => Array.from(new Float32Array(e.memory.buffer, address, count));
  const n = e.newton_node_count();
  check(n === 10, `${n} nodes`);
  check(JSON.stringify(floats(e.newton_nodes(), n)) === JSON.stringify(derived.nodes), 'the nodes are not the model\'s');
  check(JSON.stringify(floats(e.newton_values(), n)) === JSON.stringify(derived.values), 'the tabulated values are not the model\'s');
  const table = floats(e.newton_table(), n * n);
  const wrong = [];
  derived.table.forEach((order, i) => order.forEach((v, j) => table[i * n + j] !== v && wrong.push([i, j, table[i * n + j], v])));
  check(wrong.length === 0, `${wrong.length} divided differences not the model's (first: order, node, module, model ${JSON.stringify(wrong[0])})`);
  const sweep = derived.rows.map((row, k) => [e.newton_sweep_x(k), row.x]);
  check(sweep.every(([a, b]) => a === b) && Number.isNaN(e.newton_sweep_x(derived.rows.length)), 'the sweep\'s x are not the report\'s');
  const text = (v, digits) => {
    const length = e.newton_format(v, digits);
    return Buffer.from(e.memory.buffer, e.newton_text(), length).toString();
  };
  const read = (s) => {
    Buffer.from(e.memory.buffer, e.newton_text(), e.newton_text_size()).write(s);
    return e.newton_read(Buffer.byteLength(s));
  };
  const points = [...derived.rows, ...derived.at_nodes, ...Object.values(derived.typed)];
  const off = points.filter((at) => e.newton_f(at.x) !== at.f || e.newton_deviation(at.x) !== at.deviation || at.levels.some((v, level) => e.newton_at(at.x, level) !== v) || text(at.f, 6) !== at.text.f || text(at.x, 9) !== at.text.x);
  check(off.length === 0, `${off.length} of ${points.length} x's where f, a level, the deviation or its text is not the model's (first: ${JSON.stringify(off[0])})`);
  const texts = Object.entries(derived.typed).filter(([s, at]) => read(s) !== at.x);
  check(texts.length === 0, `strtof read ${JSON.stringify(texts.map(([s]) => [s, read(s)]))}`);
  check(['abc', '1e39', '', '1 2', '0x', '-'].every((s) => Number.isNaN(read(s))), 'the module read a number from text that is none');
  check([-1, n].every((level) => Number.isNaN(e.newton_at(0.5, level))), 'a level outside 0 .. 9 gave a number');
  check(goldenRows(golden).every((row, k) => text(e.newton_sweep_x(k), 3) === row.text[0]), 'the report\'s x column is not the sweep\'s, as "%.3g"');
}

// ---- Running ---------------------------------------------------------------

async function main() {
  const golden = fs.readFileSync(goldenPath, 'utf8');
  if (testCase === 'module') {
    checkModule(golden);
    return report();
  }
  const program = findChromium();
  if (program === null) {
    process.stdout.write(`web-page: SKIPPED: no chromium (${process.env.CHROMIUM || 'chromium'} not found; apt-get install chromium, or tools/install-deps browser)\n`);
    return SKIP;
  }
  const realModule = fs.readFileSync(path.join(webDir, 'newton.wasm'));
  const modules = testCase === 'broken_module' ? brokenModules(realModule, golden) : {};
  const { server, port, requests } = await serve(modules);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'newton-web-page-'));
  const browser = startBrowser(program, profile);
  const events = [];
  const good = `http://127.0.0.1:${port}/good/`;
  try {
    if (testCase === 'page') {
      const derived = derive();
      const tab = await openPage(browser, good, events);
      const page = await tab.run(readPage);
      process.stdout.write(`${good}: ${page.state || '(no state)'} after ${tab.waited} ms; everything drawn ${Math.round(page.drawnAt)} ms after the navigation began\n`);
      checkReportPage(page, golden, derived, requests);
      await tab.close();
    } else if (testCase === 'field') {
      const tab = await openPage(browser, good, events);
      check(tab.state === 'done', `the page's state is "${tab.state}"`);
      await checkField(tab, golden);
      await tab.close();
    } else if (testCase === 'layout') {
      await checkLayout(browser, good, events);
    } else {
      for (const variant of Object.keys(BROKEN)) {
        const url = `http://127.0.0.1:${port}/${variant}/`;
        const tab = await openPage(browser, url, events);
        const page = await tab.run(readPage);
        process.stdout.write(`${url}: ${page.state || '(no state)'} after ${tab.waited} ms${page.error.text ? `: ${page.error.text}` : ''}\n`);
        checkBrokenPage(variant, page);
        await tab.close();
      }
    }
    if (testCase === 'broken_module') {
      const thrown = events.filter((e) => e.startsWith('exception'));
      check(thrown.length === 0, `an exception escaped the page: ${thrown.join(' | ')}`);
    } else {
      check(events.length === 0, `the page logged errors: ${events.join(' | ')}`);
    }
  } catch (error) {
    failures.push(`${error.stack}\nchromium said:\n${browser.log().slice(-1500)}`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return report();
}

function report() {
  for (const failure of failures) {
    process.stdout.write(`FAILED: ${failure}\n`);
  }
  if (failures.length === 0) {
    process.stdout.write(`web-page ${testCase}: passed\n`);
  }
  return failures.length === 0 ? 0 : 1;
}

main().then(
  (status) => process.exit(status),
  (error) => {
    process.stdout.write(`web-page: ${error.stack}\n`);
    process.exit(1);
  },
);
