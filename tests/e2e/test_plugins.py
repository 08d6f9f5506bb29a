"""End-to-end tests of the plugin commands as pages call them: the access decision from both
windows, the script object's plugin sub-objects, the operations of the desktop plugins, and the
content that reaches none of it. One program for the whole class, on a fresh user account."""

import argparse
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_shell  # noqa: E402
from test_data_root import Account, Session  # noqa: E402
from test_own_content import enter_sandboxed_frame  # noqa: E402
from test_shell import wait_for_line  # noqa: E402

SUB_OBJECTS = ["app", "autostart", "clipboardManager", "core", "dialog", "dpi", "event", "fs",
               "globalShortcut", "http", "image", "menu", "mocks", "notification", "os", "path",
               "process", "shell", "store", "tray", "updater", "webview", "webviewWindow", "window"]

# Granted commands of the desktop plugins that change nothing and ask the user nothing, called
# with no arguments: each must be an operation (its answer may be an error about the arguments).
QUERIES = [f"plugin:window|{op}" for op in (
    "activity_name available_monitors current_monitor cursor_position get_all_windows "
    "inner_position inner_size is_always_on_top is_closable is_decorated is_enabled is_focused "
    "is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable "
    "is_visible monitor_from_point outer_position outer_size primary_monitor scale_factor "
    "scene_identifier theme title").split()] + [
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position",
    "plugin:webview|webview_size", "plugin:webview|internal_toggle_devtools",
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size", "plugin:shell|open"] + [f"plugin:notification|{op}" for op in (
    "cancel check_permissions create_channel delete_channel get_active get_pending "
    "is_permission_granted list_channels permission_state register_action_types "
    "register_listener remove_active request_permission").split()]

# What a sandboxed frame of an own page can reach of the core.
FRAME_PROBE = """(async () => {
  const post = async (command) => {
    const r = await fetch('ipc://localhost/' + encodeURIComponent(command), {method: 'POST',
      headers: {'Content-Type': 'application/json'}, body: '{}'});
    return [r.status, await r.text()];
  };
  return {bundle: typeof window.__VORDA__, version: await post('plugin:app|version'),
          clipboard: await post('plugin:clipboard-manager|read_text')};
})()"""


class PluginAccessTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        cls.session = s = Session(a)
        cls.addClassCleanup(s.quit)
        for page in s.pages:
            s.wait_ready(page)

    def test_the_decision_is_the_same_from_both_windows(self):
        s = self.session
        for page in s.pages:
            with self.subTest(page=page):
                self.assertEqual(s.invoke("plugin:os|platform", page=page), {"ok": "linux"})
                self.assertEqual(s.invoke("plugin:app|version", page=page), {"ok": "1.3.0"})
                self.assertEqual(s.invoke("plugin:window|set_title", {"value": "x"}, page=page),
                                 {"error": "Command plugin:window|set_title not allowed by ACL"})
                self.assertEqual(s.invoke("plugin:clipboard-manager|read_text", page=page),
                                 {"error": "plugin clipboard-manager not found"})
                # The same through the sub-objects.
                self.assertEqual(s.call(page, "window.__VORDA__.app.getVersion()"), {"ok": "1.3.0"})
                self.assertEqual(s.call(page, "window.__VORDA__.os.platform()"), {"ok": "linux"})
                self.assertEqual(
                    s.call(page, "window.__VORDA__.window.getCurrentWindow().setTitle('x')"),
                    {"error": "Command plugin:window|set_title not allowed by ACL"})
                self.assertEqual(s.call(page, "window.__VORDA__.clipboardManager.readText()"),
                                 {"error": "plugin clipboard-manager not found"})
        wait_for_line(s.log, "ipc plugin:window|set_title refused: "
                             "Command plugin:window|set_title not allowed by ACL")

    def test_every_sub_object_is_there_and_read_only(self):
        s = self.session
        check = """(() => {
          const v = window.__VORDA__;
          const names = Object.keys(v).sort();
          const before = v.os;
          try { v.os = {}; } catch (e) {}
          try { v.app.getVersion = null; } catch (e) {}
          try { delete v.fs; } catch (e) {}
          return {names, kept: v.os === before && typeof v.app.getVersion === 'function' && !!v.fs,
                  frozen: Object.isFrozen(v.http) && Object.isFrozen(v.os)};
        })()"""
        for page in s.pages:
            with self.subTest(page=page):
                self.assertEqual(s.call(page, check),
                                 {"ok": {"names": sorted(SUB_OBJECTS), "kept": True, "frozen": True}})

    def test_the_desktop_plugins_answer_every_granted_query(self):
        s = self.session
        script = "Promise.all(%s.map(c => window.__VORDA__.core.invoke(c, {}).then(" \
                 "v => [c, 'ok', v], e => [c, 'error', e])))" % json.dumps(QUERIES)
        answers = s.call("index.html", script)["ok"]
        for command, kind, value in answers:
            with self.subTest(command=command):
                text = json.dumps(value)
                self.assertNotIn("has no operation", text)
                self.assertNotIn("not allowed by ACL", text)
        by_command = {c: (k, v) for c, k, v in answers}
        self.assertEqual(by_command["plugin:window|get_all_windows"], ("ok", ["main", "splashscreen"]))
        self.assertEqual(by_command["plugin:window|activity_name"], ("ok", None))
        self.assertEqual(by_command["plugin:notification|list_channels"], ("ok", None))
        self.assertEqual(by_command["plugin:image|from_path"][0], "error")

    def test_confirm_asks_through_a_two_button_message(self):
        s = self.session
        script = """(async () => {
          const seen = [];
          window.__VORDA__.mocks.mockIPC((cmd, args) => { seen.push([cmd, args.buttons]);
            return Promise.resolve('Ok'); });
          try { return [await window.confirm('Delete?'), seen]; }
          finally { window.__VORDA__.mocks.clearMocks(); }
        })()"""
        self.assertEqual(s.call("index.html", script),
                         {"ok": [True, [["plugin:dialog|message", "OkCancel"]]]})

    def test_images_are_resources_of_their_page(self):
        s = self.session
        script = """(async () => {
          const image = await window.__VORDA__.image.Image.new([1, 2, 3, 255, 4, 5, 6, 255], 2, 1);
          const size = await image.size();
          const rgba = Array.from(await image.rgba());
          await image.close();
          let after = null;
          try { await image.size(); } catch (e) { after = e; }
          return [size, rgba, after];
        })()"""
        got = s.call("index.html", script)["ok"]
        self.assertEqual(got[0], {"width": 2, "height": 1})
        self.assertEqual(got[1], [1, 2, 3, 255, 4, 5, 6, 255])
        self.assertIn("unknown resource id", got[2])

    def test_a_sandboxed_frame_gets_no_plugin_command_and_no_event(self):
        d = self.session.driver
        s = self.session
        frame = enter_sandboxed_frame(s, "e2e-plugins-frame")
        try:
            probe = d.run_promise(FRAME_PROBE)
            # An event sent meanwhile reaches only the own pages' listeners.
            s.call("index.html", "window.__VORDA__.event.emit('e2e:frame', 1)")
            d.command("POST", "/frame", {"id": frame})
            seen = d.execute("return typeof window.__VORDA__")
        finally:
            d.command("POST", "/frame/parent", {})
        refused = lambda c: [400, json.dumps(f"Command {c} not allowed by ACL")]
        self.assertEqual(probe, {"ok": {"bundle": "undefined",
                                        "version": refused("plugin:app|version"),
                                        "clipboard": refused("plugin:clipboard-manager|read_text")}})
        self.assertEqual(seen, "undefined")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    known, rest = parser.parse_known_args()
    test_shell.BINARY = os.path.abspath(known.binary)
    unittest.main(argv=[sys.argv[0], "-v", *rest])
