// window.__VORDA__.process: ending or restarting the program.
'use strict';
window.__VORDA__?.__bundle('process', 'process', (call) => ({
  exit: (code) => call('exit', { code: code === undefined ? 0 : code }),
  relaunch: () => call('restart'),
}));
