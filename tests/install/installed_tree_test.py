"""The installed tree holds its programs without debug information: `cmake --install` strips them
(configured with TOLVANE_SEPARATE_DEBUG it keeps the debug information apart, in the build folder's
debug/, outside the tree, named by a debug link in the stripped program). The stripped programs
still start, and the tree stays small."""

import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["TOLVANE_BUILD_DIR"]
PROGRAMS = ("tolvane", "tolvane-pdf-worker")


def sections(path):
    out = subprocess.run(["readelf", "-S", "--wide", path], capture_output=True, text=True, check=True).stdout
    return {line.split("]", 1)[1].split()[0] for line in out.splitlines() if line.strip().startswith("[") and "]" in line
            and line.split("]", 1)[1].split()}


def tree_size(folder):
    return sum(os.lstat(os.path.join(d, f)).st_size for d, _, files in os.walk(folder) for f in files)


class InstalledTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tolvane-install-")
        self.tree = os.path.join(self.root, "tolvane")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.tree], check=True, capture_output=True)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_programs_are_stripped(self):
        for program in PROGRAMS:
            installed = os.path.join(self.tree, "bin", program)
            have = sections(installed)
            self.assertFalse({s for s in have if s.startswith(".debug")}, program)
            self.assertNotIn(".symtab", have, program)
            debug = os.path.join(BUILD, "debug", program + ".debug")
            if not os.path.isfile(debug):
                self.assertNotIn(".gnu_debuglink", have, program)
                continue
            link = subprocess.run(["readelf", "--string-dump=.gnu_debuglink", installed], capture_output=True,
                                  check=True).stdout.decode(errors="replace")
            self.assertIn(program + ".debug", link)
            self.assertFalse(os.path.commonpath([debug, self.tree]) == self.tree)
            # What the build's program carries is kept apart (a program stripped after it was
            # built, outside the build, has nothing to keep).
            if ".debug_info" in sections(os.path.join(BUILD, program)):
                self.assertIn(".debug_info", sections(debug), program)
            else:
                print(f"{program} of the build carries no debug information", flush=True)
        version = subprocess.run([os.path.join(self.tree, "bin", "tolvane"), "--version"], capture_output=True,
                                 text=True, check=True, timeout=60).stdout
        self.assertTrue(version.startswith("Tolvane "), version)
        size = tree_size(self.tree)
        print(f"installed tree: {size} bytes", flush=True)
        self.assertLess(size, 100 * 1024 * 1024)


if __name__ == "__main__":
    unittest.main(verbosity=2)
