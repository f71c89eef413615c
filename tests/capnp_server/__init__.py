"""A server kernel of the Cap'n Proto session protocol, for tests.

It loads the project's schema files at run time, so a second Cap'n Proto implementation
checks the schema text and the wire format the client library produces."""

import os

# Before numpy loads, as in the emulator (tests/emulator/__init__.py).
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
