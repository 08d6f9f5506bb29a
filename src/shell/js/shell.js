// window.__VORDA__.shell: links opened with the desktop's handlers.
'use strict';
window.__VORDA__?.__bundle('shell', 'shell', (call) => {
  const api = {
    open: (path) => call('open', { path: String(path) }),
  };

  // Links meant for a new window open with the desktop's handler, not inside the web view.
  const EXTERNAL = /^(https?:|mailto:|tel:)/i;
  document.addEventListener(
    'click',
    function (e) {
      if (e.defaultPrevented || e.button !== 0) return;
      const link = e.target && e.target.closest ? e.target.closest('a') : null;
      if (!link || link.target !== '_blank' || !EXTERNAL.test(link.href)) return;
      e.preventDefault();
      api.open(link.href).catch((err) => console.error(err));
    },
    true,
  );
  return api;
});
