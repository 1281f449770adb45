#!/usr/bin/env node
// The page in web/ in a real browser: node tests/web-page.cjs CASE WEB GOLDEN
// serves the folder WEB (build/wasm/web) on 127.0.0.1, on a port the system
// picks, opens it in Debian's chromium, headless, with a new private profile
// folder (removed after), drives it through the DevTools protocol on a pipe
// (--remote-debugging-pipe), waits until the page says it is done, and checks
// what its DOM shows.
//
// CASE page: the table is GOLDEN (the golden report) byte for byte, one <tr> a
// row and three <td> in each; the panels have f and P at the 26 rows and the
// deviation at the 25 rows where P differs from f, each point where the rows'
// numbers put it on the panels' axes, the exact row marked on the deviation
// axis's bottom edge, tick labels where their values are, the legends; the
// line saying where the numbers come from; no error shown, no exception or
// console error, and nothing fetched but the page's five files, once each.
//
// CASE broken_module: the page's message, and no table or panels, when
// newton.wasm is not a module (cut short), is not there (404), imports what
// the page does not give, traps, or exits with status 1 after a line on its
// standard error.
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
const POLL_MS = 100;
const PAGE_FILES = ['index.html', 'style.css', 'wasi.js', 'page.js', 'newton.wasm'];

const [testCase, webDir, goldenPath] = process.argv.slice(2);
if (!['page', 'broken_module'].includes(testCase) || !webDir || !goldenPath) {
  process.stderr.write('usage: node tests/web-page.cjs page|broken_module WEB_DIR GOLDEN\n');
  process.exit(2);
}

