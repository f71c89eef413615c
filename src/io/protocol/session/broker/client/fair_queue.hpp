#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
#include "io/protocol/session/broker/client/producer_consumer_map.hpp"
#include "io/protocol/session/client-async/stream_value.hpp"
#include "logging/drop_counts.hpp"
#include "qvInterface/qvCore/poll/PathIndex.hpp"
#include "qvTypes.h"
#include "utils/exception_or.hpp"
#include "utils/kj/drop_report.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/job_thread.hpp"

namespace vornak {

namespace detail {

struct ReadList;

// A queued value as the event filler sees it: a view into the message of its batch, with the
// bytes of it already handed out.
class QueuedValue final : public StreamValueView {
public:
  explicit QueuedValue(vornak_capnp::AnnotatedValue::Reader value) : StreamValueView(value) {}

  std::uint64_t timestamp() const { return value().getMetadata().getTimestamp(); }
};

// Values of one fixed-size member (`Value::INT64`, `DOUBLE`, `COMPLEX`, `CNT_SAMPLE` or
// `TRIGGER_SAMPLE`) of one batch, kept without their message: each value is `words` words,
// the time stamp of its metadata and then the member in the layout of its event record (the
// integer or the bytes of the double, or the event record whole). The bulk of what is streamed
// needs nothing else.
struct ValueRecords {
  // Leaves the words it adds unset: each is written right after, and zeroing them first would
  // cost as much again.
  template <typename T>
  struct UnsetAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = UnsetAllocator<U>;
    };
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
      if constexpr (sizeof...(Args) == 0) {
        ::new (static_cast<void*>(at)) U;
      } else {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
      }
    }
  };

  vornak_capnp::Value::Which member;
  std::uint32_t words;
  std::vector<std::uint64_t, UnsetAllocator<std::uint64_t>> data;

  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(data.size() / words); }
  const std::uint64_t* at(std::uint32_t index) const noexcept { return data.data() + index * words; }
};

// A message builder that counts the words of the segments it takes, so that a copy is charged
// what it really holds, also where it grew past its first segment.
class CountingMessageBuilder final : public capnp::MallocMessageBuilder {
public:
  using MallocMessageBuilder::MallocMessageBuilder;

  kj::ArrayPtr<capnp::word> allocateSegment(unsigned minimumSize) override {
    auto segment = MallocMessageBuilder::allocateSegment(minimumSize);
    allocatedWords_ += segment.size();
    return segment;
  }
  std::uint64_t allocatedBytes() const noexcept { return allocatedWords_ * sizeof(capnp::word); }

private:
  std::uint64_t allocatedWords_ = 0;
};

// Values [next, end) of one path that arrived together in one list, in a copy of their own:
// a message, or, for a list whose values are all of one fixed-size member, records. Nothing
// else refers to the copy, so dropping the batch frees what it is charged.
struct ValueBatch {
  std::shared_ptr<capnp::MallocMessageBuilder> message;
  capnp::List<vornak_capnp::AnnotatedValue>::Reader values;
  std::shared_ptr<const ValueRecords> records;
  std::uint32_t next = 0;
  std::uint32_t end = 0;
  // What the copy and the batch itself take in memory.
  std::uint64_t bytes = 0;

