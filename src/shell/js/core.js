// window.__VORDA__: the pages' way into the core, and the shell's own sub-objects. Injected by
// the shell at document start into every own page of every window, as a user script (never
// inline, so the pages' policy hashes stay valid), before the plugins' bundles. Commands go as
// POST requests to ipc://localhost/<command>; events come back through event.__deliver, which
// the shell evaluates in every web view.
(function () {
  'use strict';
  if (window.__VORDA__) return;

  const IPC = 'ipc://localhost/';
  const vorda = {};
  Object.defineProperty(window, '__VORDA__', { value: vorda, enumerable: false, configurable: false, writable: false });

  // Sub-objects are read-only: a page script can neither replace nor change them.
  function define(name, object) {
    Object.defineProperty(vorda, name, { value: Object.freeze(object), enumerable: true, configurable: false, writable: false });
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // JSON text in printable ASCII, as a header value must be: every other character escaped.
  function asciiJson(value) {
    return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  }

  let mockHandler = null;

  // `bytes` (an ArrayBuffer or a view): sent as they are, the request's body, with the JSON
  // arguments beside them in the Vorda-Arguments header; never as JSON numbers.
  async function invoke(cmd, args, bytes) {
    if (mockHandler) return mockHandler(cmd, args === undefined ? {} : args, bytes);
    const withBytes = bytes !== undefined && bytes !== null;
    const raw = withBytes || isBytes(args);
    const headers = { 'Content-Type': raw ? 'application/octet-stream' : 'application/json' };
    if (withBytes) headers['Vorda-Arguments'] = asciiJson(args === undefined ? {} : args);
    const response = await fetch(IPC + encodeURIComponent(cmd), {
      method: 'POST',
      headers,
      body: withBytes ? bytes : raw ? args : JSON.stringify(args === undefined ? {} : args),
    });
    // Raw answers (a body piece, file bytes) arrive as bytes, everything else as JSON.
    if (response.ok && (response.headers.get('Content-Type') || '').startsWith('application/octet-stream')) {
      return response.arrayBuffer();
    }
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

  function plugin(name, op, args, bytes) {
    return invoke('plugin:' + name + '|' + op, args === undefined ? {} : args, bytes);
  }

  // A native object that a call made and later calls name by its number.
  class Resource {
    constructor(rid) {
      this.rid = rid;
    }
    close() {
      return plugin('resources', 'close', { rid: this.rid });
    }
  }

  define('core', {
    invoke,
    Resource,
    convertFileSrc(path, protocol) {
      const p = String(path).split('/').map(encodeURIComponent).join('/');
      return (protocol || 'localfile') + '://localhost/' + p.replace(/^\/+/, '');
    },
  });
  // For the plugin bundles that follow, each one call: `make(call, Resource)` builds the
  // sub-object `name`, where `call(op, args, bytes)` is an operation of the plugin `pluginName`
  // (see invoke for `bytes`); it is defined read-only like the core's own.
  function bundle(name, pluginName, make) {
    define(name, make((op, args, bytes) => plugin(pluginName, op, args, bytes), Resource));
  }
  Object.defineProperty(vorda, '__bundle', { value: bundle, enumerable: false, configurable: false, writable: false });

  // Event listeners of this page, by event name. A listener counts from the call on, so that no
  // event sent meanwhile is missed; the core checks the name and drops it if it is not one.
  const listeners = new Map();
  let nextListenerId = 1;

  const event = {
    async listen(name, callback) {
      const id = nextListenerId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, callback);
      const forget = () => {
        const forName = listeners.get(name);
        return forName ? forName.delete(id) : false;
      };
      try {
        await plugin('event', 'listen', { event: String(name) });
      } catch (e) {
        forget();
        throw e;
      }
      return function unlisten() {
        if (forget()) plugin('event', 'unlisten', { event: String(name), eventId: id }).catch(() => {});
      };
    },
    async once(name, callback) {
      const unlisten = await event.listen(name, (e) => {
        unlisten();
        callback(e);
      });
      return unlisten;
    },
    emit(name, payload) {
      return plugin('event', 'emit', { event: String(name), payload: payload === undefined ? null : payload });
    },
    emitTo(target, name, payload) {
      return plugin('event', 'emit_to', { target, event: String(name), payload: payload === undefined ? null : payload });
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
  define('event', event);

  define('app', {
    getVersion: () => plugin('app', 'version'),
    getName: () => plugin('app', 'name'),
    getIdentifier: () => plugin('app', 'identifier'),
    getBundleType: () => plugin('app', 'bundle_type'),
    getShellVersion: () => plugin('app', 'shell_version'),
    supportsMultipleWindows: () => plugin('app', 'supports_multiple_windows'),
  });

  // Sizes and positions: logical ones times the scale factor are physical ones. A kind is a pair
  // of classes with the same two fields, each converting into the other.
  function scaledPair(kind, [a, b]) {
    const fill = (self, type, first, second) => Object.assign(self, { type, [a]: first, [b]: second });
    class Logical {
      constructor(first, second) {
        fill(this, 'Logical', first, second);
      }
      toPhysical(scale) {
        return new Physical(this[a] * scale, this[b] * scale);
      }
    }
    class Physical {
      constructor(first, second) {
        fill(this, 'Physical', first, second);
      }
      toLogical(scale) {
        return new Logical(this[a] / scale, this[b] / scale);
      }
    }
    const named = (Class) => Object.defineProperty(Class, 'name', { value: Class.name + kind });
    return [named(Logical), named(Physical)];
  }
  const [LogicalSize, PhysicalSize] = scaledPair('Size', ['width', 'height']);
  const [LogicalPosition, PhysicalPosition] = scaledPair('Position', ['x', 'y']);
  define('dpi', { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition });

  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await plugin('image', 'new', { width, height }, Uint8Array.from(rgba)));
    }
    static async fromBytes(bytes) {
      const data = isBytes(bytes) ? bytes : Uint8Array.from(bytes);
      return new Image(await plugin('image', 'from_bytes', {}, data));
    }
    static async fromPath(path) {
      return new Image(await plugin('image', 'from_path', { path: String(path) }));
    }
    async rgba() {
      return new Uint8Array(await plugin('image', 'rgba', { rid: this.rid }));
    }
    size() {
      return plugin('image', 'size', { rid: this.rid });
    }
  }
  define('image', { Image });

  // Menus: every menu and item is a native resource; [rid, kind] names one in calls.
  class MenuItemBase extends Resource {
    constructor(rid, id, kind) {
      super(rid);
      this.id = id;
      this.kind = kind;
    }
    static async create(Kind, kind, options) {
      const o = Object.assign({}, options || {});
      if (Array.isArray(o.items)) o.items = o.items.map((i) => [i.rid, i.kind]);
      const [rid, id] = await plugin('menu', 'new', { kind, options: o });
      return new Kind(rid, id, kind);
    }
    text() {
      return plugin('menu', 'text', { rid: this.rid, kind: this.kind });
    }
    setText(text) {
      return plugin('menu', 'set_text', { rid: this.rid, kind: this.kind, text: String(text) });
    }
    isEnabled() {
      return plugin('menu', 'is_enabled', { rid: this.rid, kind: this.kind });
    }
    setEnabled(enabled) {
      return plugin('menu', 'set_enabled', { rid: this.rid, kind: this.kind, enabled: !!enabled });
    }
    setAccelerator(accelerator) {
      return plugin('menu', 'set_accelerator', { rid: this.rid, kind: this.kind, accelerator });
    }
  }
  class MenuItem extends MenuItemBase {
    static new(options) {
      return MenuItemBase.create(MenuItem, 'MenuItem', options);
    }
  }
  class CheckMenuItem extends MenuItemBase {
    static new(options) {
      return MenuItemBase.create(CheckMenuItem, 'Check', options);
    }
    isChecked() {
      return plugin('menu', 'is_checked', { rid: this.rid, kind: this.kind });
    }
    setChecked(checked) {
      return plugin('menu', 'set_checked', { rid: this.rid, kind: this.kind, checked: !!checked });
    }
  }
  class IconMenuItem extends MenuItemBase {
    static new(options) {
      return MenuItemBase.create(IconMenuItem, 'Icon', options);
    }
    setIcon(icon) {
      return plugin('menu', 'set_icon', { rid: this.rid, kind: this.kind, icon });
    }
  }
  class PredefinedMenuItem extends MenuItemBase {
    static new(options) {
      return MenuItemBase.create(PredefinedMenuItem, 'Predefined', options);
    }
  }
  function itemOf([rid, kind, id]) {
    const Kind = { Menu, Submenu, Check: CheckMenuItem, Icon: IconMenuItem, Predefined: PredefinedMenuItem }[kind] || MenuItem;
    return new Kind(rid, id, kind);
  }
  class Menu extends MenuItemBase {
    static new(options) {
      return MenuItemBase.create(Menu, 'Menu', options);
    }
    static async default() {
      const [rid, id] = await plugin('menu', 'create_default');
      return new Menu(rid, id, 'Menu');
    }
    append(items) {
      return this.addItems('append', items);
    }
    prepend(items) {
      return this.addItems('prepend', items);
    }
    insert(items, position) {
      return this.addItems('insert', items, { position });
    }
    addItems(op, items, extra) {
      const list = (Array.isArray(items) ? items : [items]).map((i) => [i.rid, i.kind]);
      return plugin('menu', op, Object.assign({ rid: this.rid, kind: this.kind, items: list }, extra || {}));
    }
    remove(item) {
      return plugin('menu', 'remove', { rid: this.rid, kind: this.kind, item: [item.rid, item.kind] });
    }
    async removeAt(position) {
      const removed = await plugin('menu', 'remove_at', { rid: this.rid, kind: this.kind, position });
      return removed ? itemOf(removed) : null;
    }
    async items() {
      return (await plugin('menu', 'items', { rid: this.rid, kind: this.kind })).map(itemOf);
    }
    async get(id) {
      const found = await plugin('menu', 'get', { rid: this.rid, kind: this.kind, id: String(id) });
      return found ? itemOf(found) : null;
    }
    popup(at, window) {
      return plugin('menu', 'popup', { rid: this.rid, kind: this.kind, at: at || null, window: window ? window.label : null });
    }
    setAsAppMenu() {
      return plugin('menu', 'set_as_app_menu', { rid: this.rid, kind: this.kind });
    }
    setAsWindowMenu(window) {
      return plugin('menu', 'set_as_window_menu', { rid: this.rid, kind: this.kind, window: window ? window.label : null });
    }
  }
  class Submenu extends Menu {
    static new(options) {
      return MenuItemBase.create(Submenu, 'Submenu', options);
    }
    setAsWindowsMenuForNSApp() {
      return plugin('menu', 'set_as_windows_menu_for_nsapp', { rid: this.rid, kind: this.kind });
    }
    setAsHelpMenuForNSApp() {
      return plugin('menu', 'set_as_help_menu_for_nsapp', { rid: this.rid, kind: this.kind });
    }
  }
  define('menu', { Menu, Submenu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem });

  // Test aids: answer this page's calls from a function instead of the core.
  define('mocks', {
    mockIPC(handler) {
      mockHandler = handler;
    },
    mockWindows() {},
    clearMocks() {
      mockHandler = null;
    },
  });

  const BaseDirectory = Object.freeze({
    AppConfig: 'AppConfig', AppData: 'AppData', AppLocalData: 'AppLocalData', AppCache: 'AppCache',
    AppLog: 'AppLog', Resource: 'Resource', Home: 'Home', Temp: 'Temp', Config: 'Config', Data: 'Data',
    LocalData: 'LocalData', Cache: 'Cache',
  });
  const directory = (name) => (path) => plugin('path', 'resolve_directory', { directory: name, path: path === undefined ? null : path });
  define('path', {
    BaseDirectory,
    sep: () => '/',
    delimiter: () => ':',
    appConfigDir: directory('AppConfig'),
    appDataDir: directory('AppData'),
    appLocalDataDir: directory('AppLocalData'),
    appCacheDir: directory('AppCache'),
    appLogDir: directory('AppLog'),
    resourceDir: directory('Resource'),
    homeDir: directory('Home'),
    tempDir: directory('Temp'),
    configDir: directory('Config'),
    dataDir: directory('Data'),
    localDataDir: directory('LocalData'),
    cacheDir: directory('Cache'),
    resolveResource: (path) => directory('Resource')(path),
    join: (...paths) => plugin('path', 'join', { paths }),
    normalize: (path) => plugin('path', 'normalize', { path }),
    resolve: (...paths) => plugin('path', 'resolve', { paths }),
    basename: (path, ext) => plugin('path', 'basename', { path, ext: ext === undefined ? null : ext }),
    dirname: (path) => plugin('path', 'dirname', { path }),
    extname: (path) => plugin('path', 'extname', { path }),
    isAbsolute: (path) => plugin('path', 'is_absolute', { path }),
  });

  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }
    static async new(options) {
      const [rid, id] = await plugin('tray', 'new', { options: options || {} });
      return new TrayIcon(rid, id);
    }
    static async getById(id) {
      const rid = await plugin('tray', 'get_by_id', { id: String(id) });
      return rid === null ? null : new TrayIcon(rid, id);
    }
    static removeById(id) {
      return plugin('tray', 'remove_by_id', { id: String(id) });
    }
    setIcon(icon) {
      return plugin('tray', 'set_icon', { rid: this.rid, icon: icon === undefined ? null : icon });
    }
    setMenu(menu) {
      return plugin('tray', 'set_menu', { rid: this.rid, menu: menu ? [menu.rid, menu.kind] : null });
    }
    setTooltip(tooltip) {
      return plugin('tray', 'set_tooltip', { rid: this.rid, tooltip: tooltip === undefined ? null : tooltip });
    }
    setTitle(title) {
      return plugin('tray', 'set_title', { rid: this.rid, title: title === undefined ? null : title });
    }
    setVisible(visible) {
      return plugin('tray', 'set_visible', { rid: this.rid, visible: !!visible });
    }
    setTempDirPath(path) {
      return plugin('tray', 'set_temp_dir_path', { rid: this.rid, path: path === undefined ? null : path });
    }
    setIconAsTemplate(asTemplate) {
      return plugin('tray', 'set_icon_as_template', { rid: this.rid, asTemplate: !!asTemplate });
    }
    setIconWithAsTemplate(icon, asTemplate) {
      return plugin('tray', 'set_icon_with_as_template', { rid: this.rid, icon, asTemplate: !!asTemplate });
    }
    setShowMenuOnLeftClick(onLeft) {
      return plugin('tray', 'set_show_menu_on_left_click', { rid: this.rid, onLeft: !!onLeft });
    }
  }
  define('tray', { TrayIcon });

  // A window of the program, by label: its queries, and the calls that the policy refuses
  // (they are kept so that a page gets the refusal, not a missing function).
  const WINDOW_QUERIES = {
    title: 'title', isVisible: 'is_visible', isFocused: 'is_focused', isMaximized: 'is_maximized',
    isMinimized: 'is_minimized', isFullscreen: 'is_fullscreen', isAlwaysOnTop: 'is_always_on_top',
    isDecorated: 'is_decorated', isResizable: 'is_resizable', isMaximizable: 'is_maximizable',
    isMinimizable: 'is_minimizable', isClosable: 'is_closable', isEnabled: 'is_enabled',
    scaleFactor: 'scale_factor', innerSize: 'inner_size', outerSize: 'outer_size',
    innerPosition: 'inner_position', outerPosition: 'outer_position', currentMonitor: 'current_monitor',
    theme: 'theme', toggleMaximize: 'internal_toggle_maximize', activityName: 'activity_name',
    sceneIdentifier: 'scene_identifier',
  };
  const WINDOW_CHANGES = {
    setTitle: ['set_title', 'value'], show: ['show'], hide: ['hide'], close: ['close'], destroy: ['destroy'],
    minimize: ['minimize'], maximize: ['maximize'], unmaximize: ['unmaximize'], setFocus: ['set_focus'],
    setSize: ['set_size', 'value'], setPosition: ['set_position', 'value'],
    setFullscreen: ['set_fullscreen', 'value'], setAlwaysOnTop: ['set_always_on_top', 'value'],
  };
  class Window {
    constructor(label) {
      this.label = label;
    }
    listen(name, callback) {
      return event.listen(name, callback);
    }
    emit(name, payload) {
      return event.emit(name, payload);
    }
  }
  for (const [method, op] of Object.entries(WINDOW_QUERIES)) {
    Window.prototype[method] = function () {
      return plugin('window', op, { label: this.label });
    };
  }
  for (const [method, [op, key]] of Object.entries(WINDOW_CHANGES)) {
    Window.prototype[method] = function (value) {
      const args = { label: this.label };
      if (key) args[key] = value === undefined ? null : value;
      return plugin('window', op, args);
    };
  }
  const ownLabel = () => (location.pathname.startsWith('/splashscreen') ? 'splashscreen' : 'main');
  define('window', {
    Window,
    getCurrentWindow: () => new Window(ownLabel()),
    getAllWindows: async () => (await plugin('window', 'get_all_windows')).map((l) => new Window(l)),
    availableMonitors: () => plugin('window', 'available_monitors'),
    primaryMonitor: () => plugin('window', 'primary_monitor'),
    currentMonitor: () => plugin('window', 'current_monitor', { label: ownLabel() }),
    monitorFromPoint: (x, y) => plugin('window', 'monitor_from_point', { x, y }),
    cursorPosition: () => plugin('window', 'cursor_position'),
  });

  class Webview {
    constructor(label) {
      this.label = label;
      this.window = new Window(label);
    }
    position() {
      return plugin('webview', 'webview_position', { label: this.label });
    }
    size() {
      return plugin('webview', 'webview_size', { label: this.label });
    }
    toggleDevtools() {
      return plugin('webview', 'internal_toggle_devtools', { label: this.label });
    }
  }
  define('webview', {
    Webview,
    getCurrentWebview: () => new Webview(ownLabel()),
    getAllWebviews: async () => (await plugin('webview', 'get_all_webviews')).map((w) => new Webview(w.label)),
  });
  // A window whose web view answers its position and size as a Webview does.
  class WebviewWindow extends Window {}
  for (const method of ['position', 'size']) {
    Object.defineProperty(WebviewWindow.prototype, method, Object.getOwnPropertyDescriptor(Webview.prototype, method));
  }
  define('webviewWindow', {
    WebviewWindow,
    getCurrentWebviewWindow: () => new WebviewWindow(ownLabel()),
    getAllWebviewWindows: async () => (await plugin('window', 'get_all_windows')).map((l) => new WebviewWindow(l)),
  });
})();
