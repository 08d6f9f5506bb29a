"""What the packaging suites share: the command line that names the release packages
(make_releases.sh's folder, the two versions) and the files of one release."""

import argparse
import glob
import os
import sys
import unittest


class Options:
    releases = version = next_version = town_tiles = root = None


OPTIONS = Options()


def release_file(kind, pattern):
    """The one file of the release `kind` ("this" or "next") that matches `pattern`."""
    (path,) = glob.glob(os.path.join(OPTIONS.releases, kind, pattern))
    return path


def main(*options):
    """Reads `options` (each required) into OPTIONS, then runs the script's tests."""
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True)
    known, rest = parser.parse_known_args()
    for key, value in vars(known).items():
        setattr(OPTIONS, key, value)
    unittest.main(module="__main__", argv=[sys.argv[0], "-v", *rest])