  std::uint32_t remaining() const noexcept { return end - next; }
  std::uint64_t timestampAt(std::uint32_t index) const {
    return records ? records->at(index)[0] : values[index].getMetadata().getTimestamp();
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
// Each path holds at most its byte limit, and all paths together at most the total limit,
// counted in what the process really holds: the copies of the values, the batches, and each
// path's queue and index entry. Beyond either limit the oldest values go (of the largest path
// for the total), counted as lost and reported in a warning that names the paths and counts,
// at most once a second. A path whose queue runs empty is forgotten, its index entry too.
// The values of each accepted path in a received list get a copy of their own, as records when
// the list's values are all of one fixed-size member; values become event records only when a
// poll hands them out. Lives on one event loop; only the filling of an event may be
// left to the polling thread (`leaveFillingToCaller`), and the values are locked for that.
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

    // `owner` keeps the accounts of all its queues; null for a queue on its own.
    PathQueue(std::string path, unsigned long long byteLimit, FairQueue* owner = nullptr);
    PathQueue(const PathQueue&) = delete;
    PathQueue& operator=(const PathQueue&) = delete;

    // Drops a value older than the threshold; otherwise queues a copy and then drops the
    // oldest values while more than the limit is held (a value above the limit on its own
    // leaves the queue empty).
    void push(AnnotatedValue::Reader value) override;
    // The values [begin, end) of a copy of their own that takes `bytes`: `batch` names the
    // copy, the range is set here.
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
    // The bytes of the batches still queued, lent ones included.
    std::uint64_t bytesHeld() const noexcept { return held_; }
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
    FairQueue* owner_;
    std::uint64_t threshold_ = 0;
    std::uint64_t held_ = 0;
    std::size_t size_ = 0;
    detail::ValueRuns runs_;
    // Where the queue lives in its owner's index.
    void* node_ = nullptr;
    // Noted for, or lent to, a polling thread's fill: it must not be forgotten meanwhile.
    bool pinned_ = false;
    // Listed in its owner's queues to forget once they turn out empty.
    bool listedEmpty_ = false;
  };

  // What a path's queue and index entry take besides its values, and each batch besides its
  // copy: measured as the process's memory per path and per batch, path texts excluded.
  static constexpr std::uint64_t pathOverheadBytes = 1280;
  static constexpr std::uint64_t batchOverheadBytes = 448;
  // What a path is charged besides its values.
  static std::uint64_t pathCost(std::string_view path);
  // Warnings about dropped values come at most this often.
  static constexpr std::chrono::seconds lossWarningInterval = logging::DropCounts::interval;

  // The total limit defaults to the limit of one path.
  FairQueue(kj::Timer& timer, std::unique_ptr<CapnpApiDeserializer> deserializer,
            unsigned long long byteLimitPerPath, unsigned long long totalByteLimit = 0);
  FairQueue(const FairQueue&) = delete;
  FairQueue& operator=(const FairQueue&) = delete;

  void push(AnnotatedValue::Reader value) override;
  // The values of each accepted path are queued as one batch with a copy of their own, with one
  // lookup, however the paths alternate within the list. A list whose claimed size its bytes
  // do not hold is refused whole, unread.
  Refused pushList(ValueList::Reader values,
                   const std::function<bool(std::string_view)>& accepts) override;
  // A list of `readApartFrom` values or more is read into its copies on the queue's thread of
  // its own, the reading being most of what a list costs; a shorter one costs the loop less than
  // handing it over.
  kj::Maybe<kj::Promise<std::unique_ptr<Read>>> readApart(
      ValueList::Reader values, std::function<bool(std::string_view)> accepts) override;
  Refused pushRead(Read& read) override;
  static constexpr std::uint32_t readApartFrom = 512;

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
  // The path's queue, created empty when the path has none.
  PathQueue& getQueue(const std::string& path);
  bool empty() const noexcept { return available_.empty(); }
  const Totals& totals() const noexcept { return totals_; }
  // Paths that have a queue.
  std::size_t paths() const noexcept { return paths_; }
  // Drops the queued values of the device's paths (those whose first component is `device`)
  // that are older than `timestamp`, and from now on every value of the device older than it
  // on arrival, also of paths that have no queue yet.
  void filterDataOlderThan(std::string_view device, std::uint64_t timestamp);

  // Calls `fn` with every path queue that the expression selects: wildcards inside components,
  // the entries matched on the way and everything below the last match. `fn` may drop values;
  // queues it empties are forgotten after the visit.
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
    forgetEmptied();
  }

