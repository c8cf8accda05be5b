#!/usr/bin/env python3
"""Checks the include-cycle finder on small trees written here: what it finds, what a list
of known cycles excuses, and what it never excuses."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'include-cycles', 'include-cycles')


def write_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write('#pragma once\n' + ''.join(f'#include "{i}"\n' for i in includes))


def run(files, known=None):
    with tempfile.TemporaryDirectory() as root:
        write_tree(os.path.join(root, 'src'), files)
        args = [sys.executable, SCRIPT, os.path.join(root, 'src')]
        if known is not None:
            with open(os.path.join(root, 'known.txt'), 'w') as f:
                f.write(known)
            args += ['--known', os.path.join(root, 'known.txt')]
        done = subprocess.run(args, capture_output=True, text=True)
        return done.returncode, done.stdout


class IncludeCycles(unittest.TestCase):
    def test_one_direction_passes(self):
        code, out = run({
            'app/view/a.hpp': ['app/lang/b.hpp', '<vector>'],
            'app/view/a.cpp': ['app/view/a.hpp', 'app/lang/b.hpp'],
            'app/lang/b.hpp': ['appdata/c.hpp'],
            'appdata/c.hpp': [],
        })
        self.assertEqual(code, 0, out)
        self.assertEqual(out, '')

    def test_folder_cycle_through_other_files(self):
        # a.cpp -> lang/b.hpp and lang/d.cpp -> view/e.hpp: no unit cycle, but the folders
        # include each other.
        code, out = run({
            'app/view/a.cpp': ['app/lang/b.hpp'],
            'app/lang/b.hpp': [],
            'app/lang/d.cpp': ['app/view/e.hpp'],
            'app/view/e.hpp': [],
        })
        self.assertEqual(code, 1)
        self.assertIn('folders: app/lang app/view', out)
        self.assertIn('app/lang -> app/view   (app/lang/d.cpp: #include "app/view/e.hpp")', out)
        self.assertNotIn('units:', out)

    def test_unit_cycle_within_a_folder(self):
        # A source includes a header whose source includes the first one's header.
        code, out = run({
            'files/a.hpp': [], 'files/a.cpp': ['a.hpp', 'b.hpp'],
            'files/b.hpp': [], 'files/b.cpp': ['b.hpp', 'files/a.hpp'],
        })
        self.assertEqual(code, 1)
        self.assertIn('units: files/a files/b', out)
        self.assertNotIn('folders:', out)

    def test_unresolved_includes_do_not_count(self):
        code, out = run({'app/a.hpp': ['gtest/gtest.h', 'missing/x.hpp'], 'app/a.cpp': ['a.hpp']})
        self.assertEqual(code, 0, out)

    def test_known_cycle_excused_and_may_grow_outside_app(self):
        tree = {
            'files/a.hpp': ['files/b.hpp'], 'files/b.hpp': ['files/c.hpp'], 'files/c.hpp': ['files/a.hpp'],
        }
        code, out = run(tree, known='# older cycles\nunits: files/a files/b\n')
        self.assertEqual(code, 0, out)
        self.assertIn('listed include cycle', out)

    def test_app_member_joining_a_known_cycle_fails(self):
        tree = {
            'app/x/a.hpp': ['app/y/b.hpp'], 'app/y/b.hpp': ['app/z/c.hpp'], 'app/z/c.hpp': ['app/x/a.hpp'],
        }
        code, out = run(tree, known='folders: app/x app/y\n')
        self.assertEqual(code, 1)
        self.assertIn('include cycle:\nfolders: app/x app/y app/z', out)

    def test_gone_known_cycle_is_reported(self):
        code, out = run({'files/a.hpp': []}, known='units: files/a files/b\n')
        self.assertEqual(code, 0)
        self.assertIn('gone, remove it from the list: units: files/a files/b', out)

    def test_malformed_list_is_refused(self):
        code, _ = run({'files/a.hpp': []}, known='cycle files/a files/b\n')
        self.assertEqual(code, 2)


if __name__ == '__main__':
    unittest.main()
