"""Failures that a module raises by a later call, collected while a test waits on the module."""

import time

import vornak.core as core


def raised_until_zero(module, path, timeout=10.0):
    """Reads the module parameter until it is 0 again, then once more; returns what the reads on
    the way raised. A failure found by the module thread is raised by exactly one later call."""
    raised = []

    def value():
        try:
            return module.getInt(path)
        except core.errors.CoreError as error:
            raised.append(str(error))
            return -1

    deadline = time.monotonic() + timeout
    while value() != 0:
        assert time.monotonic() < deadline, f"{path} never read 0 again; raised {raised}"
        time.sleep(0.02)
    value()
    return raised
