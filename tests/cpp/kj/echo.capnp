@0xf6398ea0a1fd08d2;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("vornak_capnp::test");

# A server for the RPC client tests: answers each call with its own text.
interface Echo {
  echo @0 (text :Text) -> (text :Text);
}
