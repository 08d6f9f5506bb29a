#!/usr/bin/env node
// Holds one routing engine for the core. Requests arrive as JSON lines on standard input;
// answers leave as JSON lines on file descriptor 3, because the engine writes its own log
// lines to standard output and they must never be taken for an answer.
//
//   {"op":"init","config":{...}}                      -> {"ok":true}
//   {"op":"act","options":{"action":"route","request":{...}}}
//                                                      -> {"ok":true,"format":0,"body":"..."}
// Any failure answers {"ok":false,"error":"<the engine's text>"}. Requests are served one at a
// time, in order.
'use strict';

const fs = require('fs');
const path = require('path');
const readline = require('readline');

const ANSWERS_FD = 3;
const FORMAT_JSON = 0;

let valhalla = null;
let actor = null;

function answer(value) {
  // Synchronous, so that an answer is never left half-written when the process ends.
  const line = JSON.stringify(value) + '\n';
  let buffer = Buffer.from(line, 'utf8');
  while (buffer.length > 0) {
    const written = fs.writeSync(ANSWERS_FD, buffer);
    buffer = buffer.subarray(written);
  }
}

function messageOf(error) {
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// True when the tile folder or the tile extract hold at least one graph tile.
function hasTiles(config) {
  const mjolnir = (config && config.mjolnir) || {};
  if (typeof mjolnir.tile_extract === 'string' && mjolnir.tile_extract !== '') {
    try {
      if (fs.statSync(mjolnir.tile_extract).isFile()) return true;
    } catch (_) {
      // no extract: look at the folder
    }
  }
  if (typeof mjolnir.tile_dir !== 'string' || mjolnir.tile_dir === '') return false;
  const pending = [mjolnir.tile_dir];
  while (pending.length > 0) {
    const dir = pending.pop();
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch (_) {
      continue;
    }
    for (const entry of entries) {
      if (entry.isDirectory()) pending.push(path.join(dir, entry.name));
      else if (entry.name.endsWith('.gph') || entry.name.endsWith('.gph.gz')) return true;
    }
  }
  return false;
}

function init(config) {
  if (!hasTiles(config)) throw new Error('Failed to load tileset');
  if (valhalla === null) valhalla = require('@valhallajs/valhallajs');
  actor = new valhalla.Actor(JSON.stringify(config));
}

const ACTIONS = {
  route: (request) => actor.route(request),
};

async function act(options) {
  if (actor === null) throw new Error('No engine loaded');
  const run = options && ACTIONS[options.action];
  if (!run) throw new Error(`Unsupported action: ${options && options.action}`);
  const body = await run(JSON.stringify(options.request));
  return { ok: true, format: FORMAT_JSON, body };
}

async function serve(line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch (error) {
    return { ok: false, error: messageOf(error) };
  }
  try {
    if (message.op === 'init') {
      init(message.config);
      return { ok: true };
    }
    if (message.op === 'act') return await act(message.options);
    return { ok: false, error: `Unknown operation: ${message.op}` };
  } catch (error) {
    return { ok: false, error: messageOf(error) };
  }
}

const input = readline.createInterface({ input: process.stdin, terminal: false });
let queue = Promise.resolve();
input.on('line', (line) => {
  queue = queue.then(() => serve(line)).then(answer);
});
// The core closed our input: it is done with the engine.
input.on('close', () => queue.then(() => process.exit(0)));
