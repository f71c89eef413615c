"""Runs test code in an interpreter of its own, for what is process-wide or happens only once
per process (the log, tracing set-up, the module import)."""

import subprocess
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def run_fresh_interpreter(code, *args, timeout=120, stdin_text=None):
    """Runs the dedented `code` with `args` as sys.argv[1:] from the project root, and
    `stdin_text` on its standard input, checks that it succeeded and returns the completed
    process (text output captured)."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], cwd=ROOT,
                          input=stdin_text, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return done
