// window.__VORDA__.autostart: start with the log-on.
(function () {
  'use strict';
  const vorda = window.__VORDA__;
  if (!vorda) return;
  const plugin = vorda.__plugin;
  const api = {
    enable: () => plugin('autostart', 'enable'),
    disable: () => plugin('autostart', 'disable'),
    isEnabled: () => plugin('autostart', 'is_enabled'),
  };
  Object.defineProperty(vorda, 'autostart', { value: Object.freeze(api), enumerable: true, configurable: false, writable: false });
})();
