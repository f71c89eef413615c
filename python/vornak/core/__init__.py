"""Python interface of the client library."""
from ._core import *  # noqa: F401,F403
from ._core import __commit_hash__, __doc__, __version__, _tracing, errors  # noqa: F401
