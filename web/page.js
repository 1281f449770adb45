// Runs newton.wasm in this tab (through runWasi, wasi.js), shows the report it
// wrote to standard output in #report, and then asks the module itself for
// everything else the page shows: the nodes and their tabulated values, the
// table of divided differences, and f, P and each level of the Newton form at
// the x's the panels and the field need, each number written by the module's
// own printf. This script computes positions on the screen and nothing else:
// no interpolation, no exponential, no rounding of a number it shows.
// Any failure is one line in #error; document.body's data-state says
// "running", then "done" or "failed"; performance mark "newton-drawn" is
// when everything was first drawn.
'use strict';

(() => {
  const MODULE = 'newton.wasm';
  const SVG = 'http://www.w3.org/2000/svg';
  const MINUS = '\u2212';
  const CURVE_POINTS = 601; // samples over the nodes' range, nodes and rows besides

  const byId = (id) => document.getElementById(id);
  const page = {
    error: byId('error'),
    status: byId('status'),
    origin: byId('origin'),
    results: byId('results'),
    report: byId('report'),
    plot: byId('plot'),
    field: byId('x-field'),
    message: byId('x-message'),
    where: byId('x-where'),
    values: byId('x-values'),
    levels: byId('levels'),
    nodes: byId('nodes'),
    triangle: byId('triangle'),
    form: byId('newton-form'),
  };

  function fail(message) {
    page.status.hidden = true;
    page.results.hidden = true;
    page.error.textContent = message;
    page.error.hidden = false;
    document.body.dataset.state = 'failed';
  }

  // An exception's text, as the browser words it.
  function said(error) {
    return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  }

  // ---- Reading -------------------------------------------------------------

  const NUMBER = /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/;

  // The report's rows: each { text: [x, f, P] as printed, x, f, p } (numbers,
  // for the checks here). Throws an Error naming the line that is not a row
  // of three numbers, with x increasing and f and P positive and finite.
  function readReport(text) {
    if (!text.endsWith('\n')) {
      throw new Error('it does not end with a line end');
    }
    const rows = text
      .slice(0, -1)
      .split('\n')
      .map((line, index) => {
        const where = `line ${index + 1}`;
        const fields = line.split('\t');
        if (fields.length !== 3 || !fields.every((field) => NUMBER.test(field))) {
          throw new Error(`${where} is not three numbers separated by tabs`);
        }
        const [x, f, p] = fields.map(Number);
        if (![x, f, p].every(Number.isFinite) || f <= 0 || p <= 0) {
          throw new Error(`${where}: f and P are not positive and finite`);
        }
        return { text: fields, x, f, p };
      });
    if (rows.length < 2) {
      throw new Error('it has fewer than two rows');
    }
    rows.forEach((row, index) => {
      if (index > 0 && row.x <= rows[index - 1].x) {
        throw new Error(`line ${index + 1}: x is not greater than on the line before`);
      }
    });
    return rows;
  }

  // ---- The module's own numbers ----------------------------------------------

  const EXPORTS = [
    'newton_node_count',
    'newton_nodes',
    'newton_values',
    'newton_table',
    'newton_at',
    'newton_f',
    'newton_deviation',
    'newton_sweep_x',
    'newton_sample_x',
    'newton_text',
    'newton_text_size',
    'newton_format',
    'newton_read',
  ];

  // The program's functions, over the module's exports (see
  // app/page_exports.cpp). Throws when one is missing.
  function program(exports) {
    const missing = EXPORTS.filter((name) => typeof exports[name] !== 'function');
    if (missing.length > 0) {
      throw new Error(`it does not export ${missing.join(', ')}`);
    }
    const memory = exports.memory;
    const n = exports.newton_node_count();
    const floats = (address, count) => Array.from(new Float32Array(memory.buffer, address, count));
    const table = floats(exports.newton_table(), n * n);
    const text = exports.newton_text();
    const textSize = exports.newton_text_size();
    const decoder = new TextDecoder();
    const encoder = new TextEncoder();
    return {
      n,
      textSize,
      nodes: floats(exports.newton_nodes(), n),
      values: floats(exports.newton_values(), n),
      // The divided difference of order i over the nodes j .. j + i.
      entry: (i, j) => table[i * n + j],
      at: (x, level) => exports.newton_at(x, level),
      f: (x) => exports.newton_f(x),
      deviation: (x) => exports.newton_deviation(x),
      sweepX: (k) => exports.newton_sweep_x(k),
      sampleX: (k, count) => exports.newton_sample_x(k, count),
      // v as the program prints it, "%.*g".
      format(v, digits = 6) {
        const length = exports.newton_format(v, digits);
        return decoder.decode(new Uint8Array(memory.buffer, text, length));
      },
      // The float the program's strtof reads from text; NaN when it is not
      // a finite float.
      read(s) {
        const bytes = encoder.encode(s);
        if (bytes.length >= textSize) {
          return NaN;
        }
        new Uint8Array(memory.buffer, text, bytes.length).set(bytes);
        return exports.newton_read(bytes.length);
      },
    };
  }

  // Everything the page draws, asked of the module once: the nodes, the
  // report's rows at the x's the report reached, and the curves.
  function gather(newton, rows) {
    const point = (x) => ({ x, f: newton.f(x), p: newton.at(x, 0), d: newton.deviation(x) });
    const sweep = rows.map((row, k) => newton.sweepX(k));
    if (sweep.some(Number.isNaN) || !Number.isNaN(newton.sweepX(rows.length))) {
      throw new Error(`its report has ${rows.length} rows, and its sweep has not as many`);
    }
    const nodes = newton.nodes.map((x, k) => ({ ...point(x), value: newton.values[k], k }));
    const xs = new Set([...newton.nodes, ...sweep]);
    for (let k = 0; k < CURVE_POINTS; k++) {
      xs.add(newton.sampleX(k, CURVE_POINTS));
    }
    const curve = [...xs].sort((a, b) => a - b).map(point);
    return { nodes, rows: sweep.map((x, k) => ({ ...point(x), row: rows[k] })), curve };
  }

  // ---- Tables ---------------------------------------------------------------

  function cell(tag, text, attributes) {
    const node = document.createElement(tag);
    node.textContent = text;
    for (const [key, value] of Object.entries(attributes || {})) {
      node.setAttribute(key, value);
    }
    return node;
  }
  const tableRow = (cells) => {
    const tr = document.createElement('tr');
    tr.append(...cells);
    return tr;
  };

  function fillReport(rows) {
    page.report.tBodies[0].replaceChildren(
      ...rows.map((row) => tableRow(row.text.map((field) => cell('td', field)))),
    );
  }

  function fillNodes(newton, data) {
    page.nodes.tBodies[0].replaceChildren(
      ...data.nodes.map((node) =>
        tableRow([
          cell('th', String(node.k), { scope: 'row' }),
          cell('td', newton.format(node.x)),
          cell('td', newton.format(node.value)),
          cell('td', newton.format(node.f)),
          cell('td', newton.format(node.p)),
        ]),
      ),
    );
  }

  // Row k holds the node x_k and, for each order i <= k, the difference
  // over x_{k-i} .. x_k, which the program keeps as _y[i][k - i].
  function fillTriangle(newton) {
    const { n } = newton;
    const head = [cell('th', 'k', { scope: 'col' }), cell('th', 'xₖ', { scope: 'col' })];
    for (let i = 0; i < n; i++) {
      head.push(cell('th', `order ${i}`, { scope: 'col' }));
    }
    page.triangle.tHead.replaceChildren(tableRow(head));
    const body = [];
    for (let k = 0; k < n; k++) {
      const cells = [cell('th', String(k), { scope: 'row' }), cell('td', newton.format(newton.nodes[k]))];
      for (let i = 0; i < n; i++) {
        if (i > k) {
          cells.push(cell('td', ''));
        } else {
          const td = cell('td', newton.format(newton.entry(i, k - i)), { 'data-order': i, 'data-node': k - i });
          if (i === k) {
            td.className = 'coefficient';
            td.title = `a${i}, P's coefficient of order ${i}`;
          }
          cells.push(td);
        }
      }
      body.push(tableRow(cells));
    }
    page.triangle.tBodies[0].replaceChildren(...body);
  }

  // "x − x_k" as text, with the node's sign folded in.
  function factor(newton, k) {
    const node = newton.format(newton.nodes[k]);
    return node.startsWith('-') ? `(x + ${node.slice(1)})` : `(x ${MINUS} ${node})`;
  }

  // P(x) = a0 + a1(x - x0) + ... + a9(x - x0)...(x - x8), with the numbers.
  function fillNewtonForm(newton) {
    const terms = [];
    for (let i = 0; i < newton.n; i++) {
      const a = newton.format(newton.entry(i, 0));
      const factors = [];
      for (let k = 0; k < i; k++) {
        factors.push(factor(newton, k));
      }
      const sign = a.startsWith('-') ? MINUS : '+';
      const magnitude = a.replace(/^-/, '');
      const term = document.createElement('span');
      term.className = 'term';
      term.append(cell('span', magnitude, { class: 'coefficient' }), ...factors.map((f) => cell('span', f)));
      terms.push(i === 0 ? [a.startsWith('-') ? MINUS : '', term] : [` ${sign} `, term]);
    }
    page.form.replaceChildren('P(x) = ', ...terms.flat());
  }

  // ---- The panels ----------------------------------------------------------

  function element(name, attributes, text) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes || {})) {
      node.setAttribute(key, String(value));
    }
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  const round = (v) => Math.round(v * 100) / 100;
  const minus = (text) => text.replace('-', MINUS);

  // Ticks on a linear axis: steps of 1, 2 or 5 times a power of ten, at most
  // `most` of them.
  function linearTicks(low, high, most) {
    const span = high - low;
    const power = 10 ** Math.floor(Math.log10(span / most));
    const step = [1, 2, 5, 10].map((m) => m * power).find((s) => span / s <= most);
    const decimals = Math.max(0, -Math.floor(Math.log10(step)));
    const ticks = [];
    for (let k = Math.ceil(low / step); k * step <= high; k++) {
      const value = Number((k * step).toFixed(decimals));
      ticks.push({ value, label: minus(String(value)) });
    }
    return ticks;
  }

  // One panel: box { left, top, width, height }, x linear over xRange, y
  // logarithmic over the decades [low, high]; values at or below 10^low sit
  // on the bottom edge.
  function panel(svg, name, box, xRange, decades, yLabel, ticksAtMost) {
    const group = element('g', { class: 'panel', 'data-panel': name });
    svg.append(group);
    const [xLow, xHigh] = xRange;
    const [low, high] = decades;
    const bottom = box.top + box.height;
    const px = (x) => round(box.left + ((x - xLow) / (xHigh - xLow)) * box.width);
    const py = (v) =>
      v <= 10 ** low ? bottom : round(bottom - ((Math.log10(v) - low) / (high - low)) * box.height);
    const right = box.left + box.width;
    const grid = element('g', { class: 'grid' });
    const axes = element('g', { class: 'axes' });
    group.append(grid, axes);
    for (const tick of linearTicks(xLow, xHigh, ticksAtMost)) {
      const x = px(tick.value);
      grid.append(element('line', { x1: x, y1: box.top, x2: x, y2: bottom }));
      axes.append(element('line', { class: 'tick', x1: x, y1: bottom, x2: x, y2: bottom - 6 }));
      axes.append(element('text', { class: 'tick-x', x, y: bottom + 17 }, tick.label));
    }
    const every = Math.max(1, Math.ceil((high - low) / Math.max(2, Math.floor(box.height / 28))));
    for (let e = low; e <= high; e++) {
      const y = round(bottom - ((e - low) / (high - low)) * box.height);
      grid.append(element('line', { x1: box.left, y1: y, x2: right, y2: y }));
      if ((e - low) % every !== 0) continue;
      axes.append(element('line', { class: 'tick', x1: box.left, y1: y, x2: box.left + 6, y2: y }));
      const label = element('text', { class: 'tick-y', x: box.left - 6, y: y + 4 });
      label.append('10', element('tspan', { class: 'exponent', dy: '-0.5em' }, minus(String(e))));
      axes.append(label);
    }
    axes.append(element('rect', { class: 'frame', x: box.left, y: box.top, width: box.width, height: box.height }));
    axes.append(element('text', { class: 'label-x', x: right, y: bottom + 32 }, 'x'));
    axes.append(element('text', { class: 'label-y', x: box.left + 8, y: box.top + 16 }, yLabel));
    return { group, box, px, py, bottom, xRange };
  }

  // A curve through points [x, y] (null breaks it), in one path.
  function curve(axes, name, points) {
    let d = '';
    let pen = 'M';
    for (const point of points) {
      if (point === null) {
        pen = 'M';
      } else {
        d += `${pen}${point[0]} ${point[1]}`;
        pen = 'L';
      }
    }
    const path = element('path', { class: `curve line-${name}`, 'data-series': name, d });
    axes.group.append(path);
  }

  // Marks of one kind, each a shape around its point, with its point in
  // data-x and data-y.
  function marks(axes, name, points, shape) {
    const group = element('g', { class: `marks mark-${name}`, 'data-marks': name });
    for (const [x, y] of points) {
      const attributes = { 'data-x': x, 'data-y': y };
      if (shape === 'diamond') {
        group.append(element('path', { ...attributes, d: `M${x} ${y - 6}L${x + 6} ${y}L${x} ${y + 6}L${x - 6} ${y}Z` }));
      } else {
        group.append(element('circle', { ...attributes, cx: x, cy: y, r: 3.5 }));
      }
    }
    axes.group.append(group);
  }

  const positive = (v) => v > 0 && Number.isFinite(v);

  // The smallest and largest decade that hold the positive values.
  function decades(values) {
    const shown = values.filter(positive);
    const low = Math.floor(Math.log10(Math.min(...shown)));
    const high = Math.max(low + 1, Math.ceil(Math.log10(Math.max(...shown))));
    return [low, high];
  }

  const drawn = { upper: null, lower: null, width: 0 };

  function drawPlot(newton, data) {
    const svg = page.plot;
    const width = Math.max(280, Math.round(svg.parentElement.clientWidth));
    const narrow = width < 560;
    const panelHeight = Math.round(Math.min(320, Math.max(210, width * 0.42)));
    const left = narrow ? 52 : 64;
    const box = (top) => ({ left, top, width: width - left - 12, height: panelHeight });
    const height = 2 * panelHeight + 110;
    svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
    svg.setAttribute('width', width);
    svg.setAttribute('height', height);
    const title = element('title', { id: 'plot-title' }, 'f(x) and its degree-9 Newton interpolant P(x), and their relative deviation');
    const desc = element(
      'desc',
      { id: 'plot-desc' },
      'Upper panel: f and P from x = −2.11 to 1 on a logarithmic axis, the ten nodes marked at their ' +
        'tabulated values and the report\u2019s 26 rows marked. P is about 70 times too large at x = −2, ' +
        'within about 20% of f from x = −1.3 to −0.1, and exact at x = 1. Lower panel: |P − f| / f, ' +
        'which dips at every node to the rounding of the tabulated value and is 0 at x = 1.',
    );
    // Its own background: where the browser darkens the page by itself, it
    // leaves the picture's colours alone, and they stay on this.
    svg.replaceChildren(title, desc, element('rect', { class: 'background', width, height }));

    const first = newton.nodes[0];
    const last = newton.nodes[newton.n - 1];
    const margin = (last - first) / 50;
    const xRange = [first - margin, last + margin];
    const ticks = narrow ? 5 : 8;

    const upper = panel(svg, 'values', box(10), xRange, decades(data.curve.flatMap((c) => [c.f, c.p])), 'f, P', ticks);
    const nodeLines = (axes) => {
      const group = element('g', { class: 'node-lines' });
      for (const node of data.nodes) {
        const x = axes.px(node.x);
        group.append(element('line', { x1: x, y1: axes.box.top, x2: x, y2: axes.bottom }));
      }
      axes.group.append(group);
    };
    nodeLines(upper);
    const on = (axes, key) => (c) => (positive(c[key]) ? [axes.px(c.x), axes.py(c[key])] : null);
    curve(upper, 'f', data.curve.map(on(upper, 'f')));
    curve(upper, 'p', data.curve.map(on(upper, 'p')));
    marks(upper, 'row-f', data.rows.map(on(upper, 'f')).filter(Boolean), 'circle');
    marks(upper, 'row-p', data.rows.map(on(upper, 'p')).filter(Boolean), 'circle');
    marks(upper, 'node', data.nodes.map(on(upper, 'value')).filter(Boolean), 'diamond');

    // The bottom edge: a decade below the smallest deviation but 0 at a
    // node or a row.
    const [floorLow, high] = decades([...data.nodes, ...data.rows].map((c) => c.d));
    const [, curveHigh] = decades(data.curve.map((c) => c.d));
    const lower = panel(
      svg,
      'deviation',
      box(panelHeight + 62),
      xRange,
      [floorLow - 1, Math.max(high, curveHigh)],
      '|P − f| / f',
      ticks,
    );
    nodeLines(lower);
    const dev = (c) => (c.d >= 0 && Number.isFinite(c.d) ? [lower.px(c.x), lower.py(c.d)] : null);
    curve(lower, 'deviation', data.curve.map(dev));
    marks(lower, 'row-deviation', data.rows.map(dev).filter(Boolean), 'circle');
    marks(lower, 'node', data.nodes.map(dev).filter(Boolean), 'diamond');

    const cursor = element('g', { class: 'cursor', visibility: 'hidden' });
    cursor.append(
      element('line', { class: 'cursor-upper', y1: upper.box.top, y2: upper.bottom }),
      element('line', { class: 'cursor-lower', y1: lower.box.top, y2: lower.bottom }),
    );
    svg.append(cursor);
    Object.assign(drawn, { upper, lower, width, cursor });
  }

  // The evaluated x's place on the panels, when it is in their range.
  function showCursor(x) {
    const { upper, cursor } = drawn;
    if (!cursor) return;
    const inside = x >= upper.xRange[0] && x <= upper.xRange[1];
    cursor.setAttribute('visibility', inside ? 'visible' : 'hidden');
    if (inside) {
      for (const line of cursor.children) {
        line.setAttribute('x1', upper.px(x));
        line.setAttribute('x2', upper.px(x));
      }
    }
  }

  // ---- Any x ---------------------------------------------------------------

  // Reads the field and shows f(x), P(x) and each level there, all from the
  // module; text that is not a number changes nothing but the message.
  function evaluate(newton, rows, data) {
    const typed = page.field.value.trim().replace(/\u2212/g, '-');
    const x0 = NUMBER.test(typed) ? newton.read(typed) : NaN;
    if (Number.isNaN(x0)) {
      const shown = `“${page.field.value}”`;
      if (!NUMBER.test(typed)) {
        page.message.textContent = `${shown} is not a number: type one such as −1.16, 0.5 or 2e-1.`;
      } else if (typed.length >= newton.textSize) {
        page.message.textContent = `${shown} is longer than the program reads: ${newton.textSize - 1} characters at most.`;
      } else {
        page.message.textContent = `${shown} is beyond the floats the program computes with: type a number from −3.4e38 to 3.4e38.`;
      }
      page.message.hidden = false;
      page.field.setAttribute('aria-invalid', 'true');
      return;
    }
    page.message.hidden = true;
    page.message.textContent = '';
    page.field.removeAttribute('aria-invalid');

    // A row's x as the report prints it names that row's x, which the sweep
    // reached by adding 0.12 in float, and is not always the float nearest.
    const k = rows.findIndex((row) => newton.read(row.text[0]) === x0);
    const x = k >= 0 ? data.rows[k].x : x0;
    const { n, nodes } = newton;
    const outside = x < nodes[0] || x > nodes[n - 1];
    const where = [`x = ${newton.format(x, 9)}`];
    if (k >= 0) {
      where.push(
        `: the report's row ${k + 1}, whose x the sweep reached by adding 0.12 in float` +
          (x === x0 ? '' : ` (the float nearest ${rows[k].text[0]} is ${newton.format(x0, 9)}, where P is ${newton.format(newton.at(x0, 0))})`),
      );
    }
    page.where.replaceChildren(...where);
    if (outside) {
      page.where.append(
        cell('strong', ` Extrapolation: outside the nodes' range, ${newton.format(nodes[0])} to ${newton.format(nodes[n - 1])}.`, {
          class: 'extrapolation',
        }),
      );
    }
    page.values.replaceChildren(
      'f(x) = ',
      cell('span', newton.format(newton.f(x)), { 'data-value': 'f' }),
      ', P(x) = ',
      cell('span', newton.format(newton.at(x, 0)), { 'data-value': 'p' }),
      ', |P − f| / f = ',
      cell('span', newton.format(newton.deviation(x), 3), { 'data-value': 'deviation' }),
    );
    const body = [];
    for (let level = n - 1; level >= 0; level--) {
      const a = `a${level}`;
      body.push(
        tableRow([
          cell('th', String(level), { scope: 'row' }),
          cell('td', level === n - 1 ? a : `${a} + ${factor(newton, level)} · Newton(x, ${level + 1})`),
          cell('td', newton.format(newton.at(x, level)), { 'data-level': level }),
        ]),
      );
    }
    page.levels.tBodies[0].replaceChildren(...body);
    page.levels.dataset.x = String(x);
    showCursor(x);
  }

  // The panels' x under the pointer, as text for the field (to the
  // thousandth: about a pixel).
  function pointerX(event) {
    const { upper } = drawn;
    if (!upper) return null;
    const bounds = page.plot.getBoundingClientRect();
    const scale = drawn.width / bounds.width;
    const u = (event.clientX - bounds.left) * scale;
    const [xLow, xHigh] = upper.xRange;
    const x = xLow + ((u - upper.box.left) / upper.box.width) * (xHigh - xLow);
    return x >= xLow && x <= xHigh ? x.toFixed(3) : null;
  }

  // ---- Running -------------------------------------------------------------

  async function run() {
    document.body.dataset.state = 'running';
    page.status.hidden = false;
    page.error.hidden = true;
    if (typeof WebAssembly !== 'object' || typeof BigInt !== 'function' || typeof fetch !== 'function') {
      fail('This browser cannot run the program: it has no WebAssembly, BigInt or fetch. Any browser from 2021 on has them.');
      return;
    }
    let bytes;
    try {
      const response = await fetch(MODULE);
      if (!response.ok) {
        fail(`Cannot load ${MODULE}: the server answered ${response.status} ${response.statusText}.`);
        return;
      }
      bytes = await response.arrayBuffer();
    } catch (error) {
      fail(
        `Cannot load ${MODULE} (${said(error)}). A page opened as a file cannot fetch it: ` +
          'serve its folder, e.g. python3 -m http.server --bind 127.0.0.1 -d build/wasm/web, and open http://127.0.0.1:8000/.',
      );
      return;
    }
    let module;
    try {
      module = await WebAssembly.compile(bytes);
    } catch (error) {
      fail(`${MODULE} is not a WebAssembly module this browser can run (${said(error)}).`);
      return;
    }
    const started = performance.now();
    let result;
    try {
      result = await runWasi(module);
    } catch (error) {
      fail(`Cannot run ${MODULE}: ${said(error)}.`);
      return;
    }
    const took = performance.now() - started;
    const decoder = new TextDecoder('utf-8', { fatal: true });
    let rows;
    try {
      if (result.status !== 0) {
        const stderr = new TextDecoder().decode(result.stderr).trim();
        throw new Error(`it ended with status ${result.status}${stderr ? `: ${stderr}` : ''}`);
      }
      rows = readReport(decoder.decode(result.stdout));
    } catch (error) {
      fail(`${MODULE} ran, but did not write the report: ${error.message}.`);
      return;
    }
    let newton;
    let data;
    try {
      newton = program(result.exports);
      data = gather(newton, rows);
    } catch (error) {
      fail(`${MODULE} wrote the report, but cannot give the page its numbers: ${error.message}.`);
      return;
    }
    page.results.hidden = false;
    page.status.hidden = true;
    fillReport(rows);
    fillNodes(newton, data);
    fillTriangle(newton);
    fillNewtonForm(newton);
    drawPlot(newton, data);
    evaluate(newton, rows, data);
    page.origin.textContent =
      `Every number here was computed just now, in this tab, by the program itself: ` +
      `${MODULE} (${bytes.byteLength.toLocaleString('en')} bytes) wrote its report ` +
      `${took < 1 ? 'in under a millisecond' : `in ${Math.round(took)} ms`} ` +
      `under this page's own WASI layer, then gave the nodes, the divided differences and ` +
      `${data.curve.length} points of f and P; nothing was computed in advance or on a server.`;

    page.field.addEventListener('input', () => evaluate(newton, rows, data));
    page.plot.addEventListener('pointermove', (event) => {
      const text = pointerX(event);
      if (text !== null) {
        page.field.value = text;
        evaluate(newton, rows, data);
      }
    });
    // Drawn at the width it is shown at, so that its text keeps its size.
    let pending = false;
    new ResizeObserver(() => {
      if (pending || Math.round(page.plot.parentElement.clientWidth) === drawn.width) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        drawPlot(newton, data);
        showCursor(Number(page.levels.dataset.x));
      });
    }).observe(page.plot.parentElement);
    performance.mark('newton-drawn');
    document.body.dataset.state = 'done';
  }

  run().catch((error) => fail(`The page failed: ${said(error)}.`));
})();
