#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <capnp/message.h>
#include <kj/async.h>
#include <kj/timer.h>

#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "io/protocol/session/capnp/client/api_deserialization.hpp"
#include "io/protocol/session/capnp/client/sink.hpp"
#include "io/protocol/session/client-async/producer_consumer_map.hpp"
#include "io/protocol/session/client-async/stream_value.hpp"
#include "qvInterface/qvCore/poll/PathIndex.hpp"
#include "qvTypes.h"
#include "utils/exception_or.hpp"
#include "utils/kj/hopefully.hpp"

namespace vornak {

namespace detail {

// A queued value as the event filler sees it: a view into the message of its batch, with the
// bytes of it already handed out.
class QueuedValue final : public StreamValueView {
public:
  explicit QueuedValue(vornak_capnp::AnnotatedValue::Reader value) : StreamValueView(value) {}

  std::uint64_t timestamp() const { return value().getMetadata().getTimestamp(); }
};

// A time-stamped integer or double kept without its message, in the layout of the
// time-stamped event records: the bulk of what is streamed needs nothing else.
struct ScalarRecord {
  std::uint64_t timestamp;
  std::uint64_t bits;  // the integer, or the bytes of the double
};

// Time-stamped scalars of one member (`Value::INT64` or `Value::DOUBLE`) that several batches
// cut from one received list share.
struct ScalarRecords {
  vornak_capnp::Value::Which member;
  std::vector<ScalarRecord> records;
};

// Values [next, end) of one path that arrived together in one list, which was copied once
// into a message that the batches cut from it share, or, for a list of only time-stamped
// integers or only doubles, into records; the copy goes with the last batch.
struct ValueBatch {
  std::shared_ptr<capnp::MallocMessageBuilder> message;
  capnp::List<vornak_capnp::AnnotatedValue>::Reader values;
  std::shared_ptr<const ScalarRecords> scalars;
  std::uint32_t next = 0;
  std::uint32_t end = 0;
  // This batch's share of the message's bytes, and the running byte total of the queue just
  // before this batch arrived, so that the bytes a queue holds are one subtraction.
  std::uint64_t bytes = 0;
  std::uint64_t cumulativeSize = 0;

  std::uint32_t remaining() const noexcept { return end - next; }
  std::uint64_t timestampAt(std::uint32_t index) const {
    return scalars ? scalars->records[index].timestamp
                   : values[index].getMetadata().getTimestamp();
  }
};

// The batches of one path, oldest first, with the read position of the first value.
struct ValueRuns {
  std::deque<ValueBatch> batches;
  std::optional<QueuedValue> head;

  QueuedValue& headValue();
  // Removes the oldest min(n, all) values and returns how many; the batches used up are moved
  // to `freed`, so that their owner decides where they are freed.
  std::size_t consume(std::size_t n, std::vector<ValueBatch>& freed);
};

}  // namespace detail

// Keeps streamed values per node path and hands them out one path at a time in ascending path
// order, starting after the path served last, so that a busy path cannot starve the others.
// Each path holds at most its byte limit, and all paths together at most the total limit:
// beyond either, the oldest values go (of the largest path for the total), counted as lost.
// A received list is copied once, as time-stamped records when it holds only integers or only
// doubles, and each run of one path in it is queued as a batch of that copy; values become
// event records only when a poll hands them out. Lives on one event loop; only the filling of an
// event may be left to the polling thread (`leaveFillingToCaller`), and the values are locked
// for that.
class FairQueue : public Sink<vornak_capnp::AnnotatedValue::Reader>,
                  public ListSink<capnp::List<vornak_capnp::AnnotatedValue>::Reader> {
public:
  using AnnotatedValue = vornak_capnp::AnnotatedValue;
  using ValueList = capnp::List<AnnotatedValue>;

  // What the queues hold together, and how many values all their limits have dropped.
  struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t lostValues = 0;
  };

  // The values of one path, oldest first.
  class PathQueue : public Sink<AnnotatedValue::Reader> {
  public:
    class Iterator;

