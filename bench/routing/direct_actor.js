#!/usr/bin/env node
// Baseline: the engine package's Actor called straight from one Node process.
// Usage: direct_actor.js PACKAGE_DIR CONFIG_FILE REQUEST_FILE WARM_UP COUNT
// Prints the latency of each route in nanoseconds, one per line, then "rss <bytes>": the
// process's resident memory with the engine loaded and warm.
'use strict';
const fs = require('fs');
const [packageDir, configFile, requestFile, warmUp, count] = process.argv.slice(2);
const { Actor } = require(packageDir);

(async () => {
  const actor = new Actor(fs.readFileSync(configFile, 'utf8'));
  const request = fs.readFileSync(requestFile, 'utf8');
  for (let i = 0; i < Number(warmUp); i++) await actor.route(request);
  const lines = [];
  for (let i = 0; i < Number(count); i++) {
    const start = process.hrtime.bigint();
    await actor.route(request);
    lines.push(String(process.hrtime.bigint() - start));
  }
  lines.push(`rss ${process.memoryUsage().rss}`);
  fs.writeSync(3, lines.join('\n') + '\n');
})();
