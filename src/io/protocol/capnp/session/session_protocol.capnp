@0xb6c21289d5437347;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("vornak_capnp");

using import "/io/protocol/capnp/common/result.capnp".Result;

# Deliberately shadows the built-in Void: `none`, the success of Result(Void, Error) and the
# results of disconnectDevice and unsubscribe are this empty struct, so `none` takes pointer 0.
struct Void {}

const defaultClientId :Data = "";

struct Complex @0xaaf1afaf97b4b157 {
  real @0 :Float64;
  imag @1 :Float64;
}

struct VectorData @0x994c65b80df38978 {
  # The event value type of the vector node.
  valueType @0 :UInt16;
  # Element type, numbered as the C interface's vector element types (0 to 8).
  vectorElementType @1 :UInt8;
  extraHeaderInfo @2 :UInt32;
  data @3 :Data;
}

struct CntSample @0xe9370bd8287d6065 {
  timestamp @0 :UInt64;
  counter @1 :Int32;
  trigger @2 :UInt32;
}

struct TriggerSample @0xdeb72097c27d0d95 {
  timestamp @0 :UInt64;
  sampleTick @1 :UInt64;
  trigger @2 :UInt32;
  missedTriggers @3 :UInt32;
  awgTrigger @4 :UInt32;
  dio @5 :UInt32;
  sequenceIndex @6 :UInt32;
}

struct Value @0xb1838b4771be75ac {
  union {
    int64 @0 :Int64;
    double @1 :Float64;
    complex @2 :Complex;
    string @3 :Text;
    vectorData @4 :VectorData;
    cntSample @5 :CntSample;
    triggerSample @6 :TriggerSample;
    none @7 :Void;
  }
}

struct AnnotatedValue @0xf408ee376e837cdc {
  struct Metadata @0xad53d8ca57af3018 {
    timestamp @0 :UInt64;
    path @1 :Text;
  }

  metadata @0 :Metadata;
  value @1 :Value;
}

# A failure the server reports for one node; `code` is a result code of the C interface.
struct Error @0xc4e34e4c517d11d9 {
  code @0 :UInt32;
  message @1 :Text;
}

enum LookupMode @0xda5049b5e072f425 {
  # The path expression names one node.
  directLookup @0;
  # The server expands the expression and answers once per matching node.
  withExpansion @1;
}

enum ReturnFromSetWhen @0xdd2da53aac55edf9 {
  asap @0;
  deviceAck @1;
  unusedAsync @2;
  unusedTransactional @3;
}

struct Subscription @0xedac21a53de1b1d4 {
  path @0 :Text;
  streamingHandle @1 :StreamingHandle;
  subscriberId @2 :Data;
}

# Implemented by the client; the server streams subscribed values into it.
interface StreamingHandle @0xf51e28a7f5b41574 {
  sendValues @0 (values :List(AnnotatedValue)) -> stream;
}

# The bootstrap capability of a server kernel.
interface Session @0xb9d445582da4a55c {
  # The schema version of this side; the server announces its own in the hello message.
  const capabilityVersion :Text = "1.5.0";

  listNodes @0 (pathExpression :Text, flags :UInt32, client :Data) -> (paths :List(Text));
  deprecatedGetValues @1 (paths :List(Text), client :Data = .defaultClientId)
      -> (result :List(Result(AnnotatedValue, Error)));
  deprecatedSetValue @2 (path :Text, value :Value, completeWhen :ReturnFromSetWhen = deviceAck)
      -> (result :Result(Void, Error));
  subscribe @3 (subscription :Subscription) -> (result :Result(Void, Error));
  disconnectDevice @4 () -> Void;
  listNodesJson @5 (pathExpression :Text, flags :UInt32, client :Data) -> (nodeProps :Text);
  unsubscribe @6 (subscriberId :Data, paths :List(Text)) -> Void;
  getCapabilityVersion @7 () -> (version :Text);
  deprecatedSetValue2 @8 (path :Text, value :Value, completeWhen :ReturnFromSetWhen = deviceAck,
                          client :Data = .defaultClientId)
      -> (result :Result(AnnotatedValue, Error));
  setValue @9 (pathExpression :Text, value :Value, lookupMode :LookupMode = directLookup,
               completeWhen :ReturnFromSetWhen = deviceAck, client :Data = .defaultClientId)
      -> (result :List(Result(AnnotatedValue, Error)));
  getValue @10 (pathExpression :Text, lookupMode :LookupMode = directLookup, flags :UInt32 = 0,
                client :Data = .defaultClientId)
      -> (result :List(Result(AnnotatedValue, Error)));
}
