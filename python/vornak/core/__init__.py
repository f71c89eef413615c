"""Python interface of the client library."""
from . import _core
from ._core import *  # noqa: F401,F403
from ._core import __commit_hash__, __doc__, __version__, _compile_mivo, _tracing, errors  # noqa: F401

# The classes live in the extension module; naming them here lets help() and pydoc list them
# as this package's own.
__all__ = sorted(name for name in dir(_core) if not name.startswith("_"))
