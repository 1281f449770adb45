// Runs newton.wasm in this tab (through runWasi, wasi.js), then shows what it
// wrote to standard output: the rows as they are, in #report, and the two
// panels of tools/plot-report's picture, drawn as SVG in #plot: f and P on a
// logarithmic axis, and the relative deviation |P - f| / f below, its bottom
// edge a power of ten below the smallest non-zero deviation, where rows with
// P equal to f are marked. The report is read once, into rows; the table and
// the panels are drawn from those rows. Any failure is one line in #error;
// document.body's data-state says "running", then "done" or "failed".
'use strict';

(() => {
  const MODULE = 'newton.wasm';
  const SVG = 'http://www.w3.org/2000/svg';
  const MINUS = '\u2212';

  const page = {
    error: document.getElementById('error'),
    status: document.getElementById('status'),
    origin: document.getElementById('origin'),
    results: document.getElementById('results'),
    table: document.getElementById('report'),
    plot: document.getElementById('plot'),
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

  // The report's rows: each { text: [x, f, P] as printed, x, f, p } (numbers).
  // Throws an Error naming the line that is not a row of three numbers, with
  // x increasing and f and P positive and finite (for the logarithmic axes).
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

  // ---- The table -----------------------------------------------------------

  function fillTable(rows) {
    const body = document.createElement('tbody');
    for (const row of rows) {
      const tr = document.createElement('tr');
      for (const field of row.text) {
        const td = document.createElement('td');
        td.textContent = field;
        tr.append(td);
      }
      body.append(tr);
    }
    page.table.replaceChildren(body);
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
  // 8 of them.
  function linearTicks(low, high) {
    const span = high - low;
    const power = 10 ** Math.floor(Math.log10(span / 8));
    const step = [1, 2, 5, 10].map((m) => m * power).find((s) => span / s <= 8);
    const decimals = Math.max(0, -Math.floor(Math.log10(step)));
    const ticks = [];
    for (let k = Math.ceil(low / step); k * step <= high; k++) {
      const value = Number((k * step).toFixed(decimals));
      ticks.push({ value, label: minus(String(value)) });
    }
    return ticks;
  }

  // A power of ten's label: 10 with the exponent raised.
  function powerLabel(text, exponent) {
    text.append('10');
    const raised = element('tspan', { class: 'exponent', dy: '-0.55em' }, minus(String(exponent)));
    text.append(raised);
  }

  const COLOURS = { f: '#8b00c9', p: '#00875f', deviation: '#a0306e', exact: '#1a7f37' };
  // Each mark is a <use> of one of these shapes, drawn around (0, 0), at
  // its point's x and y.
  function marks() {
    const defs = element('defs');
    defs.append(
      element('circle', { id: 'mark-circle', r: 3.5 }),
      element('rect', { id: 'mark-square', x: -3.5, y: -3.5, width: 7, height: 7 }),
      element('path', { id: 'mark-triangle', d: 'M0 -9L8 5L-8 5Z' }),
    );
    return defs;
  }
  const mark = (shape, x, y, colour) =>
    element('use', { class: 'mark', href: `#mark-${shape}`, x, y, fill: colour });

  // One panel: box at { left, top, width, height }, x over [xLow, xHigh],
  // y logarithmic over the decades [yLow, yHigh] (exponents of ten).
  function panel(svg, name, box, xRange, yDecades, labels) {
    const group = element('g', { class: 'panel', 'data-panel': name });
    svg.append(group);
    const [xLow, xHigh] = xRange;
    const [yLow, yHigh] = yDecades;
    const px = (x) => round(box.left + ((x - xLow) / (xHigh - xLow)) * box.width);
    const py = (v) =>
      round(box.top + box.height - ((Math.log10(v) - yLow) / (yHigh - yLow)) * box.height);
    const bottom = box.top + box.height;
    const right = box.left + box.width;

    const grid = element('g', { class: 'grid' });
    const axes = element('g', { class: 'axes' });
    group.append(grid, axes);
    for (const tick of linearTicks(xLow, xHigh)) {
      const x = px(tick.value);
      grid.append(element('line', { x1: x, y1: box.top, x2: x, y2: bottom }));
      axes.append(element('line', { class: 'tick', x1: x, y1: bottom, x2: x, y2: bottom - 6 }));
      axes.append(element('text', { class: 'tick-x', x, y: bottom + 18 }, tick.label));
    }
    for (let e = yLow; e <= yHigh; e++) {
      const y = py(10 ** e);
      grid.append(element('line', { x1: box.left, y1: y, x2: right, y2: y }));
      axes.append(element('line', { class: 'tick', x1: box.left, y1: y, x2: box.left + 6, y2: y }));
      const label = element('text', { class: 'tick-y', x: box.left - 8, y: y + 4 });
      powerLabel(label, e);
      axes.append(label);
    }
    axes.append(
      element('rect', { class: 'frame', x: box.left, y: box.top, width: box.width, height: box.height }),
    );
    axes.append(element('text', { class: 'label-x', x: box.left + box.width / 2, y: bottom + 40 }, 'x'));
    const middle = box.top + box.height / 2;
    axes.append(
      element(
        'text',
        { class: 'label-y', x: box.left - 52, y: middle, transform: `rotate(-90 ${box.left - 52} ${middle})` },
        labels.y,
      ),
    );
    return { group, px, py, bottom };
  }

  // A series: a line through each run of points that are not null, and a mark
  // at each of them.
  function series(axes, name, points, colour, shape) {
    const group = element('g', { class: 'series', 'data-series': name });
    let run = [];
    const lines = [];
    for (const point of [...points, null]) {
      if (point !== null) {
        run.push(point);
      } else if (run.length > 0) {
        lines.push(run);
        run = [];
      }
    }
    for (const line of lines.filter((l) => l.length > 1)) {
      group.append(
        element('polyline', {
          points: line.map(([x, y]) => `${x},${y}`).join(' '),
          fill: 'none',
          stroke: colour,
          'stroke-width': 2,
        }),
      );
    }
    for (const [x, y] of points.filter((p) => p !== null)) {
      group.append(mark(shape, x, y, colour));
    }
    axes.group.append(group);
  }

  // A legend at the panel's top left or top right: [text, colour, mark, line].
  function legend(axes, box, side, entries) {
    const group = element('g', { class: 'legend' });
    const width = Math.max(...entries.map(([text]) => text.length)) * 7.4 + 70;
    const left = side === 'left' ? box.left + 10 : box.left + box.width - 10 - width;
    const top = box.top + 10;
    group.append(
      element('rect', { class: 'legend-box', x: round(left), y: top, width: round(width), height: entries.length * 20 + 8 }),
    );
    entries.forEach(([text, colour, shape, line], index) => {
      const y = top + 14 + index * 20;
      const sample = round(left + 10);
      if (line) {
        group.append(element('line', { x1: sample, y1: y, x2: sample + 36, y2: y, stroke: colour, 'stroke-width': 2 }));
      }
      group.append(mark(shape, sample + 18, y, colour));
      group.append(element('text', { x: sample + 48, y: y + 4 }, text));
    });
    axes.group.append(group);
  }

  function drawPlot(rows) {
    const svg = page.plot;
    svg.replaceChildren(marks());
    const first = rows[0].x;
    const last = rows[rows.length - 1].x;
    const margin = (last - first) / 60;
    const xRange = [first - margin, last + margin];
    const values = rows.flatMap((row) => [row.f, row.p]);
    const valueLow = Math.floor(Math.log10(Math.min(...values)));
    let valueHigh = Math.ceil(Math.log10(Math.max(...values)));
    if (valueHigh === valueLow) valueHigh++;
    const deviations = rows.map((row) => Math.abs(row.p - row.f) / row.f);
    const nonZero = deviations.filter((d) => d > 0);
    const smallest = nonZero.length > 0 ? Math.min(...nonZero) : 1;
    const floor = Math.floor(Math.log10(smallest)) - 1;
    let deviationHigh = nonZero.length > 0 ? Math.ceil(Math.log10(Math.max(...nonZero))) : floor + 1;
    if (deviationHigh <= floor) deviationHigh = floor + 1;

    const title = element('text', { class: 'title', x: 450, y: 24 });
    title.append('f(x) = e');
    title.append(element('tspan', { class: 'exponent', dy: '-0.55em' }, `2x\u00b3 + 3x\u00b2 ${MINUS} 5`));
    title.append(element('tspan', { dy: '0.55em' }, ' and its degree-9 Newton interpolant P(x)'));
    svg.append(title);

    const top = { left: 90, top: 48, width: 790, height: 300 };
    const upper = panel(svg, 'values', top, xRange, [valueLow, valueHigh], { y: 'value' });
    series(upper, 'f', rows.map((row) => [upper.px(row.x), upper.py(row.f)]), COLOURS.f, 'circle');
    series(upper, 'P', rows.map((row) => [upper.px(row.x), upper.py(row.p)]), COLOURS.p, 'square');
    legend(upper, top, 'left', [
      ['f(x)', COLOURS.f, 'circle', true],
      ['P(x)', COLOURS.p, 'square', true],
    ]);

    const bottom = { left: 90, top: 440, width: 790, height: 300 };
    const lower = panel(svg, 'deviation', bottom, xRange, [floor, deviationHigh], {
      y: `|P(x) ${MINUS} f(x)| / f(x)`,
    });
    series(
      lower,
      'deviation',
      rows.map((row, i) => (deviations[i] > 0 ? [lower.px(row.x), lower.py(deviations[i])] : null)),
      COLOURS.deviation,
      'circle',
    );
    const exact = rows.filter((row, i) => deviations[i] === 0);
    series(lower, 'exact', exact.map((row) => [lower.px(row.x), lower.bottom]), COLOURS.exact, 'triangle');
    for (const row of exact) {
      lower.group.append(
        element('text', { class: 'exact-label', x: lower.px(row.x) - 14, y: lower.bottom - 14 }, 'exact'),
      );
    }
    legend(lower, bottom, 'right', [
      ['relative deviation', COLOURS.deviation, 'circle', true],
      ['P = f exactly (drawn on the axis)', COLOURS.exact, 'triangle', false],
    ]);
  }

  // ---- Running -------------------------------------------------------------

  async function run() {
    document.body.dataset.state = 'running';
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
          'serve its folder, e.g. python3 -m http.server -d build/wasm/web, and open http://localhost:8000/.',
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
    fillTable(rows);
    drawPlot(rows);
    page.origin.textContent =
      `Every number here was computed just now, in this tab, by the program itself: ` +
      `${MODULE} (${bytes.byteLength.toLocaleString('en')} bytes) ran ` +
      `${took < 1 ? 'in under a millisecond' : `in ${Math.round(took)} ms`} ` +
      `under this page's own WASI layer; nothing was computed in advance or on a server.`;
    page.status.hidden = true;
    page.results.hidden = false;
    document.body.dataset.state = 'done';
  }

  run().catch((error) => fail(`The page failed: ${said(error)}.`));
})();
