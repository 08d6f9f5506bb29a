// window.__VORDA__.updater: signed updates: check, then download and install.
'use strict';
window.__VORDA__?.__bundle('updater', 'updater', (call, Resource) => {
  class Update extends Resource {
    constructor(found) {
      super(found.rid);
      Object.assign(this, found);
    }
    download() {
      return call('download', { rid: this.rid });
    }
    install() {
      return call('install', { rid: this.rid });
    }
    downloadAndInstall() {
      return call('download_and_install', { rid: this.rid });
    }
  }
  return {
    Update,
    check: async (options) => {
      const found = await call('check', options || {});
      return found ? new Update(found) : null;
    },
  };
});
