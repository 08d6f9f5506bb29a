// window.__VORDA__.clipboardManager: the clipboard (no such plugin is installed: calls are refused).
'use strict';
window.__VORDA__?.__bundle('clipboardManager', 'clipboard-manager', (call) => ({
  readText: () => call('read_text'),
  writeText: (text) => call('write_text', { text: String(text) }),
}));
