"""A child process in a network namespace of its own, where loopback is the only interface: a
test there can listen on the fixed ports that programs use (8004) and can discover nothing but
what it starts itself."""

import fcntl
import socket
import struct
import subprocess

import pytest

UNSHARE = ["unshare", "--user", "--map-root-user", "--net"]


def bring_up_loopback():
    """Called inside the namespace, where loopback starts down."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    layout = "16sH22x"  # struct ifreq: name, flags, rest of the union
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack(layout, fcntl.ioctl(s, siocgifflags, struct.pack(layout, b"lo", 0)))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack(layout, b"lo", flags | iff_up))


def unshare_failure():
    """Why no namespace can be made here, or None."""
    try:
        subprocess.run([*UNSHARE, "true"], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError) as e:
        return e
    return None


def can_unshare():
    return unshare_failure() is None


def run_in_own_network(command, **options):
    """Runs `command` in a namespace of its own; skips the test where none can be made."""
    failure = unshare_failure()
    if failure is not None:
        pytest.skip(f"no network namespace: {failure}")
    return subprocess.run([*UNSHARE, *command], capture_output=True, text=True, **options)
