#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvTypes.h"
#include "utils/interval_timer.hpp"

namespace vornak {

// The kind of a tagged asynchronous request, as replies carry it (16 bits).
enum class ApiAsyncCommand : std::uint16_t {
  subscribe = 4,
  unsubscribe = 5,
  getAsEvent = 6,
};

bool isValidApiAsyncCommand(std::uint16_t command);
// The number in decimal.
std::ostream& operator<<(std::ostream& os, ApiAsyncCommand command);

// The tag a session draws after `tag`: 1, 2, ... 0xFFFFFFFF, 1, ...; never 0, which marks no
// request.
constexpr std::uint32_t followingTag(std::uint32_t tag) noexcept { return tag == 0xFFFFFFFF ? 1 : tag + 1; }

// One request whose reply is awaited.
struct AsyncRequest {
  AsyncRequest() = default;
  AsyncRequest(ApiAsyncCommand command, std::string path, std::uint32_t tag)
      : command(command), path(std::move(path)), tag(tag) {}

  ApiAsyncCommand command{};
  std::string path;
  std::uint32_t tag = 0;  // 0 marks no request
  utils::IntervalTimer expiry;
};

// The tagged requests a session waits for, oldest first. A request leaves by its reply
// (`eraseByTag`) or when it has waited 60 s (`eraseExpired`).
class AsyncRequestsContainer {
public:
  static constexpr std::chrono::seconds defaultReplyTimeout{60};

  // Tests shorten the reply time-out.
  explicit AsyncRequestsContainer(std::chrono::seconds replyTimeout = defaultReplyTimeout)
      : replyTimeout_(replyTimeout) {}

  // Reads the tracker's clock. A tag that is already tracked keeps its older request; the new
  // one waits in the list until it expires.
  void addRequest(std::shared_ptr<utils::TimeTracker>& tracker, ApiAsyncCommand command, std::string path,
                  std::uint32_t tag);
  // The request tracked under the tag, or a request with tag 0.
  const AsyncRequest& getByTag(std::uint32_t tag) const;
  // Drops the request tracked under the tag; an unknown tag changes nothing.
  void eraseByTag(std::uint32_t tag);
  bool empty() const noexcept { return requests_.empty(); }
  std::size_t size() const noexcept { return requests_.size(); }
  // Reads the tracker's clock and drops the requests older than the reply time-out, logging
  // those whose reply was really expected.
  void eraseExpired(std::shared_ptr<utils::TimeTracker>& tracker);
  // Matches one reply that arrived on `eventPath` with its request, logs (after `prefix` and
  // ": ") a reply that fits none, a command that differs or an error, and stops tracking the
  // request. Returns the request's path when the reply reports an error: no value will come.
  std::optional<std::string> settleReply(const QVAsyncReply& reply, const std::string& eventPath,
                                         std::string_view prefix);
  // Settles each reply record of an asynchronous-reply event as settleReply does; nothing when
  // the event does not hold all the records its count claims. Returns the paths of the requests
  // whose reply reports an error.
  std::vector<std::string> settleReplies(const QVEvent& event, std::string_view prefix);

private:
  using List = std::list<AsyncRequest>;

  std::chrono::seconds replyTimeout_;
  List requests_;
  // Holds only iterators of live requests: every erase from `requests_` goes through `erase`.
  std::map<std::uint32_t, List::iterator> index_;
  AsyncRequest none_;

  void erase(List::iterator request);
};

}  // namespace vornak
