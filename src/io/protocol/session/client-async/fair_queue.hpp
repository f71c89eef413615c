#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// A queued value and the byte total of its queue just before it arrived, so that the bytes a
// queue holds are one subtraction.
class OwnedStreamValueWithCumulativeSize : public OwnedStreamValue {
public:
  OwnedStreamValueWithCumulativeSize(vornak_capnp::AnnotatedValue::Reader value,
                                     std::uint64_t cumulativeSize)
      : OwnedStreamValue(value), cumulativeSize_(cumulativeSize) {}

  std::uint64_t cumulativeSize() const noexcept { return cumulativeSize_; }
  std::uint64_t timestamp() const { return value().getMetadata().getTimestamp(); }

private:
  std::uint64_t cumulativeSize_;
};

}  // namespace detail

// Keeps streamed values per node path, each path bounded in bytes, and hands them out one path
// at a time in ascending path order, starting after the path served last, so that a busy path
// cannot starve the others. Lives on one event loop and takes no locks.
class FairQueue : public Sink<vornak_capnp::AnnotatedValue::Reader> {
public:
  using AnnotatedValue = vornak_capnp::AnnotatedValue;

  // The values of one path, oldest first.
  class PathQueue : public Sink<AnnotatedValue::Reader> {
  public:
    using Values = std::deque<detail::OwnedStreamValueWithCumulativeSize>;

    PathQueue(std::string path, unsigned long long byteLimit);

    // Drops a value older than the threshold; otherwise queues a copy and then drops the
    // oldest values while more than the limit is held (a value above the limit on its own
    // leaves the queue empty).
    void push(AnnotatedValue::Reader value) override;

    const std::string& path() const noexcept { return path_; }
    std::size_t size() const noexcept { return values_.size(); }
    bool empty() const noexcept { return values_.empty(); }
    Values::iterator begin() noexcept { return values_.begin(); }
    Values::iterator end() noexcept { return values_.end(); }
    Values::const_iterator begin() const noexcept { return values_.begin(); }
    Values::const_iterator end() const noexcept { return values_.end(); }
    // Removes the oldest min(n, size()) values.
    void consume(std::size_t n);
    // Removes the values older than `timestamp` (they arrive in ascending order) and drops
    // later ones older than it on arrival.
    void filterDataOlderThan(std::uint64_t timestamp);
    bool acceptable(const AnnotatedValue::Reader& value) const;
    // The bytes of the values still queued.
    std::uint64_t bytesHeld() const noexcept;

  private:
    void capQueueSize();

    std::string path_;
    std::uint64_t byteLimit_;
    std::uint64_t threshold_ = 0;
    std::uint64_t total_ = 0;
    Values values_;
  };

  FairQueue(kj::Timer& timer, std::unique_ptr<CapnpApiDeserializer> deserializer,
            unsigned long long byteLimitPerPath);
  FairQueue(const FairQueue&) = delete;
  FairQueue& operator=(const FairQueue&) = delete;

  void push(AnnotatedValue::Reader value) override;

  // Waits until some path has data or the time-out passes, then fills the event from one path.
  // A time-out is no failure: the event is left as it was.
  kj_asio::Hopefully<void> populate(QVEvent& event, std::chrono::milliseconds timeout);
  // Fills the event from the next path with data; false (event untouched) when none has any.
  // A value that cannot be decoded is removed and its failure returned, once.
  utils::ts::ExceptionOr<bool> tryPopulate(QVEvent& event);
  // The next path queue in rotation that holds data, as soon as there is one.
  kj::Promise<std::reference_wrapper<PathQueue>> waitData();
  // The path's queue, created empty when the path has none.
  PathQueue& getQueue(const std::string& path);
  bool empty() const noexcept { return available_.empty(); }

  // Calls `fn` with every path queue that the expression selects: wildcards inside components,
  // the entries matched on the way and everything below the last match.
  template <typename F>
  void visit(std::string_view pathExpression, F&& fn,
             IncludeHidden includeHidden = IncludeHidden(false)) {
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

  std::uint64_t byteLimitPerPath_;
  kj::Timer& timer_;
  Index index_;
  kj_asio::ProducerConsumerMap<std::string, std::reference_wrapper<PathQueue>> available_;
  std::unique_ptr<CapnpApiDeserializer> deserializer_;
};

}  // namespace vornak
