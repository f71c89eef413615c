"""The project's schema files, loaded with pycapnp's own parser."""

import json
from pathlib import Path

import capnp

ROOT = Path(__file__).resolve().parents[2]
SOURCES = ROOT / "src"
# "/capnp/c++.capnp" ships with pycapnp and with the distribution's capnproto.
IMPORTS = [str(SOURCES), str(Path(capnp.__file__).resolve().parents[1]), "/usr/include"]

capnp.remove_import_hook()
session = capnp.load(str(SOURCES / "io/protocol/capnp/session/session_protocol.capnp"),
                     imports=IMPORTS)
orchestrator = capnp.load(str(SOURCES / "io/protocol/capnp/orchestrator/orchestrator.capnp"),
                          imports=IMPORTS)
# The body of an HTTP kernel look-up; a parser of its own, as variants has.
http_bodies = capnp.SchemaParser().load(str(Path(__file__).with_name("http_bodies.capnp")),
                                        imports=IMPORTS)
hello = capnp.load(str(SOURCES / "io/protocol/capnp/common/hello_msg.capnp"), imports=IMPORTS)
# Malformed answers for tests; a parser of its own, as it reuses the interface ids.
variants = capnp.SchemaParser().load(str(Path(__file__).with_name("variants.capnp")),
                                     imports=IMPORTS)

# Lists that claim more values than they hold; a parser of its own, as it reuses an interface id.
claims = capnp.SchemaParser().load(str(Path(__file__).with_name("claims.capnp")), imports=IMPORTS)

HELLO_LENGTH = 256
NOT_FOUND = 0x4003


def hello_block(kind="tqm", protocol="capnp", schema="1.5.0", l1_ver="26.1.0", last_byte=0,
                truncate=None, raw=None):
    """The bytes a kernel writes first: the HelloMsg as JSON, a line feed, spaces up to byte
    255 and `last_byte` (NUL) as byte 256; `truncate` keeps only that many bytes."""
    if raw is not None:
        block = raw.encode("latin-1")
    else:
        fields = {"kind": kind}
        # None leaves the field out, as a server that predates it does.
        if protocol is not None:
            fields["protocol"] = protocol
        if schema is not None:
            fields["schema"] = schema
        if l1_ver is not None:
            fields["l1Ver"] = l1_ver
        text = json.dumps(fields, separators=(",", ":")) + "\n"
        block = text.encode().ljust(HELLO_LENGTH - 1, b" ") + bytes([last_byte])
    if truncate is not None:
        block = block[:truncate]
    return block
