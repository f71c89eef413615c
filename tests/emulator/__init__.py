"""A data-server emulator speaking the server side of the binary session protocol."""

from .server import DataServerEmulator  # noqa: F401
from .scenarios import SCENARIOS, make_emulator, run  # noqa: F401
