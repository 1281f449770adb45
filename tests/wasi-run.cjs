#!/usr/bin/env node
// Runs a WebAssembly module written for WASI preview 1 under node's own WASI
// (node:wasi): node tests/wasi-run.cjs MODULE [ARG...].
//
// The module gets this process's standard streams, MODULE's file name and the
// ARGs as its arguments, this environment, and no folders (it may open no
// file). Exits with the module's exit status; with 2, and a line on stderr,
// when the module cannot be read or started. node warns that WASI is
// experimental; that one warning is not passed on, so that what the module
// writes is all there is on stderr.
'use strict';

const emitWarning = process.emitWarning;
process.emitWarning = function (warning, ...rest) {
  const type = typeof rest[0] === 'string' ? rest[0] : rest[0] && rest[0].type;
  if (type === 'ExperimentalWarning' && /\bWASI\b/.test(String(warning))) {
    return;
  }
  emitWarning.call(process, warning, ...rest);
};

const fs = require('node:fs');
const path = require('node:path');
const { WASI } = require('node:wasi');

function fail(message) {
  process.stderr.write(`wasi-run: ${message}\n`);
  process.exit(2);
}

const [modulePath, ...args] = process.argv.slice(2);
if (modulePath === undefined) {
  fail('usage: node tests/wasi-run.cjs MODULE [ARG...]');
}

let wasmModule;
try {
  wasmModule = new WebAssembly.Module(fs.readFileSync(modulePath));
} catch (error) {
  fail(`cannot load ${modulePath}: ${error.message}`);
}

const wasi = new WASI({
  version: 'preview1',
  args: [path.basename(modulePath), ...args],
  env: process.env,
  returnOnExit: true,
});
let instance;
try {
  instance = new WebAssembly.Instance(wasmModule, wasi.getImportObject());
} catch (error) {
  fail(`cannot start ${modulePath}: ${error.message}`);
}
process.exitCode = wasi.start(instance);
