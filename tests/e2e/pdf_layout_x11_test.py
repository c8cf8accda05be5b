"""The real tolvane under Xvfb translates a PDF with "Translation only (preserve layout)": a PDF made
by ghostscript is given on the command line, translated with a generated model (Ctrl+Return) and
saved beside its source (Ctrl+S); the saved file holds the translations where the source text stood,
and none of the source text. A screenshot of the file tab with its notes is written for people to
look at."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from desktop_x11_test import BINARY, SCREENSHOTS, TIMEOUT, XSessionTestCase, wait

MODEL_MAKER = os.environ["TOLVANE_MAKE_TEST_MODEL"]
PDFIUM = os.environ["TOLVANE_PDFIUM"]
ANSWER = "Bonjour le monde, voici la traduction."

NOTES = """%!PS
<< /PageSize [612 792] >> setpagedevice
/NimbusSans-Bold findfont 16 scalefont setfont 72 730 moveto (Field notes) show
/NimbusSans-Regular findfont 12 scalefont setfont
72 700 moveto (The quick brown fox jumps over the lazy dog in the garden.) show
72 660 moveto (The children play outside while their parents cook dinner.) show
showpage
"""


class PdfLayoutX11(XSessionTestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tolvane-x11-layout-")
        self.folder = os.path.join(self.root, "data", "tolvane")
        run_dir = os.path.join(self.root, "run")
        os.makedirs(self.folder, mode=0o700)
        os.makedirs(run_dir, mode=0o700)
        os.makedirs(os.path.join(self.root, "home"))
        self.docs = os.path.join(self.root, "docs")
        os.makedirs(self.docs)
        model = os.path.join(self.root, "model.gguf")
        subprocess.run([MODEL_MAKER, "--out", model, "--tokens", "plamo", "--answer", ANSWER], check=True,
                       stdout=subprocess.DEVNULL, timeout=TIMEOUT)
        self.source = os.path.join(self.docs, "notes.pdf")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                        "-sOutputFile=" + self.source, "-"], input=NOTES.encode(), check=True, timeout=TIMEOUT)
        self.app_env = dict(self.env, HOME=os.path.join(self.root, "home"), XDG_DATA_HOME=os.path.join(self.root, "data"),
                            XDG_RUNTIME_DIR=run_dir, LANG="en_US.UTF-8", TOLVANE_MODEL=model,
                            TOLVANE_PDFIUM_LIBRARY=PDFIUM)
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

    def text_of(self, pdf):
        return subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, check=True,
                              timeout=TIMEOUT).stdout

    def test_pdf_is_translated_in_its_layout_and_saved_beside_its_source(self):
        with open(os.path.join(self.folder, "settings.json"), "w") as f:
            f.write('{"first_run_setup_pending": false, "target_language": "fr", "pdf_layout": true}\n')
        self.app = subprocess.Popen([BINARY, self.source], env=self.app_env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        window = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tolvane$").stdout.split()[0]
        wait(lambda: "model ready" in self.log(), "the model loaded")
        self.x("xdotool", "windowactivate", "--sync", window, check=False)
        saved = os.path.join(self.docs, "notes.fr.layout.pdf")
        translated = False

        def saved_once_translated():
            nonlocal translated
            if not translated:
                self.x("xdotool", "key", "--clearmodifiers", "ctrl+Return")
                translated = True
                return False
            # Ctrl+S saves once the translation has been reviewed; until then it does nothing.
            self.x("xdotool", "key", "--clearmodifiers", "ctrl+s")
            time.sleep(0.2)
            return os.path.exists(saved)

        try:
            wait(saved_once_translated, "the translation saved as " + saved)
        except AssertionError:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            self.x("/usr/bin/import", "-window", "root", os.path.join(SCREENSHOTS, "pdf-layout-not-saved.png"))
            raise AssertionError("nothing saved; the log:\n" + self.log())
        wait(lambda: subprocess.run(["qpdf", "--check", saved], capture_output=True).returncode == 0,
             "a complete saved file")
        time.sleep(0.5)
        os.makedirs(SCREENSHOTS, exist_ok=True)
        self.x("/usr/bin/import", "-window", "root", os.path.join(SCREENSHOTS, "pdf-layout-saved.png"))
        text = self.text_of(saved)
        self.assertEqual(text.count(ANSWER), 3, text)
        for line in ("Field notes", "quick brown fox", "children play outside"):
            self.assertNotIn(line, text)
        info = subprocess.run(["pdfinfo", saved], capture_output=True, text=True, check=True).stdout
        self.assertIn("Pages:           1", info)
        self.assertNotIn("layout PDF fallback", self.log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
