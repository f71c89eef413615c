// The "sweep" module on the emulator's WQTLI: the module thread's reads, a thread that is busy
// beyond the read's time limit, and a finished module handing its recordings over once.
#include "foundation/Exception.hpp"
#include "support/temp_folder.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "threading/exception_carrier.hpp"
#include "sweeper_wqt/wqt_fixture.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::generously;
using test::messageOf;

using test::demod0;

class WqtSweepModule : public test::WqtEmulator {
protected:
  WqtSweepModule() {
    module = makeModule(CoreModuleType::sweeper, carrier, *session, folder.path().string(), "");
    module->set("device", std::string("dev1"));
    module->subscribe(demod0);
    module->set("gridnode", std::string("oscs/0/freq"));
    module->set("start", 1e3);
    module->set("stop", 2e3);
    module->set("samplecount", int64_t{2});
    module->set("bandwidthcontrol", int64_t{0});
  }
  ~WqtSweepModule() override {
    try {
      module->stop();
    } catch (const std::exception&) {
    }
  }

  BasicCoreModule& implementation() {
    return dynamic_cast<BasicCoreModule&>(*std::dynamic_pointer_cast<Sweeper>(module)->impl());
  }
  std::size_t recordingsOf(const CoreNodeTree& tree) {
    const auto found = tree.find(demod0);
    return found == tree.end() ? 0 : found->second->size();
  }

  test::TempFolder folder;
  threading::ExceptionCarrier carrier{1024};
  std::shared_ptr<CoreModule> module;
};

TEST_F(WqtSweepModule, a_read_beyond_eight_seconds_fails_and_the_next_read_works) {
  module->execute();
  ASSERT_TRUE(eventually([&] { return module->finished(); }, generously));
  // Held well beyond the read's limit, so that a slow start of the read still times out.
  implementation().holdNextPassForTest(14s);
  CoreNodeTree tree;
  EXPECT_EQ(messageOf<QVAPIException>([&] { module->readNodes(tree); }),
            "Timeout while reading the sweep results.");
  EXPECT_EQ(recordingsOf(tree), 0u);
  CoreNodeTree next;
  module->readNodes(next);
  EXPECT_EQ(recordingsOf(next), 1u) << "the timed-out read took nothing away";
  CoreNodeTree again;
  module->readNodes(again);
  EXPECT_EQ(recordingsOf(again), 0u);
}

}  // namespace
}  // namespace vornak
