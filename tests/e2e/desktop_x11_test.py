"""The real tolvane under Xvfb with the openbox window manager: the main window is found
with xdotool, Ctrl+Q quits cleanly, and a text copied twice with xclip reaches the window.
A screenshot of the screen is written for people to look at. The program is started only once
the test's own X display and window manager answer."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ["TOLVANE_BIN"]
SCREENSHOTS = os.environ.get("TOLVANE_SCREENSHOTS", tempfile.gettempdir())
TIMEOUT = 60


def wait(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def read_app_log(folder):
    """The text of the profile's app.log in `folder`; empty while there is none."""
    try:
        with open(os.path.join(folder, "app.log"), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def hiding_build_folders(command, keep=()):
    """`command` run in a user and mount namespace of its own in which each folder of the machine that
    built the program (TOLVANE_BUILD_FOLDERS, separated by ":": the dependency cache, the build and
    source trees) is an empty file system, as on a machine that has only the installed tree; a folder
    that holds one of the paths in `keep` (the tree, the test's files) is left as it is, with a note.
    None where the system makes no such namespace."""
    if subprocess.run(["unshare", "-rm", "true"], capture_output=True, timeout=TIMEOUT).returncode != 0:
        return None
    folders = []
    for folder in os.environ.get("TOLVANE_BUILD_FOLDERS", "").split(":"):
        if not folder or not os.path.isdir(folder):
            continue
        folder = os.path.realpath(folder)
        if any(os.path.commonpath([folder, os.path.realpath(k)]) == folder for k in keep):
            print(f"{folder} holds the installed tree or the test's files: not hidden", flush=True)
            continue
        folders.append(folder)
    # The deepest first: a folder mounted over hides what was mounted below it.
    folders.sort(key=len, reverse=True)
    script = 'n=$1; shift; while [ "$n" -gt 0 ]; do mount -t tmpfs tmpfs "$1" || exit 125; shift; n=$((n - 1)); done; ' \
             'exec "$@"'
    return ["unshare", "-rm", "sh", "-c", script, "sh", str(len(folders)), *folders, *command]


class NoSession(Exception):
    pass


def start_x_session(env, screen="1400x900x24", timeout=TIMEOUT):
    """Xvfb on a display it picks itself and openbox on it, returned only once both answer (the server
    to xdpyinfo, openbox by claiming the screen). A display can vanish under a new session where other
    X servers come and go (one that ends removes the socket of the number it had): such an attempt is
    ended and a new server started, up to three attempts; then the reasons, with nothing left running.
    Returns the display and the two processes."""
    deadline = time.monotonic() + timeout
    reasons = []
    for attempt in range(1, 4):
        try:
            return x_session_attempt(env, screen, deadline)
        except NoSession as e:
            reasons.append(f"attempt {attempt}: {e}")
        if time.monotonic() > deadline:
            break
    raise AssertionError("no X display and window manager of its own answered: " + "; ".join(reasons))


def x_session_attempt(env, screen, deadline):
    processes = []

    def give_up(reason):
        for process in reversed(processes):
            process.kill()
            process.wait(TIMEOUT)
        raise NoSession(reason)

    read, write = os.pipe()
    log = tempfile.TemporaryFile()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=log)
    processes.append(xvfb)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()  # at the server's exit, an empty line
    if not number.isdigit():
        xvfb.wait(TIMEOUT)
        log.seek(0)
        give_up(f"Xvfb gave no display: {log.read().decode(errors='replace')[-500:]}")
    display = ":" + number
    session = dict(env, DISPLAY=display)

    def answers(command):
        return subprocess.run(command, env=session, capture_output=True, timeout=TIMEOUT).returncode == 0

    while not answers(["xdpyinfo"]):
        if xvfb.poll() is not None:
            give_up(f"Xvfb exited before {display} answered")
        if time.monotonic() > deadline:
            give_up(f"the X display {display} did not answer in time")
        time.sleep(0.05)
    wm = subprocess.Popen(["openbox"], env=session, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(wm)
    while b"window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=session,
                                             capture_output=True, timeout=TIMEOUT).stdout:
        if wm.poll() is not None:
            give_up(f"openbox exited on {display}")
        if time.monotonic() > deadline:
            give_up(f"openbox did not come up on {display} in time")
        time.sleep(0.05)
    return display, xvfb, wm


