"""The real tolvane executable started as a desktop application (offscreen): start-up log
lines, the single-instance hand-off and preview mode."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = os.environ["TOLVANE_BIN"]
TIMEOUT = 60  # generous: the machine is shared


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Profile:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tolvane-desktop-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.run = os.path.join(self.root, "run")
        for folder in (self.home, self.data, self.run):
            os.makedirs(folder, mode=0o700)
        self.folder = os.path.join(self.data, "tolvane")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVANE_")}
        env.update(HOME=self.home, XDG_DATA_HOME=self.data, XDG_RUNTIME_DIR=self.run,
                   QT_QPA_PLATFORM="offscreen", LANGUAGE="", LC_ALL="C.UTF-8", LANG="C.UTF-8")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def log(self):
        try:
            with open(os.path.join(self.folder, "app.log"), encoding="utf-8") as f:
                return [line.split("] ", 1)[1].rstrip("\n") for line in f if "] " in line]
        except FileNotFoundError:
            return []

    def wait_for_line(self, prefix, process=None):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if any(line.startswith(prefix) for line in self.log()):
                return
            if process is not None and process.poll() is not None:
                raise AssertionError(f"tolvane ended ({process.returncode}) before logging {prefix!r}")
            time.sleep(0.05)
        raise AssertionError(f"no log line {prefix!r} in {self.log()}")

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class WithProfile(unittest.TestCase):
    """A fresh profile, and the processes a test started, ended at its end."""

    def setUp(self):
        self.profile = Profile()
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(TIMEOUT)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.profile.remove()


class DesktopStart(WithProfile):

    def start(self, *args, cwd=None, **env):
        process = subprocess.Popen([BINARY, *args], env=self.profile.env(**env), cwd=cwd or self.profile.root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def launch(self, *args, cwd=None, **env):
        return subprocess.run([BINARY, *args], env=self.profile.env(**env), cwd=cwd or self.profile.root,
                              capture_output=True, timeout=TIMEOUT)

    def test_fresh_profile_logs_the_start_in_order(self):
        primary = self.start()
        self.profile.wait_for_line("languages ", primary)
        lines = self.profile.log()
        models = os.path.join(self.profile.folder, "models")
        self.assertEqual(lines[0], f"starting tolvane 0.0.1; models in {models}")
        self.assertRegex(lines[1], r'^languages \[.*\], added \[.*\], region (None|Some\("[A-Z]{2}"\)): '
                                   r'default pair (Lang\("[a-zA-Z-]+"\)|Auto \{ user: "[^"]+", other: "[^"]+" \})$')
        self.assertFalse(any(line.startswith("catalog:") for line in lines))
        self.assertTrue(os.path.exists(os.path.join(self.profile.run, "tolvane.lock")))
        self.assertEqual(os.stat(self.profile.folder).st_mode & 0o777, 0o700)
        self.assertIsNone(primary.poll())

    def test_second_launch_shows_the_running_window_and_exits_zero(self):
        primary = self.start()
        self.profile.wait_for_line("languages ", primary)
        second = self.launch()
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn(b"already running: asked that instance to show its window", second.stderr)
        self.assertIsNone(primary.poll())

    def test_command_line_rules_as_forwarded_by_a_second_launch(self):
        primary = self.start()
        self.profile.wait_for_line("languages ", primary)
        work = os.path.join(self.profile.root, "work")
        os.makedirs(work)
        # (argument, handed over): the model argument first, then the files to open, 200 paths
        # at most
        table = [("-x", False), ("model.GGUF", True), ("second.gguf", False), (".gguf", True),
                 ("a" * 8193, False), ("./doc.md", True)]
        table += [(f"f{i}.txt", i < 197) for i in range(201)]
        second = self.launch(*[argument for argument, _ in table], cwd=work)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.profile.wait_for_line("open request: ", primary)
        line = next(l for l in self.profile.log() if l.startswith("open request: "))
        self.assertEqual(line, f"open request: 200 files, first {work}/model.GGUF")
        self.assertEqual(sum(1 for _, taken in table if taken), 200)

    def test_a_dripping_peer_does_not_keep_a_later_launch_from_handing_over_its_file(self):
        primary = self.start()
        self.profile.wait_for_line("languages ", primary)
        document = os.path.join(self.profile.root, "notes.txt")
        with open(document, "w", encoding="utf-8") as f:
            f.write("Hello there.\n")
        # A process of the same user that connects to the socket and sends a byte every 0.9 s,
        # for at most 15 s.
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.connect(os.path.join(self.profile.run, "tolvane.sock"))
        stop = threading.Event()

        def drip():
            for _ in range(16):
                if stop.wait(0.9):
                    return
                try:
                    peer.send(b"o")
                except OSError:
                    return

        dripping = threading.Thread(target=drip)
        dripping.start()
        try:
            second = self.launch(document)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIn(b"already running: asked that instance to show its window", second.stderr)
            deadline = time.monotonic() + 10
            line = f"open request: 1 files, first {document}"
            while line not in self.profile.log() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn(line, self.profile.log())
        finally:
            stop.set()
            dripping.join()
            peer.close()

    def test_stale_settings_temporary_files_are_removed_and_made_private(self):
        os.makedirs(self.profile.folder, mode=0o700)
        stale = os.path.join(self.profile.folder, "settings.json.tmp.AbC123")
        with open(stale, "w") as f:
            f.write("{")
        os.chmod(stale, 0o644)
        old = time.time() - 3600
        os.utime(stale, (old, old))
        primary = self.start()
        self.profile.wait_for_line("languages ", primary)
        self.assertFalse(os.path.exists(stale))
        self.assertIn("removed a settings file left by an unfinished save: settings.json.tmp.AbC123",
                      self.profile.log())

    def test_preview_mode_uses_its_own_lock_and_keeps_the_file(self):
        preview_folder = os.path.join(self.profile.data, "tolvane-preview")
        os.makedirs(preview_folder, mode=0o700)
        settings = os.path.join(preview_folder, "settings.json")
        with open(settings, "w") as f:
            json.dump({"check_updates": True, "double_copy": True, "resident": True}, f)
        before = read_text(settings)
        primary = self.start(TOLVANE_LOCAL_PREVIEW="1")
        self.profile.folder = preview_folder
        self.profile.wait_for_line("languages ", primary)
        self.assertTrue(os.path.exists(os.path.join(self.profile.run, "tolvane-preview.lock")))
        self.assertFalse(os.path.exists(os.path.join(self.profile.run, "tolvane.lock")))
        self.assertEqual(read_text(settings), before)
        time.sleep(0.5)
        self.assertFalse(any("clipboard" in line for line in self.profile.log()))

    def test_no_variable_stands_in_for_the_input_sources(self):
        primary = self.start(TOLVANE_LOCAL_PREVIEW="1", TOLVANE_TEST_ADDED_LANGUAGES="ko",
                             XDG_CONFIG_HOME=os.path.join(self.profile.root, "config"))
        self.profile.folder = os.path.join(self.profile.data, "tolvane-preview")
        self.profile.wait_for_line("languages ", primary)
        line = next(l for l in self.profile.log() if l.startswith("languages "))
        added = line.split(", added [", 1)[1].split("]", 1)[0]
        self.assertNotIn('"ko"', added, line)

    def test_preview_needs_exactly_one(self):
        primary = self.start(TOLVANE_LOCAL_PREVIEW="yes")
        self.profile.wait_for_line("languages ", primary)
        self.assertTrue(os.path.exists(os.path.join(self.profile.run, "tolvane.lock")))


class ProfileFiles(WithProfile):
    """What is found at the log's names when the program starts."""

    def start(self, env):
        stderr = open(os.path.join(self.profile.root, "stderr"), "wb")
        process = subprocess.Popen([BINARY], env=env, cwd=self.profile.root, stdout=subprocess.DEVNULL, stderr=stderr)
        stderr.close()
        self.processes.append(process)
        return process

    def wait_for_stderr(self, text, process, limit=20):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            with open(os.path.join(self.profile.root, "stderr"), encoding="utf-8", errors="replace") as f:
                if text in f.read():
                    return
            if process.poll() is not None:
                raise AssertionError(f"tolvane ended ({process.returncode}) before writing {text!r}")
            time.sleep(0.05)
        raise AssertionError(f"no {text!r} on standard error within {limit} s")

    def test_a_fifo_or_a_link_at_the_log_leaves_the_log_on_standard_error(self):
        os.makedirs(self.profile.folder, mode=0o700)
        log = os.path.join(self.profile.folder, "app.log")
        outside = os.path.join(self.profile.root, "outside.txt")
        with open(outside, "w") as f:
            f.write("kept\n")
        for what, plant in (("a FIFO", lambda: os.mkfifo(log, 0o600)), ("a link", lambda: os.symlink(outside, log))):
            with self.subTest(what):
                plant()
                primary = self.start(self.profile.env())
                try:
                    self.wait_for_stderr(f"cannot open log file {log}: not a regular file", primary)
                    self.wait_for_stderr("] languages ", primary)
                    self.assertIsNone(primary.poll())
                finally:
                    primary.send_signal(signal.SIGTERM)
                    primary.wait(TIMEOUT)
                    os.unlink(log)
                self.assertEqual(read_text(outside), "kept\n")

    def test_a_link_at_the_previous_log_is_not_written_through(self):
        os.makedirs(self.profile.folder, mode=0o700)
        log = os.path.join(self.profile.folder, "app.log")
        with open(log, "w") as f:
            f.write("x" * 1048577)
        outside = os.path.join(self.profile.root, "outside.txt")
        with open(outside, "w") as f:
            f.write("kept\n")
        os.chmod(outside, 0o644)
        os.symlink(outside, log + ".1")
        primary = self.start(self.profile.env())
        self.profile.wait_for_line("languages ", primary)
        self.assertEqual(read_text(outside), "kept\n")
        self.assertEqual(os.stat(outside).st_mode & 0o777, 0o644)
        self.assertFalse(os.path.islink(log + ".1"))
        self.assertEqual(os.path.getsize(log + ".1"), 1048577)


