/*
 * Runs the library's client-side hello check against one test kernel whose hello is altered per
 * case, each over a fresh connection, and compares whether the handshake succeeds with what the
 * case expects.
 */
#include <gtest/gtest.h>

#include "session_capnp_basic/kernel_fixture.hpp"

namespace vornak::test {
namespace {

using KernelHello = KernelTest;

// The hello knobs of the test kernel, as the library's own hello check sees them.
TEST_F(KernelHello, TheCheckAcceptsTheKernelsHelloAndRefusesSpoiledOnes) {
  const struct {
    boost::json::object knobs;
    bool accepted;
  } cases[] = {{{}, true},
               {{{"schema", "1.4.9"}, {"l1_ver", "25.4.1"}}, true},
               {{{"kind", "orchestrator"}}, false},
               {{{"schema", "2.0.0"}}, false},
               {{{"last_byte", 65}}, false},
               {{{"truncate", 100}}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(boost::json::serialize(c.knobs));
    auto knobs = c.knobs;
    knobs["cmd"] = "hello";
    // These four knobs go back first because one kernel serves the whole loop: the "kind" of the
    // third case would otherwise still spoil the fourth, which is about the schema alone.
    server_.command({{"cmd", "hello"}, {"kind", "tqm"}, {"schema", "1.5.0"}, {"last_byte", 0},
                     {"truncate", nullptr}});
    server_.command(knobs);
    auto stream = value(kj_asio::connect(loop_.context->network(), "127.0.0.1", server_.port()));
    // A refusal has to stay a result here: value() would rethrow it and end the test at the first
    // refused case.
    auto handshake = await(PreCapnpHandshake::doClientSideHandshake(
        kj::mv(stream), PreCapnpHandshake::ServerType::kernel));
    EXPECT_EQ(handshake.hasValue(), c.accepted) << failureOf(handshake).message;
  }
}

}  // namespace
}  // namespace vornak::test
