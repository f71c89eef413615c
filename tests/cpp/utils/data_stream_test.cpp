/*
 * Checks who owns values, sinks and stages while data is pushed through a SourceDefinition. A push
 * runs the connected sink before it returns, so the tests compare their records straight after it.
 * The ScopedConnection returned by connect keeps the sink alive, and a source can carry
 * attachments that live as long as the connection made from it. Tracked, RecordingSink and
 * AddStage write to records owned by the test, which must therefore be declared before the objects
 * that report to them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "utils/data_stream/source.hpp"

namespace vornak::data_stream {
namespace {

// A value that reports its own destruction, to see where pushed values end.
struct Tracked {
  Tracked(int value, std::vector<int>& destroyed) : value(value), destroyed(&destroyed) {}
  // Takes over the duty to report, so a value that is moved several times still appears once in
  // the record.
  Tracked(Tracked&& other) noexcept
      : value(other.value), destroyed(std::exchange(other.destroyed, nullptr)) {}
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() {
    if (destroyed) {
      destroyed->push_back(value);
    }
  }
  int value;
  // Null once the value has been moved from; the destructor then stays silent.
  std::vector<int>* destroyed;
};
using Item = std::unique_ptr<Tracked>;

// A sink that records what it receives and clears `alive` when it is destroyed.
struct RecordingSink {
  RecordingSink(std::vector<int>& received, bool& alive) : received(&received), alive(&alive) {}
  // connect is given a temporary that is moved into place. Without the handover, destroying that
  // temporary would clear the flag while the real sink still lives.
  RecordingSink(RecordingSink&& other) noexcept
      : received(other.received), alive(std::exchange(other.alive, nullptr)) {}
  RecordingSink& operator=(RecordingSink&&) = delete;
  ~RecordingSink() {
    if (alive)
      *alive = false;
  }
  // Taking the item by value makes the sink its last owner, so the value is destroyed as the call
  // ends.
  void operator()(Item item) { received->push_back(item->value); }

  std::vector<int>* received;
  bool* alive;
};

TEST(DataStream, push_without_a_connection_destroys_the_value) {
  std::vector<int> destroyed;
  SourceDefinition<Item> producer;
  producer.push(std::make_unique<Tracked>(1, destroyed));
  EXPECT_EQ(destroyed, std::vector<int>{1});
}

TEST(DataStream, connected_sink_receives_values_until_its_handle_goes) {
  std::vector<int> destroyed;
  std::vector<int> received;
  bool alive = true;
  SourceDefinition<Item> producer;
  {
    // Values 1 and 2 arrive while this handle lives. Value 3 is pushed after the block and is
    // destroyed without being received.
    ScopedConnection connection = producer.source().connect(RecordingSink(received, alive));
    producer.push(std::make_unique<Tracked>(1, destroyed));
    producer.push(std::make_unique<Tracked>(2, destroyed));
    EXPECT_TRUE(alive);
  }
  EXPECT_FALSE(alive) << "the sink is destroyed with its handle";
  producer.push(std::make_unique<Tracked>(3, destroyed));
  EXPECT_EQ(received, (std::vector<int>{1, 2}));
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));
}

TEST(DataStream, destroying_the_producer_first_leaves_a_harmless_handle) {
  auto producer = std::make_unique<SourceDefinition<int>>();
  int sum = 0;
  ScopedConnection connection = producer->source().connect([&sum](int v) { sum += v; });
  producer->push(4);
  EXPECT_TRUE(connection.alive());
  // Reverses the usual order, in which the later declared handle would go first. The handle's
  // destructor then runs with no producer left.
  producer.reset();
  EXPECT_FALSE(connection.alive());
  EXPECT_EQ(sum, 4);
}

TEST(DataStream, a_second_sink_replaces_the_first) {
  SourceDefinition<int> producer;
  std::vector<int> first;
  std::vector<int> second;
  ScopedConnection a = producer.source().connect([&first](int v) { first.push_back(v); });
  producer.push(1);
  // Handle a is still in scope here, yet value 2 reaches only the second sink.
  ScopedConnection b = producer.source().connect([&second](int v) { second.push_back(v); });
  producer.push(2);
  EXPECT_EQ(first, std::vector<int>{1});
  EXPECT_EQ(second, std::vector<int>{2});
  EXPECT_FALSE(a.alive()) << "the replaced connection went with its producer's reference";
}

TEST(DataStream, disconnect_twice_has_no_further_effect) {
  int calls = 0;
  // Uses the connection directly, without a producer, so that disconnect can be called twice on
  // the same object.
  detail::ConnectionImpl<int, std::function<void(int)>> connection([&calls](int) { ++calls; });
  connection.push(1);
  connection.disconnect();
  connection.disconnect();
  connection.push(2);
  EXPECT_FALSE(connection.connected());
  EXPECT_EQ(calls, 1);
}

TEST(DataStream, connect_to_merges_sources_into_one_producer) {
  SourceDefinition<int> left;
  SourceDefinition<int> right;
  SourceDefinition<int> merged;
  std::vector<int> received;
  // All three handles must stay in scope: out carries merged values to the vector, l and r feed
  // the two inputs into merged.
  ScopedConnection out = merged.source().connect([&received](int v) { received.push_back(v); });
  ScopedConnection l = merged.connectTo(left.source());
  ScopedConnection r = merged.connectTo(right.source());
  left.push(1);
  right.push(2);
  left.push(3);
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
}

TEST(DataStream, an_exception_of_a_sink_reaches_the_pusher_and_destroys_the_value) {
  std::vector<int> destroyed;
  SourceDefinition<Item> producer;
  // The sink owns the item as a parameter, so unwinding destroys it before the exception reaches
  // the caller of push.
  ScopedConnection connection =
      producer.source().connect([](Item) { throw std::runtime_error("stage failed"); });
  EXPECT_THROW(producer.push(std::make_unique<Tracked>(7, destroyed)), std::runtime_error);
  EXPECT_EQ(destroyed, std::vector<int>{7});
}

// A stage as the sweeper builds them: it owns the producer of its output, and the source it
// returns holds the connection into the stage, which keeps everything upstream alive.
struct AddStage {
  AddStage(int add, std::vector<std::string>& log, std::string name)
      : add(add), log(&log), name(std::move(name)) {}
  ~AddStage() { log->push_back(name + " gone"); }
  void operator()(int value) const { output.push(value + add); }

  int add;
  std::vector<std::string>* log;
  std::string name;
  SourceDefinition<int> output;
};

// Builds an ownership chain: the returned source holds the attachment, which holds the connection,
// whose sink owns the stage. The stage in turn owns the producer behind the returned source.
Source<int> addStage(Source<int> input, int add, std::vector<std::string>& log, std::string name) {
  auto stage = std::make_unique<AddStage>(add, log, std::move(name));
  // Taken before the pointer moves into the lambda. The move empties stage but leaves the object
  // at its address, so the reference stays valid while the connection lives.
  const AddStage& output = *stage;
  auto connection = std::make_shared<ScopedConnection>(
      std::move(input).connect([stage = std::move(stage)](int v) { (*stage)(v); }));
  AttachmentsContainer attachments;
  attachments.add(std::move(connection));
  return output.output.source(std::move(attachments));
}

TEST(DataStream, a_chain_of_stages_is_torn_down_by_the_last_handle) {
  std::vector<std::string> log;
  SourceDefinition<int> producer;
  std::vector<int> received;
  {
    // The innermost call builds the stage nearest the producer. 0 becomes 1, 11 and 111; 1000
    // becomes 1001, 1011 and 1111.
    Source<int> chain =
        addStage(addStage(addStage(producer.source(), 1, log, "first"), 10, log, "second"), 100,
                 log, "third");
    ScopedConnection handle =
        std::move(chain).connect([&received](int v) { received.push_back(v); });
    producer.push(0);
    producer.push(1000);
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(received, (std::vector<int>{111, 1111}));
  // From the end of the chain back to its start.
  EXPECT_EQ(log, (std::vector<std::string>{"third gone", "second gone", "first gone"}));
  // The producer outlives the chain, and a push after the teardown must reach nothing.
  producer.push(5);
  EXPECT_EQ(received.size(), 2u);
}

}  // namespace
}  // namespace vornak::data_stream
