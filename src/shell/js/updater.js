// window.__VORDA__.updater: signed updates: check, then download and install.
(function () {
  'use strict';
  const vorda = window.__VORDA__;
  if (!vorda) return;
  const plugin = vorda.__plugin;
  class Update extends vorda.__Resource {
    constructor(found) {
      super(found.rid);
      Object.assign(this, found);
    }
    download() {
      return plugin('updater', 'download', { rid: this.rid });
    }
    install() {
      return plugin('updater', 'install', { rid: this.rid });
    }
    downloadAndInstall() {
      return plugin('updater', 'download_and_install', { rid: this.rid });
    }
  }
  const api = {
    Update,
    check: async (options) => {
      const found = await plugin('updater', 'check', options || {});
      return found ? new Update(found) : null;
    },
  };
  Object.defineProperty(vorda, 'updater', { value: Object.freeze(api), enumerable: true, configurable: false, writable: false });
})();
