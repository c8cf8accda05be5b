"""The real tolvane under Xvfb with openbox, as a user meets the external PDF engine: in Settings the
stand-in engine (it speaks BabelDOC's command line and calls the program's endpoint through the
openai client) is chosen in the open panel and reads "Ready to use"; the Files tab then offers
"For papers" for a PDF made by ghostscript; that output is chosen, translated and saved, and the
saved PDF beside its source holds the translation (qpdf and pdftotext judge it). Widgets are found
through the desktop's accessibility bus by their role and shown name and clicked with xdotool at
their place on the screen; paths are typed into the panels. Screenshots of Settings with the
engine and of the Files tab offering "For papers", in the light and the dark theme, are written for
people to look at."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from desktop_x11_test import BINARY, SCREENSHOTS, TIMEOUT, AccessibleXSession, wait

MODEL_MAKER = os.environ["TOLVANE_MAKE_TEST_MODEL"]
PDFIUM = os.environ["TOLVANE_PDFIUM"]
ENGINE = os.environ["TOLVANE_STAND_IN_ENGINE"]
ANSWER = "Translated paper text."

PAPER = """%!PS
/Helvetica findfont 12 scalefont setfont
72 720 moveto (This paper describes how the translation of scientific documents works.) show
72 600 moveto (Second paragraph of the page.) show
showpage
72 720 moveto (The second page explains the method and the results of the study.) show
showpage
"""


class PaperEngineX11(AccessibleXSession):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        global pyatspi
        pyatspi = cls.atspi

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tolvane-x11-paper-")
        self.folder = os.path.join(self.root, "data", "tolvane")
        run_dir = os.path.join(self.root, "run")
        os.makedirs(self.folder, mode=0o700)
        os.makedirs(run_dir, mode=0o700)
        os.makedirs(os.path.join(self.root, "home"))
        self.docs = os.path.join(self.root, "docs")
        os.makedirs(self.docs)
        model = os.path.join(self.root, "plamo-paper.gguf")
        subprocess.run([MODEL_MAKER, "--out", model, "--tokens", "plamo", "--answer", ANSWER], check=True,
                       stdout=subprocess.DEVNULL, timeout=TIMEOUT)
        self.source = os.path.join(self.docs, "paper.pdf")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                        "-sOutputFile=" + self.source, "-"], input=PAPER.encode(), check=True, timeout=TIMEOUT)
        self.app_env = dict(self.env, HOME=os.path.join(self.root, "home"), XDG_DATA_HOME=os.path.join(self.root, "data"),
                            XDG_RUNTIME_DIR=run_dir, LANG="en_US.UTF-8", TOLVANE_MODEL=model,
                            TOLVANE_PDFIUM_LIBRARY=PDFIUM, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                            QT_ACCESSIBILITY="1")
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
                return f.read()
        except FileNotFoundError:
            return ""

    def shot(self, name):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        time.sleep(0.3)  # the last frame drawn
        self.x("/usr/bin/import", "-window", "root", os.path.join(SCREENSHOTS, name))

    # --- the accessibility tree of the program
    def application(self):
        return self.accessible_application()

    def find(self, role, name, showing=True):
        app = self.application()
        if app is None:
            return None

        def matches(node):
            try:
                if node.getRoleName() != role or node.name != name:
                    return False
                states = node.getState()
                return not showing or (states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE))
            except Exception:
                return False

        return pyatspi.findDescendant(app, matches)

    def await_widget(self, role, name, timeout=TIMEOUT, enabled=True):
        def ready():
            node = self.find(role, name)
            if node is None:
                return None
            if enabled and not node.getState().contains(pyatspi.STATE_ENABLED):
                return None
            return node
        try:
            return wait(ready, f"the {role} {name!r}", timeout)
        except AssertionError:
            self.shot("paper-engine-missing.png")
            raise AssertionError(f"no {role} {name!r} shown; shown are:\n" + "\n".join(self.shown_widgets()) +
                                 "\nthe log:\n" + self.log())

    def shown_widgets(self):
        return [f"{role}: {name}" for role, name in self.shown_accessible()]

    def checked(self, role, name):
        node = self.find(role, name)
        return node is not None and node.getState().contains(pyatspi.STATE_CHECKED)

    def click(self, role, name, timeout=TIMEOUT):
        node = self.await_widget(role, name, timeout)
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.x("xdotool", "mousemove", "--sync", str(box.x + box.width // 2), str(box.y + box.height // 2),
               "click", "1")
        return node

    def focused_text_field(self):
        app = self.application()
        if app is None:
            return None

        def matches(node):
            try:
                states = node.getState()
                return node.getRoleName() == "text" and states.contains(pyatspi.STATE_FOCUSED)
            except Exception:
                return False

        return pyatspi.findDescendant(app, matches)

    def answer_panel(self, title, path):
        """Types the path into the file name field of the open panel and accepts it."""
        self.await_widget("dialog", title, enabled=False)
        wait(self.focused_text_field, "the panel's file name field to have the focus")
        self.x("xdotool", "type", "--delay", "10", path)
        self.x("xdotool", "key", "Return")

    def test_settings_engine_then_a_paper_saved_for_papers(self):
        with open(os.path.join(self.folder, "settings.json"), "w") as f:
            f.write('{"first_run_setup_pending": false, "model_fixed": true, "target_language": "ja",'
                    ' "theme": "light"}\n')
        self.app = subprocess.Popen([BINARY], env=self.app_env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        window = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tolvane$").stdout.split()[0]
        self.x("xdotool", "windowactivate", "--sync", window, check=False)
        wait(lambda: "model ready" in self.log(), "the model loaded")

        # Settings > Advanced > Choose babeldoc-engine… > the stand-in engine.
        self.click("push button", "Settings")
        self.click("push button", "Advanced")
        self.click("push button", "Choose babeldoc-engine…")
        self.answer_panel("Choose babeldoc-engine…", ENGINE)
        self.await_widget("label", "Ready to use", timeout=120, enabled=False)
        self.shot("settings-engine-light.png")
        self.x("xdotool", "key", "Escape")

        # Files > Choose files… > the paper; "For papers" is offered.
        self.click("check box", "Files")  # the tabs are checkable buttons
        self.click("push button", "Choose files…")
        self.answer_panel("Open", self.source)
        self.await_widget("check box", "For papers (BabelDOC, experimental)")
        self.shot("files-for-papers-light.png")
        self.click("check box", "For papers (BabelDOC, experimental)")
        wait(lambda: self.checked("check box", "For papers (BabelDOC, experimental)"), "For papers chosen")
        # The paper is in English: its source is chosen in the toolbar, since a detected source
        # goes to the engine only for a paper in Japanese.
        self.click("push button", "English · Auto")
        time.sleep(0.5)  # the popup's search field takes the keys once it is shown
        self.x("xdotool", "type", "--delay", "10", "Engl")
        self.x("xdotool", "key", "Return")
        self.await_widget("push button", "English")
        self.click("push button", "Translate")
        self.click("push button", "Save", timeout=180)
        saved = os.path.join(self.docs, "paper.ja.layout.pdf")
        try:
            wait(lambda: os.path.exists(saved), "the saved PDF " + saved)
        except AssertionError:
            self.shot("paper-engine-not-saved.png")
            raise AssertionError(f"nothing saved as {saved}; in the folder: {os.listdir(self.docs)}; the log:\n"
                                 + self.log())
        wait(lambda: subprocess.run(["qpdf", "--check", saved], capture_output=True).returncode == 0,
             "a complete saved PDF")
        text = subprocess.run(["pdftotext", saved, "-"], capture_output=True, text=True, check=True,
                              timeout=TIMEOUT).stdout
        self.assertIn(ANSWER, text)
        self.assertIn("babeldoc: finished as ok", self.log())

        # The same windows in the dark theme.
        self.click("push button", "Settings")
        self.click("check box", "Dark")
        self.click("push button", "Advanced")
        self.await_widget("label", "Ready to use", enabled=False)
        self.shot("settings-engine-dark.png")
        self.x("xdotool", "key", "Escape")
        self.click("push button", "Choose a format for retranslation")
        self.await_widget("check box", "For papers (BabelDOC, experimental)")
        self.shot("files-for-papers-dark.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
