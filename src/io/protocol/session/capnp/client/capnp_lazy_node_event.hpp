#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <capnp/capability.h>

#include "foundation/api_error.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/capnp/client/api_deserialization.hpp"
#include "io/protocol/session/client-async/stream_value.hpp"
#include "io/protocol/session/client/lazy_node_event.hpp"
#include "utils/kj/garbage_collector.hpp"

namespace vornak {

// One entry of a get answer, decoded only when polled. All events of one answer share it; the
// answer goes back to its event loop when the last of them is destroyed. One event is used by
// one thread at a time, any thread.
template <typename R>
class CapnProtoLazyNodeEvent final : public LazyNodeEvent {
public:
  CapnProtoLazyNodeEvent(kj_asio::CrossThreadSharedPtr<capnp::Response<R>> answer,
                         std::uint32_t index)
      : answer_(std::move(answer)), index_(index) {}

  void populate(QVEvent& event) override {
    const auto entry = (*answer_)->getResult()[index_];
    vornak_capnp::detail::doVisit(
        entry, utils::ts::overloaded{
                   [&](const vornak_capnp::AnnotatedValue::Reader& value) {
                     if (!view_) {
                       view_.emplace(value);
                     }
                     CapnpApiDeserializer::fillEvent(*view_, event);
                   },
                   [](const vornak_capnp::Error::Reader& error) {
                     const auto message = error.getMessage();
                     QV_THROW(ApiServerException(serverResult(error.getCode()),
                                                 std::string(message.begin(), message.size())));
                   }});
  }

  bool hasMoreData() const override { return !view_ || !view_->consumed(); }

private:
  kj_asio::CrossThreadSharedPtr<capnp::Response<R>> answer_;
  std::uint32_t index_;
  std::optional<StreamValueView> view_;
};

// One lazily decoded event per entry of the answer's result list, in list order, all sharing
// the answer, which the collector keeps on the calling (event-loop) thread. Nothing is decoded
// here. A missing list is the empty-answer failure.
template <typename R>
std::vector<std::unique_ptr<LazyNodeEvent>> CapnpApiDeserializer::lazilyParseResponse(
    capnp::Response<R>&& response, kj_asio::GarbageCollector& collector) {
  if (!response.hasResult()) {
    throwEmptyResponse();
  }
  const auto count = response.getResult().size();
  auto answer = std::make_shared<kj_asio::CrossThreadUniquePtr<capnp::Response<R>>>(
      collector.takeIntoCustody(std::make_unique<capnp::Response<R>>(kj::mv(response))));
  std::vector<std::unique_ptr<LazyNodeEvent>> events;
  events.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    events.push_back(std::make_unique<CapnProtoLazyNodeEvent<R>>(answer, i));
  }
  return events;
}

}  // namespace vornak
