/*
 * Raw API events and node data are passed to a NodeDataProcessor, which has to pick the right
 * handling from the type of data it visits. Scope events become records in the shared history,
 * while integer events only update the table of device times. The tests also cover what the
 * processor remembers between calls: the kind of scope data a path began with, and that a refused
 * mode leaves it usable. The event builders fill the event's own data buffer the way the API lays
 * it out.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "modules/scope/node_data_processor.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "scope/scope_test_support.hpp"
#include "support/log_records.hpp"
#include "utils/version/sem_ver.hpp"

namespace vornak::test {
namespace {

// Node data around one event, as the poll pipeline hands it over.
class EventData final : public NodeData {
public:
  // Keeps a reference to the event, which must therefore outlive this object. The tests pass
  // temporaries, and these live until the feed() call has ended.
  explicit EventData(const QVEvent& event) : NodeData(event.path), event_(event) {}
  void accept(NodeDataVisitor& visitor) override { visitor.visit(event_); }

private:
  const QVEvent& event_;
};

std::unique_ptr<QVEvent> scopeEvent(const std::vector<std::int16_t>& samples) {
  auto event = std::make_unique<QVEvent>();
  // Zeroing matters beyond tidiness: fields not set below are read as 0, which makes this block
  // number 0 with int16 samples in format 0.
  std::memset(event.get(), 0, sizeof(QVEvent));
  event->valueType = QV_VALUE_TYPE_SCOPE_WAVE;
  event->count = 1;
  std::strcpy(event->path, "/dev8/scopes/0/wave");
  // The record pointer leads into the event's own buffer, so the event must stay where it is; a
  // copy would still point into the first one.
  event->records.scopeWave = reinterpret_cast<QVScopeWave*>(event->data);
  QVScopeWave& wave = *event->records.scopeWave;
  wave.timestamp = 5000;
  wave.dt = 1e-6;
  wave.channelenable[0] = 1;
  wave.channelscaling[0] = 1.0f;
  wave.totalsamples = samples.size();
  wave.samplecount = static_cast<std::uint32_t>(samples.size());
  wave.blockmarker = 1;
  wave.sequencenumber = 1;
  // Samples follow directly at the data member of the wave header. They must fit into the rest of
  // the event's buffer, as nothing here checks the size.
  std::memcpy(event->data + offsetof(QVScopeWave, data), samples.data(), samples.size() * sizeof(std::int16_t));
  return event;
}

std::unique_ptr<QVEvent> integerEvent(std::vector<std::int64_t> values) {
  auto event = std::make_unique<QVEvent>();
  std::memset(event.get(), 0, sizeof(QVEvent));
  event->valueType = QV_VALUE_TYPE_INTEGER_DATA;
  event->count = static_cast<std::uint32_t>(values.size());
  std::strcpy(event->path, "/DEV8/status/time");
  event->records.integerData = reinterpret_cast<std::int64_t*>(event->data);
  // An empty vector may return a null pointer from data(), which memcpy must not get even for zero
  // bytes.
  if (!values.empty()) {
    std::memcpy(event->data, values.data(), values.size() * sizeof(std::int64_t));
  }
  return event;
}

// The source is wired to the members of the base and to deviceTimes, so deviceTimes has to be
// declared before it. Settings can still be changed after construction, as the tests do before the
// first feed.
struct SourceBench : ScopeBench {
  detail::DeviceTimes deviceTimes;
  detail::NodeDataProcessor source{target, settings, deviceTimes, QV_API_LEVEL6, tracker, names, 1e-6 / 60};

  bool feed(const QVEvent& event) {
    EventData data(event);
    return source.process(data);
  }
};

TEST(ScopeSources, a_scope_event_becomes_a_record_of_the_mode) {
  SourceBench bench;
  bench.settings.mode = 0;
  EXPECT_TRUE(bench.feed(*scopeEvent({1, 2, 3, 4})));
  ASSERT_EQ(bench.target->size(), 1u);
  EXPECT_EQ(std::vector<int>(bench.newestRecord().int16Data.begin(), bench.newestRecord().int16Data.end()),
            (std::vector<int>{1, 2, 3, 4}));
  EXPECT_DOUBLE_EQ(bench.source.progress(), 1.0);
  EXPECT_EQ(bench.source.numRecords(), 1u);
}

TEST(ScopeSources, integer_events_carry_the_device_time_and_empty_ones_are_skipped) {
  LogRecords log;
  SourceBench bench;
  bench.feed(*integerEvent({7, 99}));
  // The last value of the event wins, 99 over 7. The event's path says DEV8, but the table's key
  // is the device name in lower case without slashes.
  EXPECT_EQ(bench.deviceTimes.at("dev8"), 99u);
  bench.feed(*integerEvent({}));
  EXPECT_EQ(bench.deviceTimes.at("dev8"), 99u);
  EXPECT_EQ(log.count(logging::Severity::warning, "Integer event without values skipped."), 1u);
}

TEST(ScopeSources, a_path_keeps_the_kind_of_scope_data_it_began_with) {
  SourceBench bench;
  bench.settings.mode = 0;
  bench.feed(*scopeEvent({1, 2}));
  std::vector<WqtScopeVectorData> vectors(1);
  CoreVectorData::Bytes header(64, 0);
  header[48] = 1;  // one segment
  vectors[0].assign(1, 0, QV_VECTOR_ELEMENT_TYPE_DOUBLE, CoreVectorData::Bytes(16, 0), std::move(header),
                    SemVer{0, 2, 0});
  NodeDataHolder<WqtScopeVectorData> data("/dev8/scopes/0/wave", std::move(vectors));
  // The path began with wave events, so a vector is refused by an exception and the record already
  // stored stays untouched.
  EXPECT_THROW(bench.source.process(data), Exception);
  EXPECT_EQ(bench.target->size(), 1u);
}

TEST(ScopeSources, a_mode_without_a_processor_is_refused_at_the_first_block) {
  SourceBench bench;
  bench.settings.mode = 2;
  try {
    bench.feed(*scopeEvent({1, 2}));
    FAIL() << "mode 2 was taken";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported scope module mode.");
  }
  // The failed attempt must not leave a half-chosen processor behind: with a valid mode the same
  // source takes the next event.
  bench.settings.mode = 0;
  EXPECT_TRUE(bench.feed(*scopeEvent({1, 2})));
}

}  // namespace
}  // namespace vornak::test