class SharedTemporaryFolder(WithProfile):
    """Without XDG_RUNTIME_DIR the lock and the socket go to a folder of the user's own inside a
    shared, sticky temporary folder, where another user may have planted links."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("planting files as another user needs root")
        super().setUp()
        self.shared = tempfile.mkdtemp(prefix="tolvane-shared-")
        os.chmod(self.shared, 0o1777)
        self.private = os.path.join(self.shared, f"tolvane-{os.geteuid()}")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.shared, ignore_errors=True)

    def env(self):
        env = self.profile.env(TMPDIR=self.shared)
        env.pop("XDG_RUNTIME_DIR")
        return env

    def as_nobody(self, *command):
        subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command], check=True)

    def start(self):
        process = subprocess.Popen([BINARY], env=self.env(), cwd=self.profile.root, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def test_links_planted_at_the_lock_and_socket_names_are_not_followed(self):
        victim = os.path.join(self.shared, "victim")
        for name in ("tolvane.lock", "tolvane.sock"):
            self.as_nobody("ln", "-s", victim, os.path.join(self.shared, name))
        primary = self.start()
        self.profile.wait_for_line("languages ", primary)
        self.assertFalse(os.path.lexists(victim))
        self.assertFalse(any(l.startswith("cannot reach the running instance") for l in self.profile.log()))
        st = os.lstat(self.private)
        self.assertEqual((st.st_uid, st.st_mode & 0o7777), (os.geteuid(), 0o700))
        self.assertTrue(os.path.isfile(os.path.join(self.private, "tolvane.lock")))
        second = subprocess.run([BINARY], env=self.env(), cwd=self.profile.root, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn(b"already running: asked that instance to show its window", second.stderr)

    def test_a_private_folder_name_taken_by_another_user_is_not_used(self):
        theirs = os.path.join(self.shared, "theirs")
        self.as_nobody("mkdir", "-m", "0777", theirs)
        for what, plant in (("a link to their folder", ("ln", "-s", theirs, self.private)),
                            ("a folder of theirs", ("mkdir", "-m", "0777", self.private))):
            with self.subTest(what):
                self.as_nobody(*plant)
                primary = self.start()
                try:
                    self.profile.wait_for_line("languages ", primary)
                    self.assertIn(f"cannot reach the running instance, or become it: {self.private} is not a folder "
                                  "of this user's own", self.profile.log())
                    self.assertEqual(os.listdir(theirs), [])
                finally:
                    primary.send_signal(signal.SIGTERM)
                    primary.wait(TIMEOUT)
                    subprocess.run(["rm", "-rf", self.private], check=True)
                    os.unlink(os.path.join(self.profile.folder, "app.log"))


class Modes(unittest.TestCase):
    def run_mode(self, *args):
        profile = Profile()
        try:
            return subprocess.run([BINARY, *args], env=profile.env(), capture_output=True, timeout=TIMEOUT)
        finally:
            profile.remove()

    def test_pdf_worker_with_an_argument_ends_with_one_silently(self):
        result = self.run_mode("--pdf-worker", "x")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", b""))

    def test_smoke_test_without_a_path(self):
        result = self.run_mode("--package-smoke-test")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"Package smoke test failed: expected a PDF path\n")

    def test_version_ignores_later_arguments(self):
        result = self.run_mode("--version", "--pdf-worker")
        self.assertEqual((result.returncode, result.stdout), (0, b"Tolvane 0.0.1\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
