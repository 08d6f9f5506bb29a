// window.__VORDA__.fs: files inside the file-system scope; arguments {path, data?, options?}.
(function () {
  'use strict';
  const vorda = window.__VORDA__;
  if (!vorda) return;
  const plugin = vorda.__plugin;
  const BaseDirectory = Object.freeze(Object.assign({}, vorda.path ? vorda.path.BaseDirectory : {}));
  const bytesOf = (answer) => (answer instanceof ArrayBuffer ? new Uint8Array(answer) : Uint8Array.from(answer || []));
  const call = (op, path, options, extra) =>
    plugin('fs', op, Object.assign({ path: String(path), options: options || null }, extra || {}));
  const dataOf = (data) => (typeof data === 'string' ? data : Array.from(data instanceof ArrayBuffer ? new Uint8Array(data) : data));

  class FileHandle extends vorda.__Resource {
    write(data) {
      return plugin('fs', 'write', { rid: this.rid, data: dataOf(data) });
    }
  }

  // Lines come one call at a time: [line, done], or null at the end.
  async function* lines(rid) {
    for (;;) {
      const next = await plugin('fs', 'read_text_file_lines_next', { rid });
      if (next === null || next === undefined) return;
      const [line, done] = Array.isArray(next) ? next : [next, false];
      if (line !== null && line !== undefined) yield line;
      if (done) return;
    }
  }

  const api = {
    BaseDirectory,
    FileHandle,
    exists: (path, options) => call('exists', path, options),
    mkdir: (path, options) => call('mkdir', path, options),
    readDir: (path, options) => call('read_dir', path, options),
    readFile: async (path, options) => bytesOf(await call('read_file', path, options)),
    readTextFile: (path, options) => call('read_text_file', path, options),
    readTextFileLines: async (path, options) => lines(await call('read_text_file_lines', path, options)),
    remove: (path, options) => call('remove', path, options),
    writeFile: (path, data, options) => call('write_file', path, options, { data: dataOf(data) }),
    writeTextFile: (path, data, options) => call('write_text_file', path, options, { data: String(data) }),
    open: async (path, options) => new FileHandle(await call('open', path, options)),
  };
  Object.defineProperty(vorda, 'fs', { value: Object.freeze(api), enumerable: true, configurable: false, writable: false });
})();
