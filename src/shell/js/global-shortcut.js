// window.__VORDA__.globalShortcut: global shortcuts (no such plugin is installed: calls are refused).
(function () {
  'use strict';
  const vorda = window.__VORDA__;
  if (!vorda) return;
  const plugin = vorda.__plugin;
  const api = {
    register: (shortcuts, handler) => plugin('global-shortcut', 'register', { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts] }),
  };
  Object.defineProperty(vorda, 'globalShortcut', { value: Object.freeze(api), enumerable: true, configurable: false, writable: false });
})();
