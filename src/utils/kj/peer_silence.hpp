#pragma once

#include <cstddef>
#include <utility>

#include <kj/async-io.h>
#include <kj/time.h>

#include "utils/exception_or.hpp"
#include "utils/kj/hopefully.hpp"

namespace vornak::kj_asio {

// Since when a peer has kept silent. While it owes answers that is since its last bytes or
// since it began to owe, whichever came later; once it owes none, since its last answer was
// complete.
struct Silence {
  bool owed = false;
  kj::TimePoint since = kj::origin<kj::TimePoint>();

  // The silence of two peers that one call may wait on: a peer that owes an answer bounds the
  // wait however much another one sends, so of owing peers the one silent longest counts.
  friend Silence together(const Silence& a, const Silence& b) {
    if (a.owed != b.owed) {
      return a.owed ? a : b;
    }
    const bool aFirst = a.owed ? a.since < b.since : a.since > b.since;
    return aFirst ? a : b;
  }
};

// What the peer of one connection sends and owes, for deadlines that run from its last bytes
// rather than from the start of a call. Lives on its connection's event loop, and outlives the
// stream it listens to and every answer it follows.
class PeerSilence {
public:
  PeerSilence();
  PeerSilence(const PeerSilence&) = delete;
  PeerSilence& operator=(const PeerSilence&) = delete;

  // `stream`, noting every byte read from it.
  kj::Own<kj::AsyncIoStream> listen(kj::Own<kj::AsyncIoStream> stream);

  // `work` as an answer the peer owes until it has settled or is dropped. The debt ends when the
  // answer comes, not when its promise goes: a fan-out that joins the answers of several peers
  // keeps each promise until the last one is in, and a peer that has answered is no longer
  // waited on.
  template <typename T>
  Hopefully<T> owed(Hopefully<T>&& work) {
    auto debt = kj::heap<Debt>(*this);
    return Hopefully<T>(std::move(work).takePromise().then(
        [&debt = *debt](utils::ts::ExceptionOr<T>&& outcome) {
          debt.settle();
          return kj::Promise<utils::ts::ExceptionOr<T>>(std::move(outcome));
        },
        [&debt = *debt](kj::Exception&& e) {
          debt.settle();
          return kj::Promise<utils::ts::ExceptionOr<T>>(kj::mv(e));
        }).attach(kj::mv(debt)));
  }

  Silence silence() const;

private:
  class ListeningStream;

  // One answer owed, from its making until it settles, or is dropped unsettled.
  class Debt {
  public:
    explicit Debt(PeerSilence& peer);
    ~Debt() { settle(); }
    Debt(const Debt&) = delete;
    Debt& operator=(const Debt&) = delete;
    void settle();

  private:
    PeerSilence* peer_;
  };

  void received(std::size_t bytes);

  kj::TimePoint lastBytes_;
  unsigned owed_ = 0;
  kj::TimePoint owedSince_;
  kj::TimePoint settled_;
};

}  // namespace vornak::kj_asio
