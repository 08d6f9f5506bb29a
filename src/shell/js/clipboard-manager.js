// window.__VORDA__.clipboardManager: the clipboard (no such plugin is installed: calls are refused).
(function () {
  'use strict';
  const vorda = window.__VORDA__;
  if (!vorda) return;
  const plugin = vorda.__plugin;
  const api = {
    readText: () => plugin('clipboard-manager', 'read_text'),
    writeText: (text) => plugin('clipboard-manager', 'write_text', { text: String(text) }),
  };
  Object.defineProperty(vorda, 'clipboardManager', { value: Object.freeze(api), enumerable: true, configurable: false, writable: false });
})();
