"""The installed tree holds its programs without debug information: `cmake --install` strips them
(configured with TOLVANE_SEPARATE_DEBUG it keeps the debug information apart, in the build folder's
debug/, outside the tree, named by a debug link in the stripped program). The stripped programs
still start, and the tree stays small.

The tree runs on a machine that has nothing of the one that built it: it holds every library its
programs load that the system does not ship, each ELF file of it finds its libraries through paths
relative to its own folder, and no file of it names a folder of the build machine. With those
folders (the dependency cache, the build and the source trees) hidden, the installed program prints
its version, reads a PDF through its PDF worker, and under Xvfb translates typed text with a
generated model."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop_x11_test import SCREENSHOTS, TIMEOUT, XSessionTestCase, hiding_build_folders, read_app_log, wait  # noqa: E402

BUILD = os.environ["TOLVANE_BUILD_DIR"]
MODEL_MAKER = os.environ["TOLVANE_MAKE_TEST_MODEL"]
PROGRAMS = ("tolvane", "tolvane-pdf-worker")
# Where Debian puts the libraries it ships.
SYSTEM_LIBRARY_FOLDERS = ("/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/")


def sections(path):
    out = subprocess.run(["readelf", "-S", "--wide", path], capture_output=True, text=True, check=True).stdout
    return {line.split("]", 1)[1].split()[0] for line in out.splitlines() if line.strip().startswith("[") and "]" in line
            and line.split("]", 1)[1].split()}


def tree_size(folder):
    return sum(os.lstat(os.path.join(d, f)).st_size for d, _, files in os.walk(folder) for f in files)


def install(prefix):
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)


def tree_files(tree):
    """Every regular file of the tree (links not followed)."""
    for folder, _, files in os.walk(tree):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                yield path


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def search_paths(path):
    """The RUNPATH and RPATH entries of an ELF file, as written."""
    out = subprocess.run(["readelf", "-d", "--wide", path], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            found.extend(line.split("[", 1)[1].rsplit("]", 1)[0].split(":"))
    return found


def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return os.path.commonpath([path, folder]) == folder


class InstalledTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tolvane-install-")
        self.tree = os.path.join(self.root, "tolvane")
        install(self.tree)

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

    def test_every_elf_file_searches_for_libraries_only_inside_the_tree(self):
        elves = [path for path in tree_files(self.tree) if is_elf(path)]
        self.assertIn(os.path.join(self.tree, "bin", "tolvane"), elves)
        for path in elves:
            for entry in search_paths(path):
                # An empty entry is the current folder, wherever the program was started.
                self.assertTrue(entry.startswith("$ORIGIN"), f"{path} searches {entry!r}")
                folder = entry.replace("$ORIGIN", os.path.dirname(path), 1)
                self.assertTrue(inside(folder, self.tree), f"{path} searches {entry!r}, outside the tree")

    def test_every_library_loaded_is_the_trees_own_or_the_systems(self):
        command = hiding_build_folders(["sh", "-c", 'for f; do echo "== $f"; ldd "$f"; done', "sh"], keep=[self.tree])
        if command is None:
            self.skipTest("no user and mount namespace here to hide the build machine's folders in")
        elves = [path for path in tree_files(self.tree) if is_elf(path)]
        out = subprocess.run(command + elves, capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout
        loaded = {}
        current = None
        for line in out.splitlines():
            if line.startswith("== "):
                current = line[3:]
                continue
            self.assertNotIn("not found", line, current)
            if "=>" in line:
                name, found = line.split("=>", 1)
                found = found.split("(", 1)[0].strip()
                self.assertTrue(inside(found, self.tree) or found.startswith(SYSTEM_LIBRARY_FOLDERS),
                                f"{current} loads {found}")
                loaded[name.strip()] = found
        for name in ("libllama.so.0", "libggml.so.0", "libggml-base.so.0", "libggml-cpu.so.0"):
            self.assertIn(name, loaded)
            self.assertTrue(inside(loaded[name], self.tree), f"{name}: {loaded[name]}")

    def test_no_file_of_the_build_names_a_folder_of_the_build_machine(self):
        # The libraries copied from elsewhere keep their own texts (the source file names in their
        # messages); where they search for libraries is checked above.
        copied = os.path.join(self.tree, "lib", "tolvane")
        folders = [f for f in os.environ.get("TOLVANE_BUILD_FOLDERS", "").split(":") if f]
        self.assertTrue(folders)
        for path in tree_files(self.tree):
            if inside(path, copied):
                continue
            with open(path, "rb") as f:
                data = f.read()
            for folder in folders:
                self.assertFalse(os.fsencode(folder) in data, f"{path} names {folder}")


class WithoutTheBuildMachine(XSessionTestCase):
    """The installed program with the build machine's folders hidden from it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = tempfile.mkdtemp(prefix="tolvane-installed-")
        cls.tree = os.path.join(cls.root, "opt", "tolvane")
        install(cls.tree)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.root)
        self.profile = os.path.join(self.work, "data", "tolvane")
        run_dir = os.path.join(self.work, "run")
        os.makedirs(self.profile, mode=0o700)
        os.makedirs(run_dir, mode=0o700)
        os.makedirs(os.path.join(self.work, "home"))
        self.app_env = dict(self.env, HOME=os.path.join(self.work, "home"), XDG_DATA_HOME=os.path.join(self.work, "data"),
                            XDG_RUNTIME_DIR=run_dir, TMPDIR=run_dir, LANG="en_US.UTF-8")
        self.app = None

    def tearDown(self):
        if self.app is not None and self.app.poll() is None:
            self.app.terminate()
            self.app.wait(TIMEOUT)

    def hidden(self, *command):
        wrapped = hiding_build_folders(list(command), keep=[self.root])
        if wrapped is None:
            self.skipTest("no user and mount namespace here to hide the build machine's folders in")
        return wrapped

    def program(self):
        return os.path.join(self.tree, "bin", "tolvane")

    def x(self, *command, check=True):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=TIMEOUT, check=check)

    def test_the_installed_program_prints_its_version(self):
        r = subprocess.run(self.hidden(self.program(), "--version"), env=self.app_env, capture_output=True,
                           timeout=TIMEOUT)
        self.assertEqual((r.returncode, r.stdout), (0, b"Tolvane 0.0.1\n"), r.stderr)

    def test_the_installed_pdf_worker_reads_a_pdf(self):
        pdf = os.path.join(self.work, "text.pdf")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, "-"],
                       input=b"%!PS\n/Helvetica findfont 14 scalefont setfont\n72 720 moveto (Smoke test text) show "
                             b"showpage\n", check=True, timeout=TIMEOUT)
        r = subprocess.run(self.hidden(self.program(), "--package-smoke-test", pdf), env=self.app_env,
                           capture_output=True, timeout=TIMEOUT * 5)
        self.assertEqual((r.returncode, r.stdout), (0, b"PDFium read the test PDF. Inference devices: CPU.\n"),
                         r.stderr)

    def test_the_installed_program_translates_typed_text_with_a_generated_model(self):
        model = os.path.join(self.work, "model.gguf")
        answer = "Bonjour tout le monde."
        subprocess.run([MODEL_MAKER, "--out", model, "--tokens", "plamo", "--answer", answer], check=True,
                       stdout=subprocess.DEVNULL, timeout=TIMEOUT)
        with open(os.path.join(self.profile, "settings.json"), "w") as f:
            f.write('{"first_run_setup_pending": false, "target_language": "fr"}\n')
        self.app = subprocess.Popen(self.hidden(self.program()), env=dict(self.app_env, TOLVANE_MODEL=model),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tolvane$").stdout.split()[0]
        wait(lambda: "model ready" in read_app_log(self.profile), "the model loaded")
        self.x("xdotool", "windowactivate", "--sync", window, check=False)
        # Into the source pane, the window's left half below its bars.
        self.x("xdotool", "mousemove", "--window", window, "250", "300", "click", "1")
        self.x("xdotool", "type", "--delay", "20", "Hello everyone.")
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+Return")

        def copied():
            self.x("xdotool", "key", "--clearmodifiers", "ctrl+shift+c")
            time.sleep(0.2)
            r = self.x("xclip", "-o", "-selection", "clipboard", check=False)
            return r.returncode == 0 and r.stdout == answer

        try:
            wait(copied, "the translation copied from the window")
        finally:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            self.x("/usr/bin/import", "-window", "root", os.path.join(SCREENSHOTS, "installed-tree-translation.png"),
                   check=False)
        self.assertIsNone(self.app.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
