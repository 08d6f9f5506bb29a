// window.__VORDA__.store: key-value store files, opened by name.
'use strict';
window.__VORDA__?.__bundle('store', 'store', (call, Resource) => {
  class Store extends Resource {
    static async load(path, options) {
      return new Store(await call('load', { path: String(path), options: options || null }));
    }
    static async get(path) {
      const rid = await call('get_store', { path: String(path) });
      return rid === null ? null : new Store(rid);
    }
    async get(key) {
      const [value, exists] = await call('get', { rid: this.rid, key: String(key) });
      return exists ? value : undefined;
    }
    set(key, value) {
      return call('set', { rid: this.rid, key: String(key), value: value === undefined ? null : value });
    }
    has(key) {
      return call('has', { rid: this.rid, key: String(key) });
    }
    delete(key) {
      return call('delete', { rid: this.rid, key: String(key) });
    }
  }
  for (const op of ['clear', 'reset', 'keys', 'values', 'entries', 'length', 'reload', 'save']) {
    Store.prototype[op] = function () {
      return call(op, { rid: this.rid });
    };
  }
  return { Store, load: Store.load, getStore: Store.get };
});