class XSessionTestCase(unittest.TestCase):
    """Tests that share one X server and window manager, started for the class and ended after it;
    the program's environment is this one without Tolvane's own variables or a Wayland display."""

    @classmethod
    def setUpClass(cls):
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVANE_") and k != "WAYLAND_DISPLAY"}
        cls.env.update(QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8", LANGUAGE="")
        cls.display, cls.xvfb, cls.wm = start_x_session(cls.env)
        cls.env.update(DISPLAY=cls.display)

    @classmethod
    def tearDownClass(cls):
        for process in (cls.wm, cls.xvfb):
            process.terminate()
            process.wait(TIMEOUT)


class AccessibleXSession(XSessionTestCase):
    """An X session with a session bus of the test's own, on which the desktop's accessibility bus
    is started on demand: the program's widgets are read there with pyatspi (`cls.atspi`)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=cls.env, capture_output=True, text=True,
                             check=True, timeout=TIMEOUT).stdout
        for line in out.splitlines():
            if line.startswith("DBUS_SESSION_BUS_ADDRESS=") or line.startswith("DBUS_SESSION_BUS_PID="):
                key, value = line.rstrip(";").split("=", 1)
                cls.env[key] = value.strip("'")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = cls.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = cls.display
        import pyatspi  # reads the session bus address as it is imported
        cls.atspi = pyatspi

    @classmethod
    def tearDownClass(cls):
        pid = cls.env.get("DBUS_SESSION_BUS_PID")
        if pid:
            try:
                os.kill(int(pid), signal.SIGTERM)
            except ProcessLookupError:
                pass
        super().tearDownClass()

    def accessible_application(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "tolvane":
                return app
        return None

    def shown_accessible(self):
        """(role, name) of each shown accessible object of the program that has a name."""
        found = []

        def walk(node, depth):
            if node is None or depth > 40:
                return
            try:
                if node.getState().contains(self.atspi.STATE_SHOWING) and node.name:
                    found.append((node.getRoleName(), node.name))
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            except Exception:
                pass

        walk(self.accessible_application(), 0)
        return found


class X11Desktop(XSessionTestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tolvane-x11-")
        self.data = os.path.join(self.root, "data")
        self.folder = os.path.join(self.data, "tolvane")
        self.run_dir = os.path.join(self.root, "run")
        os.makedirs(self.folder, mode=0o700)
        os.makedirs(self.run_dir, mode=0o700)
        os.makedirs(os.path.join(self.root, "home"))
        self.app_env = dict(self.env, HOME=os.path.join(self.root, "home"), XDG_DATA_HOME=self.data,
                            XDG_RUNTIME_DIR=self.run_dir)
        self.app = None

    def tearDown(self):
        if self.app is not None and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            self.app.wait(TIMEOUT)
        shutil.rmtree(self.root, ignore_errors=True)

    def x(self, *command, check=True):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=TIMEOUT, check=check)

    def log(self):
        try:
            with open(os.path.join(self.folder, "app.log"), encoding="utf-8") as f:
                return [line.split("] ", 1)[1].rstrip("\n") for line in f if "] " in line]
        except FileNotFoundError:
            return []

    def start(self, settings=None):
        if settings is not None:
            with open(os.path.join(self.folder, "settings.json"), "w") as f:
                f.write(settings)
        self.app = subprocess.Popen([BINARY], env=self.app_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tolvane$")
        return result.stdout.split()[0]

    def map_state(self, window):
        return next(l for l in self.x("xwininfo", "-id", window).stdout.splitlines() if "Map State" in l).split()[-1]

    def test_main_window_opens_and_ctrl_q_quits_cleanly(self):
        window = self.start()
        self.assertEqual(self.x("xdotool", "getwindowname", window).stdout.strip(), "Tolvane")
        wait(lambda: self.map_state(window) == "IsViewable", "the window shown")
        os.makedirs(SCREENSHOTS, exist_ok=True)
        shot = os.path.join(SCREENSHOTS, "main-window.png")
        self.x("/usr/bin/import", "-window", "root", shot)
        self.assertTrue(os.path.getsize(shot) > 0)
        self.x("xdotool", "windowactivate", "--sync", window)
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(self.app.wait(TIMEOUT), 0)

    def test_settings_window_opens_with_ctrl_comma_and_closes_with_escape(self):
        window = self.start()
        self.x("xdotool", "windowactivate", "--sync", window)
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+comma")
        dialog = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Settings").stdout.split()[0]
        wait(lambda: self.map_state(dialog) == "IsViewable", "the settings window shown")
        os.makedirs(SCREENSHOTS, exist_ok=True)
        self.x("/usr/bin/import", "-window", "root", os.path.join(SCREENSHOTS, "settings-window.png"))
        self.x("xdotool", "windowactivate", "--sync", dialog)
        self.x("xdotool", "key", "Escape")
        wait(lambda: self.x("xdotool", "search", "--onlyvisible", "--name", "^Settings", check=False).returncode != 0,
             "the settings window to close")
        self.assertIsNone(self.app.poll())

    def frame_origin(self, window):
        # The position of the window itself (inside the window manager's frame).
        geometry = self.x("xdotool", "getwindowgeometry", window).stdout
        position = next(l for l in geometry.splitlines() if "Position" in l).split()[1]
        return tuple(int(v) for v in position.split(","))

    def test_window_placement_is_saved_on_quit_and_restored(self):
        window = self.start()
        self.x("xdotool", "windowsize", "--sync", window, "900", "600")
        self.x("xdotool", "windowmove", "--sync", window, "200", "120")
        wait(lambda: self.x("xdotool", "getwindowgeometry", window).stdout.count("900x600") == 1, "the new size")
        before = self.frame_origin(window)
        self.x("xdotool", "windowactivate", "--sync", window)
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(self.app.wait(TIMEOUT), 0)
        with open(os.path.join(self.folder, "settings.json"), encoding="utf-8") as f:
            saved = json.load(f)
        placement = saved["window_placement"]
        self.assertRegex(placement["display"], r"^[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual((placement["width"], placement["height"]), (900, 600))
        self.assertFalse(saved["window_maximized"])
        again = self.start()
        wait(lambda: self.x("xdotool", "getwindowgeometry", again).stdout.count("900x600") == 1, "the saved size")
        # Opened again where it was, on the display it was on.
        wait(lambda: self.frame_origin(again) == before, f"the window back at {before}", timeout=10)

    def test_text_copied_twice_elsewhere_reaches_the_window(self):
        window = self.start('{"double_copy": true}')
        wait(lambda: "watching the clipboard for double copies" in self.log(), "the watcher")
        # The user works in another application: the main window is minimized.
        self.x("xdotool", "windowminimize", "--sync", window)
        text = "Zwei Mal kopiert: ünïcödé"
        for _ in range(2):
            subprocess.run(["xclip", "-selection", "clipboard"], input=text.encode(), env=self.env, timeout=TIMEOUT,
                           check=True)
            time.sleep(0.15)  # the pace under test: two copies well within the double-copy interval
        wait(lambda: f"double copy: translating {len(text)} characters" in self.log(), "the double copy")
        wait(lambda: self.map_state(window) == "IsViewable", "the window shown again")

    def test_copies_far_apart_are_not_a_double_copy(self):
        self.start('{"double_copy": true}')
        wait(lambda: "watching the clipboard for double copies" in self.log(), "the watcher")
        for text in ("first", "second"):
            subprocess.run(["xclip", "-selection", "clipboard"], input=text.encode(), env=self.env, timeout=TIMEOUT,
                           check=True)
            time.sleep(1.0)  # the pace under test: copies farther apart than the double-copy interval
        self.assertFalse(any(line.startswith("double copy") for line in self.log()), self.log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
