// window.__VORDA__.process: ending or restarting the program.
(function () {
  'use strict';
  const vorda = window.__VORDA__;
  if (!vorda) return;
  const plugin = vorda.__plugin;
  const api = {
    exit: (code) => plugin('process', 'exit', { code: code === undefined ? 0 : code }),
    relaunch: () => plugin('process', 'restart'),
  };
  Object.defineProperty(vorda, 'process', { value: Object.freeze(api), enumerable: true, configurable: false, writable: false });
})();
