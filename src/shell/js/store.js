// window.__VORDA__.store: key-value store files, opened by name.
(function () {
  'use strict';
  const vorda = window.__VORDA__;
  if (!vorda) return;
  const plugin = vorda.__plugin;
  class Store extends vorda.__Resource {
    static async load(path, options) {
      return new Store(await plugin('store', 'load', { path: String(path), options: options || null }));
    }
    static async get(path) {
      const rid = await plugin('store', 'get_store', { path: String(path) });
      return rid === null ? null : new Store(rid);
    }
    async get(key) {
      const [value, exists] = await plugin('store', 'get', { rid: this.rid, key: String(key) });
      return exists ? value : undefined;
    }
    set(key, value) {
      return plugin('store', 'set', { rid: this.rid, key: String(key), value: value === undefined ? null : value });
    }
    has(key) {
      return plugin('store', 'has', { rid: this.rid, key: String(key) });
    }
    delete(key) {
      return plugin('store', 'delete', { rid: this.rid, key: String(key) });
    }
  }
  for (const op of ['clear', 'reset', 'keys', 'values', 'entries', 'length', 'reload', 'save']) {
    Store.prototype[op] = function () {
      return plugin('store', op, { rid: this.rid });
    };
  }
  const api = { Store, load: Store.load, getStore: Store.get };
  Object.defineProperty(vorda, 'store', { value: Object.freeze(api), enumerable: true, configurable: false, writable: false });
})();