private:
  using Index = PathIndex<std::optional<PathQueue>>;

  // `push(queue)` on the path's queue, then the limits and the wake-up.
  template <typename Push>
  void pushInto(const std::string& path, Push&& push);
  PathQueue* nextData();
  void handleRemainingData(PathQueue& queue);
  // As soon as a path has data, fills the event from the next path in rotation that holds
  // some; the queue is looked up in the same turn of the loop that uses it.
  kj::Promise<utils::ts::ExceptionOr<void>> populateWhenData(QVEvent& event);
  void consume(PathQueue& queue, QVEvent& event);
  // Fills the event from lent or queued batches; the number of values used.
  std::uint64_t fill(const std::string& path, detail::ValueRuns& runs, QVEvent& event) const;
  // Values of the fixed-size `member`, from records and messages alike.
  std::uint64_t fillRecords(const std::string& path, detail::ValueRuns& runs,
                            vornak_capnp::Value::Which member, QVEvent& event) const;
  // Fills the event from the queue at once, or takes note of it for `completePopulate`.
  void populateFrom(PathQueue& queue, QVEvent& event);
  // Wakes a consumer for the path when it holds values.
  void announce(PathQueue& queue);
  // Drops the oldest values of the largest paths while all together hold more than the limit.
  void capTotalSize();

  // The accounts the queues keep through their owner; the lock is held.
  void resized(PathQueue& queue, std::uint64_t before);
  void emptied(PathQueue& queue);
  void lost(const PathQueue& queue, std::uint64_t count);
  // Forgets the queues found empty, except those a polling thread fills; on the loop only.
  void forgetEmptied();
  // Leaves the queue's index entry to `prune`.
  Index::Node& forget(PathQueue& queue);
  // Removes the entries of these nodes and of their ancestors that hold no queue and no
  // other path any more.
  void prune(std::vector<Index::Node*> nodes);
  // Reads a list that holds its elements into `read`, touching nothing of the queue: any
  // thread, while the list lives.
  static void readList(ValueList::Reader values, detail::ReadList& read);
  // The threshold a new queue of the path starts with.
  std::uint64_t deviceThreshold(std::string_view path) const;
  // Logs the values dropped since the last warning when a line is due, else once it is.
  void reportLosses();
  // A value that no poll could hand out: a vector whose value type names no kind of value.
  static bool undeliverable(const AnnotatedValue::Reader& value);
  // Counts an undeliverable value of the path; `refusedValues_.report()` logs the counts. On
  // the loop only.
  void refuseUndeliverable(std::string_view path);

  std::uint64_t byteLimitPerPath_;
  std::uint64_t totalByteLimit_;
  kj::Timer& timer_;
  Totals totals_;
  std::size_t paths_ = 0;
  Index index_;
  // The queues by the bytes they hold, for the total limit to find the largest; of equal ones
  // the first path counts as the largest.
  struct BySize {
    bool operator()(const std::pair<std::uint64_t, PathQueue*>& a,
                    const std::pair<std::uint64_t, PathQueue*>& b) const {
      return a.first != b.first ? a.first < b.first : a.second->path() > b.second->path();
    }
  };
  std::set<std::pair<std::uint64_t, PathQueue*>, BySize> bySize_;
  std::vector<PathQueue*> emptied_;
  std::map<std::string, std::uint64_t, std::less<>> deviceThresholds_;
  // Values dropped since the last warning; counted on the loop only, as values arrive there.
  kj_asio::DropReport losses_;
  // Values refused on arrival, which no poll could deliver.
  kj_asio::DropReport refusedValues_;
  // Values dropped on arrival because no event holds their path.
  kj_asio::DropReport tooLongPaths_;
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
  // Last, so that it ends first: a list it reads refers to nothing else here.
  kj_asio::JobThread reader_;
};

// The queued values of one path in order, as stream values for the event filler, up to the
// first batch of records (those are handed out by the queue itself). The first
// value of the queue is the queue's own, so that a value handed out over several events
// keeps its read position; the others are made as they are reached.
class FairQueue::PathQueue::Iterator {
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
      if (runs.batches[i].records) {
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

}  // namespace vornak
