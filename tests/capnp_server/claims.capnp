@0xe41c27b6d0a39f58;

# A streaming handle whose values are structs of no size, as a hostile kernel may send them: a
# list of them takes no bytes however many elements it claims. Only the interface id and the
# method ordinal travel on the wire.

struct Empty {}

interface StreamingHandle @0xf51e28a7f5b41574 {
  sendValues @0 (values :List(Empty)) -> stream;
}

# A listing's answer as bytes made whole, for listings far too long to build one text at a time.
struct Listing {
  paths @0 :List(Text);
}
