// window.__VORDA__.fs: files inside the file-system scope; arguments {path, data?, options?}.
'use strict';
window.__VORDA__?.__bundle('fs', 'fs', (call, Resource) => {
  const BaseDirectory = Object.freeze(Object.assign({}, window.__VORDA__.path ? window.__VORDA__.path.BaseDirectory : {}));
  const bytesOf = (answer) => (answer instanceof ArrayBuffer ? new Uint8Array(answer) : Uint8Array.from(answer || []));
  const onPath = (op, path, options, bytes) => call(op, { path: String(path), options: options || null }, bytes);
  // Contents go as raw bytes: a text as its UTF-8, an ArrayBuffer or a view as it is.
  const dataOf = (data) => {
    if (typeof data === 'string') return new TextEncoder().encode(data);
    if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) return data;
    return Uint8Array.from(data);
  };

  class FileHandle extends Resource {
    write(data) {
      return call('write', { rid: this.rid }, dataOf(data));
    }
  }

  // Lines come one call at a time: [line, done], or null at the end.
  async function* lines(rid) {
    for (;;) {
      const next = await call('read_text_file_lines_next', { rid });
      if (next === null || next === undefined) return;
      const [line, done] = Array.isArray(next) ? next : [next, false];
      if (line !== null && line !== undefined) yield line;
      if (done) return;
    }
  }

  const api = {
    BaseDirectory,
    FileHandle,
    exists: (path, options) => onPath('exists', path, options),
    mkdir: (path, options) => onPath('mkdir', path, options),
    readDir: (path, options) => onPath('read_dir', path, options),
    readFile: async (path, options) => bytesOf(await onPath('read_file', path, options)),
    readTextFile: (path, options) => onPath('read_text_file', path, options),
    readTextFileLines: async (path, options) => lines(await onPath('read_text_file_lines', path, options)),
    remove: (path, options) => onPath('remove', path, options),
    writeFile: (path, data, options) => onPath('write_file', path, options, dataOf(data)),
    writeTextFile: (path, data, options) => onPath('write_text_file', path, options, dataOf(String(data))),
    open: async (path, options) => new FileHandle(await onPath('open', path, options)),
  };
  return api;
});
