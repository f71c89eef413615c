@0xef99a05432b7c2c9;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("vornak_capnp");

# The first bytes a server writes on a fresh stream, before any RPC traffic: this struct as
# JSON, padded to `fixedLength` bytes with a line feed, spaces and a final NUL.
struct HelloMsg @0xd62994dbff882318 {
  const fixedLength :UInt16 = 256;

  enum Kind @0x8dc0ce66c2de04e2 {
    unknown @0;
    orchestrator @1;
    tqm @2;
    client @3;
  }

  enum Protocol @0xe737d5f7b51820cf {
    unknown @0;
    capnp @1;
    http @2;
  }

  kind @0 :Kind = unknown;
  # What follows the hello on this stream.
  protocol @1 :Protocol = capnp;
  # Session-schema version of the sender, "major.minor.revision".
  schema @2 :Text;
  # Release version of the sender.
  l1Ver @3 :Text;
}
