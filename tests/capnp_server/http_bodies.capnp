@0xd3a81f6b0c2e4f71;

# Test-only: the body of a kernel look-up answered over HTTP, laid out as
# Result(KernelDescriptor, Orchestrator.Error) of the project's schemas (one data word holding
# the discriminant, the member in pointer 0), which pycapnp cannot instantiate as a root.

using Orch = import "/io/protocol/capnp/orchestrator/orchestrator.capnp";

struct DescriptorAnswer {
  union {
    ok @0 :Orch.KernelDescriptor;
    err @1 :Orch.Orchestrator.Error;
  }
}
