"""The icon files are the ones scripts/make-icons makes from the picture, in the sizes their names
and the configuration give: a changed picture or a hand-edited icon file shows here."""

import filecmp
import os
import struct
import subprocess
import tempfile
import unittest

from releases import OPTIONS, main
IDENTIFIER = "ruz.irozidavo.zevivir"
THEME_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def ico_entries(path):
    """(width, height, bits) of each entry of an .ico file."""
    with open(path, "rb") as f:
        data = f.read()
    _, kind, count = struct.unpack("<HHH", data[:6])
    assert kind == 1, path
    entries = []
    for i in range(count):
        width, height, _, _, _, bits = struct.unpack("<BBBBHH", data[6 + 16 * i:6 + 16 * i + 8])
        entries.append((width or 256, height or 256, bits))
    return entries


def icns_types(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"icns" and struct.unpack(">I", data[4:8])[0] == len(data), path
    types, at = [], 8
    while at < len(data):
        kind, length = data[at:at + 4].decode(), struct.unpack(">I", data[at + 4:at + 8])[0]
        types.append(kind)
        at += length
    return types


class IconFiles(unittest.TestCase):

    def icon(self, *parts):
        return os.path.join(OPTIONS.root, "config", "icons", *parts)

    def test_the_files_are_what_the_script_makes_of_the_picture(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([os.path.join(OPTIONS.root, "scripts", "make-icons"), out], check=True)
            made = [os.path.relpath(os.path.join(d, f), out)
                    for d, _, files in os.walk(out) for f in files]
            self.assertEqual(len(made), 6 + len(THEME_SIZES))
            for path in sorted(made):
                with self.subTest(path=path):
                    self.assertTrue(filecmp.cmp(os.path.join(out, path),
                                                os.path.join(OPTIONS.root, path), shallow=False))

    def test_each_file_has_its_sizes(self):
        for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]:
            self.assertEqual(png_size(self.icon(name)), (size, size), name)
        for size in THEME_SIZES:
            path = os.path.join(OPTIONS.root, "packaging", "icons", "hicolor", f"{size}x{size}", "apps",
                                IDENTIFIER + ".png")
            self.assertEqual(png_size(path), (size, size), path)
        # The build reads the window's and the tray's pixels from the 32-bit 16 x 16 entries.
        icon = ico_entries(self.icon("icon.ico"))
        self.assertIn((16, 16, 32), icon)
        self.assertIn((256, 256), [(w, h) for w, h, _ in icon])
        self.assertIn((16, 16, 32), ico_entries(self.icon("tray.ico")))
        self.assertTrue({"is32", "il32", "it32", "ic08", "ic09"} <= set(icns_types(
            self.icon("icon.icns"))))


if __name__ == "__main__":
    main("--root")
