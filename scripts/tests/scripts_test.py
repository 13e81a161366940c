#!/usr/bin/env python3
"""The set-up scripts' own messages, run as a reader runs them from the checkout.

  scripts_test.py --source-dir .
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE = None


class Build(unittest.TestCase):
    def test_a_build_folder_of_another_checkout_is_refused_with_what_to_do(self):
        # A checkout copied or moved after a build: CMake's cache names the old source folder.
        with tempfile.TemporaryDirectory() as other:
            for configured in (other, "/nonexistent/old-brelm"):
                with self.subTest(configured=configured), tempfile.TemporaryDirectory() as build:
                    cache = pathlib.Path(build, "CMakeCache.txt")
                    cache.write_text(f"CMAKE_HOME_DIRECTORY:INTERNAL={configured}\n"
                                     f"CMAKE_CACHEFILE_DIR:INTERNAL={configured}/build\n")
                    run = subprocess.run([str(SOURCE / "scripts" / "build")], env={"PATH": "/usr/bin:/bin",
                                         "BRELM_BUILD_DIR": build}, capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn(f"configured for the checkout at {configured}", run.stderr)
                    self.assertIn(f"Remove it (rm -rf {build})", run.stderr)
                    self.assertEqual(sorted(p.name for p in pathlib.Path(build).iterdir()), ["CMakeCache.txt"],
                                     "CMake ran in the refused folder")


class InstallDeps(unittest.TestCase):
    def test_says_so_when_everything_is_installed(self):
        script = (SOURCE / "scripts" / "install-deps").read_text()
        packages = script.split('PACKAGES="', 1)[1].split('"', 1)[0].split()
        missing = [p for p in packages if "install ok installed" not in subprocess.run(
            ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout]
        if missing:
            self.skipTest("not every package is installed here: " + " ".join(missing))
        run = subprocess.run([str(SOURCE / "scripts" / "install-deps")], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, f"install-deps: all {len(packages)} Debian packages the build and the tests "
                                     "need are installed\n")


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = pathlib.Path(args.source_dir).resolve()
    return 0 if unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