const failures = [];
function check(condition, what) {
  if (!condition) {
    failures.push(what);
  }
  return condition;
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

function brokenModules(realModule) {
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
    const match = /^\/([a-z]+)\/([a-z.]*)$/.exec(request.url);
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

// What the page shows, read from its DOM in the page.
function readPage() {
  const shown = (node) => node !== null && node.getClientRects().length > 0;
  const table = document.getElementById('report');
  const plot = document.getElementById('plot');
  const centre = (node) => {
    const box = node.getBBox();
    return [box.x + box.width / 2, box.y + box.height / 2];
  };
  const panels = {};
  for (const panel of plot ? plot.querySelectorAll('.panel') : []) {
    const series = {};
    for (const group of panel.querySelectorAll('.series')) {
      series[group.dataset.series] = {
        lines: [...group.querySelectorAll('polyline')].map((line) =>
          line
            .getAttribute('points')
            .trim()
            .split(/\s+/)
            .map((point) => point.split(',').map(Number)),
        ),
        marks: [...group.querySelectorAll('.mark')].map((m) => [Number(m.getAttribute('x')), Number(m.getAttribute('y'))]),
      };
    }
    panels[panel.dataset.panel] = {
      series,
      ticksX: [...panel.querySelectorAll('.tick-x')].map((t) => ({ text: t.textContent, at: centre(t) })),
      ticksY: [...panel.querySelectorAll('.tick-y')].map((t) => ({ text: t.textContent, at: centre(t) })),
      legend: [...panel.querySelectorAll('.legend text')].map((t) => t.textContent),
      labels: [...panel.querySelectorAll('.label-x, .label-y')].map((t) => t.textContent),
    };
  }
  return {
    state: document.body.dataset.state,
    error: { shown: shown(document.getElementById('error')), text: document.getElementById('error').textContent },
    visibleErrors: [...document.querySelectorAll('.error')].filter(shown).map((e) => e.textContent),
    status: shown(document.getElementById('status')),
    origin: { shown: shown(document.getElementById('origin')), text: document.getElementById('origin').textContent },
    tableShown: shown(table),
    tableText: table.textContent,
    rows: [...table.rows].map((row) => [...row.cells].map((cell) => ({ tag: cell.tagName, text: cell.textContent }))),
    plotShown: shown(plot),
    panels,
  };
}

async function openPage(browser, url, events) {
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
  await browser.send('Runtime.enable', {}, sessionId);
  await browser.send('Log.enable', {}, sessionId);
  await browser.send('Page.navigate', { url }, sessionId);
  // Until the page at url says it is done or failed.
  const deadline = Date.now() + DONE_WITHIN_MS;
  const probe = `location.href === ${JSON.stringify(url)} && document.body ? document.body.dataset.state || '' : ''`;
  let state = '';
  while (Date.now() < deadline) {
    const { result } = await browser.send('Runtime.evaluate', { expression: probe, returnByValue: true }, sessionId);
    state = result.value;
    if (state === 'done' || state === 'failed') break;
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
  const { result, exceptionDetails } = await browser.send(
    'Runtime.evaluate',
    { expression: `(${readPage.toString()})()`, returnByValue: true },
    sessionId,
  );
  if (exceptionDetails) {
    throw new Error(`reading the page: ${exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text}`);
  }
  await browser.send('Target.closeTarget', { targetId });
  return { page: result.value, state, waited: DONE_WITHIN_MS - (deadline - Date.now()) };
}

// ---- The verdicts ----------------------------------------------------------

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;
const POINT = 0.03; // the page's coordinates are rounded to hundredths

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

const samePoints = (a, b) => a.length === b.length && a.every(([x, y], i) => near(x, b[i][0], POINT) && near(y, b[i][1], POINT));

function checkReportPage(page, golden, requests) {
  check(page.state === 'done', `the page's state is "${page.state}", not done`);
  check(!page.error.shown && page.error.text === '', `the error line is shown: ${page.error.text}`);
  check(page.visibleErrors.length === 0, `error text shown: ${page.visibleErrors.join(' | ')}`);
  check(!page.status, 'the "Running" line is still shown');
  check(
    page.origin.shown && /computed/.test(page.origin.text) && /in this tab/.test(page.origin.text) && /by the program itself/.test(page.origin.text),
    `no line saying the numbers were computed by the program itself in this tab: "${page.origin.text}"`,
  );

  // The table.
  const lines = golden.split('\n').slice(0, -1);
  check(page.tableShown, 'the table is not shown');
  check(page.rows.length === lines.length, `the table has ${page.rows.length} rows, not ${lines.length}`);
  const badRows = page.rows.filter((cells) => cells.length !== 3 || cells.some((c) => c.tag !== 'TD'));
  check(badRows.length === 0, `${badRows.length} rows are not three <td> cells`);
  const text = page.rows.map((cells) => `${cells.map((c) => c.text).join('\t')}\n`).join('');
  if (!check(text === golden, 'the table is not the golden report')) {
    let at = 0;
    while (at < text.length && text[at] === golden[at]) at++;
    failures.push(`  first difference at byte ${at}: ${JSON.stringify(text.slice(Math.max(0, at - 20), at + 20))} vs ${JSON.stringify(golden.slice(Math.max(0, at - 20), at + 20))}`);
  }
  check(page.tableText === page.rows.flat().map((c) => c.text).join(''), 'the table holds text outside its cells');

  // The panels, against the golden numbers.
  const rows = lines.map((line) => line.split('\t').map(Number));
  const deviation = rows.map(([, f, p]) => Math.abs(p - f) / f);
  check(page.plotShown, 'the SVG is not shown');
  const values = page.panels.values;
  const lower = page.panels.deviation;
  if (!check(values && lower, `the SVG has not the two panels: ${Object.keys(page.panels)}`)) return;
  const f = values.series.f;
  const p = values.series.P;
  const dev = lower.series.deviation;
  const exact = lower.series.exact;
  if (!check(f && p && dev && exact, 'the panels have not the series f, P, deviation and exact')) return;
  for (const [label, series, count] of [
    ['f', f, rows.length],
    ['P', p, rows.length],
  ]) {
    check(series.lines.length === 1 && series.lines[0].length === count, `series ${label}: not one line through ${count} points (${series.lines.map((l) => l.length)})`);
    check(series.lines.length === 1 && samePoints(series.marks, series.lines[0]), `series ${label}: its ${series.marks.length} marks are not the line's points`);
  }
  const nonZero = rows.map((row, i) => [row, deviation[i]]).filter(([, d]) => d > 0);
  const devPoints = dev.lines.flat();
  check(devPoints.length === nonZero.length, `the deviation has ${devPoints.length} points, not ${nonZero.length}`);
  check(samePoints(dev.marks, devPoints), `the deviation's ${dev.marks.length} marks are not its lines' points`);
  const exactRows = rows.filter((row, i) => deviation[i] === 0);
  check(exact.marks.length === exactRows.length && exactRows.length === 1, `${exact.marks.length} exact marks, for ${exactRows.length} rows with P = f`);
  if (failures.length > 0) return;

  // Where the points are: x and log10 of the value on linear axes, the same
  // x axis in both panels, f and P on the same y axis.
  const fLine = f.lines[0];
  const pLine = p.lines[0];
  const px = linearMap('x of f and P', [...rows.map(([x], i) => [x, fLine[i][0]]), ...rows.map(([x], i) => [x, pLine[i][0]])]);
  const py = linearMap('y of f and P', [
    ...rows.map(([, fv], i) => [Math.log10(fv), fLine[i][1]]),
    ...rows.map(([, , pv], i) => [Math.log10(pv), pLine[i][1]]),
  ]);
  check(!py || py.slope < 0, 'larger values are not higher up');
  const dy = linearMap('y of the deviation', nonZero.map(([, d], i) => [Math.log10(d), devPoints[i][1]]));
  check(!dy || dy.slope < 0, 'larger deviations are not higher up');
  if (px) {
    const offX = nonZero.filter(([[x]], i) => !near(px(x), devPoints[i][0], POINT));
    check(offX.length === 0, `${offX.length} deviation points are not at their row's x`);
    check(near(exact.marks[0][0], px(exactRows[0][0]), POINT), `the exact mark is at x ${exact.marks[0][0]}, not at its row's ${px(exactRows[0][0])}`);
  }
  if (dy) {
    // The bottom edge: a power of ten below the smallest non-zero deviation.
    const smallest = Math.min(...nonZero.map(([, d]) => d));
    const floor = Math.floor(Math.log10(smallest)) - 1;
    check(near(exact.marks[0][1], dy(floor), POINT), `the exact mark is at y ${exact.marks[0][1]}, not on the bottom edge (${dy(floor)})`);
  }

  // Ticks where their values are, and legends.
  const number = (text) => Number(text.replace('\u2212', '-'));
  for (const [label, panel, yMap] of [
    ['values', values, py],
    ['deviation', lower, dy],
  ]) {
    check(panel.ticksX.length >= 3 && panel.ticksY.length >= 2, `panel ${label}: ${panel.ticksX.length} x ticks, ${panel.ticksY.length} y ticks`);
    if (px) {
      const off = panel.ticksX.filter((t) => !(Number.isFinite(number(t.text)) && near(t.at[0], px(number(t.text)), 3)));
      check(off.length === 0, `panel ${label}: x tick labels away from their values: ${JSON.stringify(off)}`);
    }
    if (yMap) {
      const off = panel.ticksY.filter((t) => !(/^10/.test(t.text) && near(t.at[1], yMap(number(t.text.slice(2))), 8)));
      check(off.length === 0, `panel ${label}: y tick labels away from their powers of ten: ${JSON.stringify(off)}`);
    }
    check(panel.labels.length === 2 && panel.labels[0] === 'x', `panel ${label}: axis labels ${JSON.stringify(panel.labels)}`);
  }
  check(JSON.stringify(values.legend) === JSON.stringify(['f(x)', 'P(x)']), `top legend: ${JSON.stringify(values.legend)}`);
  check(lower.legend.length === 2 && lower.legend[0] === 'relative deviation' && /P = f exactly/.test(lower.legend[1]), `bottom legend: ${JSON.stringify(lower.legend)}`);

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

// ---- Running ---------------------------------------------------------------

async function main() {
  const program = findChromium();
  if (program === null) {
    process.stdout.write(`web-page: SKIPPED: no chromium (${process.env.CHROMIUM || 'chromium'} not found; apt-get install chromium, or tools/install-deps browser)\n`);
    return SKIP;
  }
  const golden = fs.readFileSync(goldenPath, 'utf8');
  const realModule = fs.readFileSync(path.join(webDir, 'newton.wasm'));
  const modules = testCase === 'page' ? {} : brokenModules(realModule);
  const { server, port, requests } = await serve(modules);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'newton-web-page-'));
  const browser = startBrowser(program, profile);
  const events = [];
  try {
    const variants = testCase === 'page' ? ['good'] : Object.keys(BROKEN);
    for (const variant of variants) {
      const url = `http://127.0.0.1:${port}/${variant}/`;
      const { page, waited } = await openPage(browser, url, events);
      process.stdout.write(`${url}: ${page.state || '(no state)'} after ${waited} ms${page.error.text ? `: ${page.error.text}` : ''}\n`);
      if (variant === 'good') {
        checkReportPage(page, golden, requests);
        check(events.length === 0, `the page logged errors: ${events.join(' | ')}`);
      } else {
        checkBrokenPage(variant, page);
        const thrown = events.filter((e) => e.startsWith('exception'));
        check(thrown.length === 0, `${variant} module: an exception escaped the page: ${thrown.join(' | ')}`);
      }
    }
  } catch (error) {
    failures.push(`${error.message}\nchromium said:\n${browser.log()}`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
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
