"""The update through the real program under Xvfb: the build is installed into a tree of its own,
which is told to trust a release key made here (the built-in key is a setting); a loopback HTTPS
download site with a certificate made here offers the same tree as release 0.0.2, packed by tar
and signed with that key. The status bar's update button opens the update dialog, "Download
update" downloads, verifies and stages the release (the window shows its progress), and "Restart
to update" quits the program, whose second run swaps the trees and reopens the program from the
installed path, now at 0.0.2. Screenshots of each state are written for people to look at.

A tree on a read-only volume (a bind mount made read-only in a user and mount namespace of the
program's own) is told of the release too, and its update dialog says that the app cannot be
replaced where it is; its text is read on the desktop's accessibility bus."""

import functools
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from desktop_x11_test import (SCREENSHOTS, TIMEOUT, AccessibleXSession, XSessionTestCase, hiding_build_folders,
                              read_app_log, wait)

BUILD = os.environ["TOLVANE_BUILD_DIR"]
CONVERT = "/usr/bin/convert"
PACKAGE = "tolvane-0.0.2-linux-x86_64.tar.gz"


class Site:
    """The download site: files under a folder over HTTPS; the manifest's answer is held until
    release_manifest() (so that the window can be seen before it knows of the release), and the
    package is sent in paced pieces (so that the download can be seen)."""

    def __init__(self, folder, crt, key, package_seconds):
        self.manifest_asked = threading.Event()
        self.manifest_released = threading.Event()
        self.package_sent = 0
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.endswith("/releases/latest.json"):
                    site.manifest_asked.set()
                    site.manifest_released.wait(TIMEOUT)
                if not self.path.endswith("/" + PACKAGE):
                    return super().do_GET()
                with open(os.path.join(folder, "downloads", PACKAGE), "rb") as f:
                    data = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                piece = 1 << 16
                pause = package_seconds / max(1, len(data) // piece)
                for at in range(0, len(data), piece):
                    self.wfile.write(data[at:at + piece])
                    site.package_sent = at + piece
                    time.sleep(pause)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(crt, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.base = f"https://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.manifest_released.set()
        self.server.shutdown()
        self.server.server_close()


class UpdateX11(XSessionTestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tolvane-x11-update-")
        self.data = os.path.join(self.root, "data")
        self.folder = os.path.join(self.data, "tolvane")
        run_dir = os.path.join(self.root, "run")
        os.makedirs(self.folder, mode=0o700)
        os.makedirs(run_dir, mode=0o700)
        os.makedirs(os.path.join(self.root, "home"))
        self.opt = os.path.join(self.root, "opt")
        self.tree = os.path.join(self.opt, "tolvane")
        self.site = None
        self.app = None
        self.reopened = None
        self.app_env = dict(self.env, HOME=os.path.join(self.root, "home"), XDG_DATA_HOME=self.data,
                            XDG_RUNTIME_DIR=run_dir, LANG="en_US.UTF-8")

    def tearDown(self):
        if self.app is not None and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            self.app.wait(TIMEOUT)
        if self.reopened:
            try:
                os.kill(self.reopened, signal.SIGTERM)
            except ProcessLookupError:
                pass
            wait(lambda: not os.path.exists(f"/proc/{self.reopened}"), "the reopened program to end")
        if self.site is not None:
            self.site.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def x(self, *command, check=True):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=TIMEOUT, check=check)

    def run_tool(self, *command, **kwargs):
        return subprocess.run(command, capture_output=True, check=True, timeout=TIMEOUT * 5, **kwargs)

    def log(self):
        return read_app_log(self.folder)

    def shot(self, name):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        path = os.path.join(SCREENSHOTS, name)
        self.x("/usr/bin/import", "-window", "root", path)
        return path

    def installed(self, tree):
        with open(os.path.join(tree, "share", "tolvane", "package.json"), encoding="utf-8") as f:
            return json.load(f)

    def window_of(self, pid=None):
        found = self.x("xdotool", "search", "--onlyvisible", "--name", "^Tolvane$", check=False).stdout.split()
        for window in found:
            owner = self.x("xdotool", "getwindowpid", window, check=False).stdout.strip()
            if pid is None or owner == str(pid):
                return window, int(owner) if owner else None
        return None

    def release(self):
        """A release key, the installed tree that trusts it, and the signed release 0.0.2."""
        self.run_tool("cmake", "--install", BUILD, "--prefix", self.tree)
        key = os.path.join(self.root, "release.pem")
        self.run_tool("openssl", "genpkey", "-algorithm", "ed25519", "-out", key)
        der = self.run_tool("openssl", "pkey", "-in", key, "-pubout", "-outform", "DER").stdout
        public = der[-32:].hex()
        package_json = os.path.join(self.tree, "share", "tolvane", "package.json")
        info = self.installed(self.tree)
        info["key_id"] = hashlib.sha256(public.encode()).hexdigest()[:16]
        with open(package_json, "w", encoding="utf-8") as f:
            json.dump(info, f, indent=2)
        site = os.path.join(self.root, "site")
        os.makedirs(os.path.join(site, "releases"))
        downloads = os.path.join(site, "downloads")
        os.makedirs(downloads)
        staged = os.path.join(self.root, "release")
        shutil.copytree(self.tree, os.path.join(staged, "tolvane"), symlinks=True)
        info["version"] = "0.0.2"
        with open(os.path.join(staged, "tolvane", "share", "tolvane", "package.json"), "w", encoding="utf-8") as f:
            json.dump(info, f, indent=2)
        archive = os.path.join(downloads, PACKAGE)
        self.run_tool("tar", "--owner=0", "--group=0", "-czf", archive, "-C", staged, "tolvane")
        with open(archive, "rb") as f:
            sums = f"{hashlib.sha256(f.read()).hexdigest()}  {PACKAGE}\n"
        with open(os.path.join(downloads, "SHA256SUMS.txt"), "w") as f:
            f.write(sums)
        signature = self.run_tool("openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in",
                                  os.path.join(downloads, "SHA256SUMS.txt")).stdout
        with open(os.path.join(downloads, "SHA256SUMS.txt.sig"), "w") as f:
            f.write(signature.hex() + "\n")
        crt, tls_key = os.path.join(self.root, "tls.crt"), os.path.join(self.root, "tls.key")
        self.run_tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", tls_key, "-out", crt)
        self.site = Site(site, crt, tls_key, package_seconds=4.0)
        base = self.site.base

        def asset(name):
            size = os.path.getsize(os.path.join(downloads, name))
            return {"name": name, "browser_download_url": f"{base}downloads/{name}", "size": size}

        manifest = {"tag_name": "v0.0.2", "assets": [asset(PACKAGE), asset("SHA256SUMS.txt"),
                                                     asset("SHA256SUMS.txt.sig")]}
        with open(os.path.join(site, "releases", "latest.json"), "w") as f:
            json.dump(manifest, f)
        self.app_env.update(TOLVANE_UPDATE_URL=base, TOLVANE_UPDATE_KEY=public, TOLVANE_HUB_CA_FILE=crt)
        return os.path.getsize(archive)

    def bar_region(self, window):
        """The lowest strip of the window, where the status bar is, as (x, y, width, height)."""
        geometry = self.x("xdotool", "getwindowgeometry", "--shell", window).stdout
        g = dict(line.split("=", 1) for line in geometry.split())
        x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        strip = 44
        return x, y + h - strip, w, strip

    def screen_part(self, region, name):
        path = os.path.join(self.root, name)
        x, y, w, h = region
        self.x("/usr/bin/import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path)
        return path

    def changed_box(self, before, after):
        """The box (x, y, width, height) of what differs between two screenshots of one size, or None."""
        info = subprocess.run([CONVERT, before, after, "-compose", "difference", "-composite", "-colorspace", "gray",
                               "-threshold", "10%", "-trim", "info:-"], capture_output=True, text=True,
                              timeout=TIMEOUT).stdout
        found = re.search(r" (\d+)x(\d+) \d+x\d+\+(\d+)\+(\d+) ", info)
        if not found:
            return None
        w, h, x, y = (int(v) for v in found.groups())
        if w < 8 or h < 8:
            return None
        return x, y, w, h

    def update_button(self, window):
        """The status bar before and after the program learns of the release (the manifest's answer is
        let go once it was asked for): the difference is the update button. Returns the bar's region
        and the button's middle."""
        self.assertTrue(self.site.manifest_asked.wait(TIMEOUT), "the program never asked for the manifest")
        time.sleep(1.0)
        region = self.bar_region(window)
        before = self.screen_part(region, "bar-before.png")
        self.site.manifest_released.set()
        box = None

        def button_shown():
            nonlocal box
            box = self.changed_box(before, self.screen_part(region, "bar-after.png"))
            return box is not None

        wait(button_shown, "the update button")
        time.sleep(0.5)
        return region, (region[0] + box[0] + box[2] // 2, region[1] + box[1] + box[3] // 2)

    def test_the_update_dialog_downloads_a_signed_release_and_the_program_reopens_updated(self):
        archive_size = self.release()
        with open(os.path.join(self.folder, "settings.json"), "w") as f:
            f.write('{"first_run_setup_pending": false}\n')
        # The tree runs as on a machine that only unpacked it: the folders of the machine that built it
        # are hidden from the program, from its second run that installs the release, and from the
        # release's program that it reopens.
        program = [os.path.join(self.tree, "bin", "tolvane")]
        command = hiding_build_folders(program, keep=[self.root])
        if command is None:
            print("no user and mount namespace here: the build machine's folders stay in view", flush=True)
        self.app = subprocess.Popen(command or program, env=self.app_env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window, _ = wait(lambda: self.window_of(self.app.pid), "the installed program's window")
        self.x("xdotool", "windowactivate", "--sync", window, check=False)
        region, click = self.update_button(window)
        self.assertEqual(self.bar_region(window), region, "the window moved")
        self.shot("update-available.png")

        self.x("xdotool", "mousemove", str(click[0]), str(click[1]), "click", "1")
        dialog = wait(lambda: next((w for w in self.x("xdotool", "search", "--onlyvisible", "--class", "tolvane",
                                                         check=False).stdout.split() if w != window), None),
                      "the update dialog")
        time.sleep(0.5)
        self.shot("update-dialog.png")
        self.x("xdotool", "windowactivate", "--sync", dialog, check=False)
        self.x("xdotool", "key", "Return")  # "Download update", the dialog's default button
        wait(lambda: self.site.package_sent > archive_size // 3, "the download under way")
        self.shot("update-downloading.png")
        wait(lambda: "is ready to install" in self.log(), "the staged update", timeout=TIMEOUT * 3)
        time.sleep(0.5)
        self.shot("update-ready.png")
        staging = os.path.join(self.opt, ".tolvane-update")
        self.assertEqual(self.installed(os.path.join(staging, "new", "tolvane"))["version"], "0.0.2")

        # "Restart to update": the program quits, its second run swaps the trees and reopens the
        # program from the installed path.
        self.x("xdotool", "mousemove", str(click[0]), str(click[1]), "click", "1")
        self.assertEqual(self.app.wait(TIMEOUT), 0)
        wait(lambda: "update to 0.0.1 installed" in self.log(), "the second run's report", timeout=TIMEOUT * 2)
        self.assertEqual(self.installed(self.tree)["version"], "0.0.2")
        found = wait(lambda: self.window_of(), "the reopened program's window", timeout=TIMEOUT * 2)
        self.reopened = found[1]
        self.assertEqual(os.readlink(f"/proc/{self.reopened}/exe"), os.path.join(self.tree, "bin", "tolvane"))
        time.sleep(1.0)
        self.shot("update-installed.png")
        # The replaced tree is kept in the staging folder until the next download clears it.
        old = [e for e in os.listdir(staging) if e.startswith("old-")]
        self.assertEqual(len(old), 1, os.listdir(staging))
        self.assertEqual(self.installed(os.path.join(staging, old[0], "tolvane"))["version"], "0.0.1")
        self.assertFalse(os.path.exists(os.path.join(staging, "ready.json")))
        self.assertFalse(os.path.exists(os.path.join(staging, "failed.txt")))
        log = self.log()
        for line in ("downloading " + PACKAGE + " for the update to 0.0.2", "the update to 0.0.2 is ready to install",
                     "quitting to install the update to 0.0.2"):
            self.assertIn(line, log)


class UpdateLocationX11(AccessibleXSession, UpdateX11):
    """The installed program run from a read-only place: the update dialog names the location."""

    # The download journey is its parent's alone.
    test_the_update_dialog_downloads_a_signed_release_and_the_program_reopens_updated = None

    @classmethod
    def setUpClass(cls):
        if subprocess.run(["unshare", "-rm", "true"], capture_output=True, timeout=TIMEOUT).returncode != 0:
            raise unittest.SkipTest("no user and mount namespace for a read-only place here")
        super().setUpClass()

    def shown_texts(self):
        return [name for _, name in self.shown_accessible()]

    def test_a_tree_on_a_read_only_volume_is_told_it_cannot_be_replaced_there(self):
        self.release()
        with open(os.path.join(self.folder, "settings.json"), "w") as f:
            f.write('{"first_run_setup_pending": false}\n')
        self.app_env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        # The folder of the tree is made read-only for the program alone, as a read-only volume.
        read_only = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2"'
        self.app = subprocess.Popen(["unshare", "-rm", "sh", "-c", read_only, "sh", self.opt,
                                     os.path.join(self.tree, "bin", "tolvane")],
                                    env=self.app_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window, _ = wait(lambda: self.window_of(self.app.pid), "the installed program's window")
        self.x("xdotool", "windowactivate", "--sync", window, check=False)
        _, click = self.update_button(window)
        self.x("xdotool", "mousemove", str(click[0]), str(click[1]), "click", "1")
        wait(lambda: "The app cannot be replaced in its current location." in self.shown_texts(),
             "the location text in the update dialog")
        texts = self.shown_texts()
        self.assertIn("Open the download page", texts)
        self.assertNotIn("Download update", texts)
        self.assertNotIn("Download the new version from the download page to update this copy.", texts)
        self.shot("update-dialog-location.png")
        self.x("xdotool", "key", "Escape")
        # Nothing was downloaded, and the tree is as it was.
        self.assertEqual(self.site.package_sent, 0)
        self.assertEqual(self.installed(self.tree)["version"], "0.0.1")
        self.assertFalse(os.path.exists(os.path.join(self.opt, ".tolvane-update", "ready.json")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