    PathQueue(std::string path, unsigned long long byteLimit, Totals* totals = nullptr);
    PathQueue(const PathQueue&) = delete;
    PathQueue& operator=(const PathQueue&) = delete;

    // Drops a value older than the threshold; otherwise queues a copy and then drops the
    // oldest values while more than the limit is held (a value above the limit on its own
    // leaves the queue empty).
    void push(AnnotatedValue::Reader value) override;
    // The values [begin, end) of a received list, all of this path, as one batch.
    void push(ValueList::Reader values, std::uint32_t begin, std::uint32_t end);
    // The values [begin, end) of a copied list, all of this path, whose copy holds `bytes` for
    // them: `batch` names the copy, the range is set here.
    void push(detail::ValueBatch&& batch, std::uint32_t begin, std::uint32_t end,
              std::uint64_t bytes);

    const std::string& path() const noexcept { return path_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Iterator begin();
    Iterator end();
    // Removes the oldest min(n, size()) values.
    void consume(std::size_t n);
    // Removes the values older than `timestamp` (they arrive in ascending order) and drops
    // later ones older than it on arrival.
    void filterDataOlderThan(std::uint64_t timestamp);
    bool acceptable(const AnnotatedValue::Reader& value) const;
    // The bytes of the batches still queued.
    std::uint64_t bytesHeld() const noexcept;
    // Drops the oldest batch, its values counted as lost; false when there was none.
    bool dropOldest();
    // Lends all batches out, for filling an event without the lock: the queue looks empty
    // to readers of its batches, but keeps its size and bytes until `returnRuns`.
    detail::ValueRuns takeRuns() { return std::exchange(runs_, {}); }
    // Takes back what `takeRuns` lent, in front of what arrived meanwhile, less `removed`
    // values whose batches (of `freedBytes`) are gone.
    void returnRuns(detail::ValueRuns&& rest, std::size_t removed, std::uint64_t freedBytes);

  private:
    friend class Iterator;
    friend class FairQueue;

    void append(detail::ValueBatch&& batch, std::uint32_t count);
    void popFront();
    void capQueueSize();
    void forget(std::size_t removed, std::uint64_t freedBytes);

    std::string path_;
    std::uint64_t byteLimit_;
    Totals* totals_;
    std::uint64_t threshold_ = 0;
    std::uint64_t total_ = 0;
    std::size_t size_ = 0;
    detail::ValueRuns runs_;
  };

  // The queued values of one path in order, as stream values for the event filler, up to the
  // first batch of records (those are handed out by the queue itself). The first
  // value of the queue is the queue's own, so that a value handed out over several events
  // keeps its read position; the others are made as they are reached.
  class PathQueue::Iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = detail::QueuedValue;
    using difference_type = std::ptrdiff_t;
    using pointer = detail::QueuedValue*;
    using reference = detail::QueuedValue&;

    static Iterator begin(detail::ValueRuns& runs) {
      return runs.batches.empty() ? end(runs) : Iterator(runs, 0, runs.batches.front().next);
    }
    static Iterator end(detail::ValueRuns& runs) {
      for (std::size_t i = 0; i < runs.batches.size(); ++i) {
        if (runs.batches[i].scalars) {
          return Iterator(runs, i, runs.batches[i].next);
        }
      }
      return Iterator(runs, runs.batches.size(), 0);
    }

    Iterator(detail::ValueRuns& runs, std::size_t batch, std::uint32_t index)
        : runs_(&runs), batch_(batch), index_(index) {}
    Iterator(const Iterator& other)
        : runs_(other.runs_), batch_(other.batch_), index_(other.index_) {}
    Iterator& operator=(const Iterator& other);

    reference operator*() const;
    pointer operator->() const { return &**this; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const noexcept {
      return batch_ == other.batch_ && index_ == other.index_;
    }

  private:
    detail::ValueRuns* runs_;
    std::size_t batch_;
    std::uint32_t index_;
    mutable std::optional<detail::QueuedValue> current_;
  };

