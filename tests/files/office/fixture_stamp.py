"""Keeps generated test fixtures while the script that made them is unchanged."""

import hashlib
import os
import shutil
import sys


def start(out, script):
    """Ends the process when `out` already holds what `script` makes; otherwise empties `out`."""
    stamp = os.path.join(out, "stamp")
    mine = hashlib.sha256(open(script, "rb").read()).hexdigest()
    if os.path.exists(stamp) and open(stamp).read() == mine:
        sys.exit(0)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    return lambda: open(stamp, "w").write(mine)
