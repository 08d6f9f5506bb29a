// window.__VORDA__: the pages' way into the core. Injected by the shell at document start into
// every page of every window, as a user script (never inline, so the pages' policy hashes stay
// valid). Commands go as POST requests to ipc://localhost/<command>; events come back through
// __deliver, which the shell evaluates in every web view.
(function () {
  'use strict';
  if (window.__VORDA__) return;

  const IPC = 'ipc://localhost/';

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  async function invoke(cmd, args) {
    const raw = isBytes(args);
    const response = await fetch(IPC + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json' },
      body: raw ? args : JSON.stringify(args === undefined ? {} : args),
    });
    const text = await response.text();
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      value = text;
    }
    if (!response.ok) throw value;
    return value;
  }

  function plugin(name, op, args) {
    return invoke('plugin:' + name + '|' + op, args);
  }

  // Event listeners of this page, by event name.
  const listeners = new Map();
  let nextListenerId = 1;

  const event = {
    listen(name, callback) {
      const id = nextListenerId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, callback);
      return Promise.resolve(function unlisten() {
        const forName = listeners.get(name);
        if (forName) forName.delete(id);
      });
    },
    async once(name, callback) {
      const unlisten = await event.listen(name, (e) => {
        unlisten();
        callback(e);
      });
      return unlisten;
    },
    emit(name, payload) {
      return plugin('event', 'emit', { event: name, payload: payload === undefined ? null : payload });
    },
    __deliver(name, payload) {
      const forName = listeners.get(name);
      if (!forName) return;
      for (const [id, callback] of Array.from(forName)) {
        try {
          callback({ event: name, id, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  };

  const dialog = {
    message(message, options) {
      return plugin('dialog', 'message', Object.assign({ message: String(message) }, options || {}));
    },
    confirm(message, options) {
      return plugin('dialog', 'confirm', Object.assign({ message: String(message) }, options || {}));
    },
  };

  const vorda = {
    core: { invoke },
    event,
    shell: {
      open(url) {
        return plugin('shell', 'open', { url: String(url) });
      },
    },
    dialog,
    notification: {
      isPermissionGranted() {
        return Promise.resolve(true);
      },
      requestPermission() {
        return Promise.resolve('granted');
      },
      sendNotification(options) {
        const o = typeof options === 'string' ? { title: options } : options || {};
        return plugin('notification', 'notify', { title: String(o.title || ''), body: String(o.body || '') });
      },
    },
    os: {},
    process: {
      exit(code) {
        return plugin('process', 'exit', { code: code === undefined ? 0 : code });
      },
      relaunch() {
        return plugin('process', 'restart', {});
      },
    },
    store: {
      get(key, file) {
        return plugin('store', 'get', { key: String(key), file: file || 'store.json' });
      },
      set(key, value, file) {
        return plugin('store', 'set', { key: String(key), value: value === undefined ? null : value, file: file || 'store.json' });
      },
    },
    autostart: {
      isEnabled() {
        return plugin('autostart', 'is_enabled', {});
      },
      enable() {
        return plugin('autostart', 'enable', {});
      },
    },
  };
  Object.defineProperty(window, '__VORDA__', { value: vorda, enumerable: false, configurable: false, writable: false });

  // alert and confirm show native dialogs; confirm answers a promise of the user's choice.
  window.alert = function (message) {
    dialog.message(message === undefined ? '' : message);
  };
  window.confirm = function (message) {
    return dialog.confirm(message === undefined ? '' : message);
  };

  // Desktop notifications through the native service.
  class VordaNotification {
    constructor(title, options) {
      this.title = String(title);
      this.body = options && options.body ? String(options.body) : '';
      vorda.notification.sendNotification({ title: this.title, body: this.body });
    }
    static get permission() {
      return 'granted';
    }
    static requestPermission(callback) {
      if (typeof callback === 'function') callback('granted');
      return Promise.resolve('granted');
    }
    close() {}
  }
  window.Notification = VordaNotification;

  // Links meant for a new window open with the desktop's handler, not inside the web view.
  const EXTERNAL = /^(https?:|mailto:|tel:)/i;
  document.addEventListener(
    'click',
    function (e) {
      if (e.defaultPrevented || e.button !== 0) return;
      const link = e.target && e.target.closest ? e.target.closest('a') : null;
      if (!link || link.target !== '_blank' || !EXTERNAL.test(link.href)) return;
      e.preventDefault();
      vorda.shell.open(link.href);
    },
    true,
  );
})();
