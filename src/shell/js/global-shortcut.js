// window.__VORDA__.globalShortcut: global shortcuts (no such plugin is installed: calls are refused).
'use strict';
window.__VORDA__?.__bundle('globalShortcut', 'global-shortcut', (call) => ({
  register: (shortcuts, handler) => call('register', { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts] }),
}));
