// The broker's receiving end: value lists as kernels stream them, through the fair queue, which
// reads lists of one fixed-size member into records (received_records.cpp).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <capnp/serialize.h>
#include <kj/array.h>
#include <kj/timer.h>

#include "foundation/Exception.hpp"
#include "fuzzing/fuzz_entries.hpp"
#include "io/protocol/session/capnp/client/received_list.hpp"
#include "io/protocol/session/broker/client/fair_queue.hpp"

namespace vornak::test {

namespace {

// Small limits, so that the drops of both are reached by small inputs.
constexpr unsigned long long fuzzPathBytes = 64 * 1024;
constexpr unsigned long long fuzzTotalBytes = 256 * 1024;

// The limits a kernel's messages are read with.
capnp::ReaderOptions kernelReaderOptions() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = 2 * 320000000 / sizeof(capnp::word);
  options.nestingLimit = 64;
  return options;
}

// A queue that breaks its bound, or holds anything after it was drained, is a fault.
void checkBound(const FairQueue& queue) {
  if (queue.totals().bytes > fuzzTotalBytes) {
    std::abort();
  }
}

// Fills events until nothing is left; a queue that keeps handing out events from a finite input
// is a fault.
void drainFairQueue(FairQueue& queue, QVEvent& event, std::size_t most) {
  for (std::size_t polls = 0;; ++polls) {
    if (polls > most) {
      std::abort();
    }
    auto filled = queue.tryPopulate(event);
    if (!filled.hasException() && !filled.unwrap()) {
      return;
    }
  }
}

}  // namespace

// Every chunk is one operation: its first byte chooses it, the rest is a Cap'n Proto message
// read as the parameters of a kernel's `sendValues` (whole words; a short tail is cut). The
// operations: the list whole, accepting every path or only those of dev1; its values one by
// one, as a sink without lists takes them; a few polls; a device's time threshold. In the
// end the queue is drained, and must then hold nothing.
void fuzz_fairqueue(const uint8_t* data, std::size_t size) {
  kj::TimerImpl timer(kj::origin<kj::TimePoint>());
  FairQueue queue(timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6), fuzzPathBytes,
                  fuzzTotalBytes);
  static auto event = std::make_unique<QVEvent>();
  const auto acceptAll = [](std::string_view) { return true; };
  const auto acceptDev1 = [](std::string_view path) { return path.starts_with("/dev1/"); };
  std::size_t values = 0;
  for (const auto& chunk : splitChunks(data, size)) {
    if (chunk.empty()) {
      continue;
    }
    const uint8_t operation = chunk[0] % 5;
    kj::Array<capnp::word> words = kj::heapArray<capnp::word>((chunk.size() - 1) / sizeof(capnp::word));
    std::memcpy(words.begin(), chunk.data() + 1, words.size() * sizeof(capnp::word));
    try {
      if (operation == 3) {
        drainFairQueue(queue, *event, values + 64);
        continue;
      }
      if (operation == 4) {
        std::uint64_t timestamp = 0;
        std::memcpy(&timestamp, chunk.data() + 1, std::min(chunk.size() - 1, sizeof timestamp));
        queue.filterDataOlderThan("dev1", timestamp);
        continue;
      }
      capnp::FlatArrayMessageReader message(words, kernelReaderOptions());
      const auto list =
          message.getRoot<vornak_capnp::StreamingHandle::SendValuesParams>().getValues();
      if (operation == 2) {
        if (!holdsItsElements<vornak_capnp::AnnotatedValue>(list)) {
          continue;
        }
        for (const auto value : list) {
          queue.push(value);
          checkBound(queue);
        }
      } else {
        queue.pushList(list, operation == 0 ? std::function<bool(std::string_view)>(acceptAll)
                                            : std::function<bool(std::string_view)>(acceptDev1));
      }
      // A list that its bytes do not hold is refused before its size counts.
      values += holdsItsElements<vornak_capnp::AnnotatedValue>(list) ? list.size() : 0;
      checkBound(queue);
    } catch (const kj::Exception&) {
    } catch (const Exception&) {
    }
  }
  // Every value is handed out or dropped; a vector takes several events.
  drainFairQueue(queue, *event, 64 * values + 64);
  if (queue.paths() != 0 || queue.totals().bytes != 0) {
    std::abort();
  }
}

}  // namespace vornak::test
