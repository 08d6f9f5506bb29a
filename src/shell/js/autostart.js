// window.__VORDA__.autostart: start with the log-on.
'use strict';
window.__VORDA__?.__bundle('autostart', 'autostart', (call) => ({
  enable: () => call('enable'),
  disable: () => call('disable'),
  isEnabled: () => call('is_enabled'),
}));
