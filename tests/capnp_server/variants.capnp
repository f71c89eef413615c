@0xd3a1f0c2b4e59687;

# Test-only variants of the session schema that let the test kernel send answers a conforming
# kernel never sends. Only the interface id and the method ordinals travel on the wire, so this
# file keeps those and the field layout of the real schema and changes only what it must:
#  - Value has a ninth member (discriminant 8);
#  - CntSample has a one-word data section (timestamp only);
#  - Result has a third member (discriminant 2).

struct Void {}

struct Result(Type, Error) {
  union {
    ok @0 :Type;
    err @1 :Error;
    other @2 :Void;
  }
}

struct Complex {
  real @0 :Float64;
  imag @1 :Float64;
}

struct VectorData {
  valueType @0 :UInt16;
  vectorElementType @1 :UInt8;
  extraHeaderInfo @2 :UInt32;
  data @3 :Data;
}

struct CntSample {
  timestamp @0 :UInt64;
}

struct TriggerSample {
  timestamp @0 :UInt64;
  sampleTick @1 :UInt64;
  trigger @2 :UInt32;
  missedTriggers @3 :UInt32;
  awgTrigger @4 :UInt32;
  dio @5 :UInt32;
  sequenceIndex @6 :UInt32;
}

struct Value {
  union {
    int64 @0 :Int64;
    double @1 :Float64;
    complex @2 :Complex;
    string @3 :Text;
    vectorData @4 :VectorData;
    cntSample @5 :CntSample;
    triggerSample @6 :TriggerSample;
    none @7 :Void;
    extra @8 :UInt64;
  }
}

struct AnnotatedValue {
  struct Metadata {
    timestamp @0 :UInt64;
    path @1 :Text;
  }
  metadata @0 :Metadata;
  value @1 :Value;
}

struct Error {
  code @0 :UInt32;
  message @1 :Text;
}

enum LookupMode {
  directLookup @0;
  withExpansion @1;
}

enum ReturnFromSetWhen {
  asap @0;
  deviceAck @1;
  unusedAsync @2;
  unusedTransactional @3;
}

struct Subscription {
  path @0 :Text;
  streamingHandle @1 :StreamingHandle;
  subscriberId @2 :Data;
}

interface StreamingHandle @0xf51e28a7f5b41574 {
  sendValues @0 (values :List(AnnotatedValue)) -> stream;
}

interface Session @0xb9d445582da4a55c {
  listNodes @0 (pathExpression :Text, flags :UInt32, client :Data) -> (paths :List(Text));
  deprecatedGetValues @1 (paths :List(Text), client :Data)
      -> (result :List(Result(AnnotatedValue, Error)));
  deprecatedSetValue @2 (path :Text, value :Value, completeWhen :ReturnFromSetWhen = deviceAck)
      -> (result :Result(Void, Error));
  subscribe @3 (subscription :Subscription) -> (result :Result(Void, Error));
  disconnectDevice @4 () -> Void;
  listNodesJson @5 (pathExpression :Text, flags :UInt32, client :Data) -> (nodeProps :Text);
  unsubscribe @6 (subscriberId :Data, paths :List(Text)) -> Void;
  getCapabilityVersion @7 () -> (version :Text);
  deprecatedSetValue2 @8 (path :Text, value :Value, completeWhen :ReturnFromSetWhen = deviceAck,
                          client :Data)
      -> (result :Result(AnnotatedValue, Error));
  setValue @9 (pathExpression :Text, value :Value, lookupMode :LookupMode = directLookup,
               completeWhen :ReturnFromSetWhen = deviceAck, client :Data)
      -> (result :List(Result(AnnotatedValue, Error)));
  getValue @10 (pathExpression :Text, lookupMode :LookupMode = directLookup, flags :UInt32 = 0,
                client :Data) -> (result :List(Result(AnnotatedValue, Error)));
}
