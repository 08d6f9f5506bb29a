// window.__VORDA__.os: the operating system's facts, known before the page runs.
(function () {
  'use strict';
  const vorda = window.__VORDA__;
  if (!vorda) return;
  const plugin = vorda.__plugin;
  // Filled in by the shell when it builds this bundle.
  const facts = Object.freeze(__VORDA_OS_FACTS__);
  const api = {
    platform: () => facts.platform,
    type: () => facts.type,
    family: () => facts.family,
    version: () => facts.version,
    arch: () => facts.arch,
    eol: () => facts.eol,
    exeExtension: () => facts.exeExtension,
    hostname: () => plugin('os', 'hostname'),
    locale: () => plugin('os', 'locale'),
  };
  Object.defineProperty(vorda, 'os', { value: Object.freeze(api), enumerable: true, configurable: false, writable: false });
})();
