// window.__VORDA__.os: the operating system's facts, known before the page runs.
'use strict';
window.__VORDA__?.__bundle('os', 'os', (call) => {
  // Filled in by the shell when it builds this bundle.
  const facts = Object.freeze(__VORDA_OS_FACTS__);
  return {
    platform: () => facts.platform,
    type: () => facts.type,
    family: () => facts.family,
    version: () => facts.version,
    arch: () => facts.arch,
    eol: () => facts.eol,
    exeExtension: () => facts.exeExtension,
    hostname: () => call('hostname'),
    locale: () => call('locale'),
  };
});