  // The total limit defaults to the limit of one path.
  FairQueue(kj::Timer& timer, std::unique_ptr<CapnpApiDeserializer> deserializer,
            unsigned long long byteLimitPerPath, unsigned long long totalByteLimit = 0);
  FairQueue(const FairQueue&) = delete;
  FairQueue& operator=(const FairQueue&) = delete;

  void push(AnnotatedValue::Reader value) override;
  // The values [begin, end) of a received list, all under `path`: one lookup, one copy.
  void pushRun(std::string_view path, ValueList::Reader values, std::uint32_t begin,
               std::uint32_t end);
  // The whole list copied once; each run of one accepted path is queued as one batch of the
  // copy, with one lookup.
  Refused pushList(ValueList::Reader values,
                   const std::function<bool(std::string_view)>& accepts) override;

  // Waits until some path has data or the time-out passes, then fills the event from one path.
  // A time-out is no failure: the event is left as it was.
  kj_asio::Hopefully<void> populate(QVEvent& event, std::chrono::milliseconds timeout);
  // Fills the event from the next path with data; false (event untouched) when none has any.
  // A value that cannot be decoded is removed and its failure returned, once.
  utils::ts::ExceptionOr<bool> tryPopulate(QVEvent& event);
  // From now on a populate that finds data only takes note of the path: the event stays
  // empty until `completePopulate`, which the polling thread calls, fills it.
  void leaveFillingToCaller() noexcept { fillingLeftToCaller_ = true; }
  // Fills the event from the path that the populate for it took note of; nothing when there
  // is none. Any thread; throws what filling throws.
  void completePopulate(QVEvent& event);
  // The next path queue in rotation that holds data, as soon as there is one.
  kj::Promise<std::reference_wrapper<PathQueue>> waitData();
  // The path's queue, created empty when the path has none.
  PathQueue& getQueue(const std::string& path);
  bool empty() const noexcept { return available_.empty(); }
  const Totals& totals() const noexcept { return totals_; }

  // Calls `fn` with every path queue that the expression selects: wildcards inside components,
  // the entries matched on the way and everything below the last match.
  template <typename F>
  void visit(std::string_view pathExpression, F&& fn,
             IncludeHidden includeHidden = IncludeHidden(false)) {
    std::lock_guard lock(valuesMutex_);
    auto visitor = [&fn](Index::Node& node) {
      if (node.data()) {
        fn(*node.data());
      }
    };
    Index::doMatch(index_.root(), tokenizePath(pathExpression), visitor, includeHidden, true,
                   MatchWildcards(true));
  }

private:
  using Index = PathIndex<std::optional<PathQueue>>;

  PathQueue* nextData();
  void handleRemainingData(PathQueue& queue);
  void consume(PathQueue& queue, QVEvent& event);
  // Fills the event from lent or queued batches; the number of values used.
  std::uint64_t fill(const std::string& path, detail::ValueRuns& runs, QVEvent& event) const;
  // Time-stamped integers or doubles of `member`, from records and messages alike.
  std::uint64_t fillScalars(const std::string& path, detail::ValueRuns& runs,
                            vornak_capnp::Value::Which member, QVEvent& event) const;
  // Fills the event from the queue at once, or takes note of it for `completePopulate`.
  void populateFrom(PathQueue& queue, QVEvent& event);
  // Wakes a consumer for the path, then keeps all queues together under the total limit.
  void announce(PathQueue& queue);
  void capTotalSize();

  std::uint64_t byteLimitPerPath_;
  std::uint64_t totalByteLimit_;
  kj::Timer& timer_;
  Totals totals_;
  Index index_;
  kj_asio::ProducerConsumerMap<std::string, std::reference_wrapper<PathQueue>> available_;
  std::unique_ptr<CapnpApiDeserializer> deserializer_;
  bool fillingLeftToCaller_ = false;
  // Guards the values of every path queue, the totals and the noted path against a polling
  // thread that fills its event; the rotation itself stays on the loop.
  std::mutex valuesMutex_;
  struct Noted {
    QVEvent* event;
    PathQueue* queue;
  };
  std::optional<Noted> noted_;
};

}  // namespace vornak
