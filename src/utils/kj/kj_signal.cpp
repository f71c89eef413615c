#include "utils/kj/kj_signal.hpp"

#include <kj/debug.h>

#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::kj_asio {
namespace {

KjSignal::BaseNode& takeFront(KjSignal::List& list) {
  auto& node = list.front();
  list.remove(node);
  return node;
}

}  // namespace

KjSignal::Node::Node(kj::PromiseFulfiller<void>& fulfiller, List& list)
    : BaseNode(fulfiller), list_(list) {
  list_.add(*this);
}

KjSignal::Node::~Node() {
  try {
    remove();
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(), "KjSignal::Node dtor");
  }
}

void KjSignal::Node::remove() {
  if (link.isLinked()) {
    list_.remove(*this);
  }
}

KjSignal::KjSignal() : list_(std::make_unique<List>()) {}

KjSignal::~KjSignal() {
  if (!list_) {
    return;
  }
  // A failure here must not end the host process: log it and leave the remaining waiters
  // unlinked, so that they never touch the freed list.
  try {
    while (!list_->empty()) {
      takeFront(*list_).fulfiller.reject(
          KJ_EXCEPTION(FAILED, "Awaited value will not be produced."));
    }
  } catch (...) {
    logException(logging::Severity::fatal, std::current_exception(), "KjSignal dtor");
    while (!list_->empty()) {
      takeFront(*list_);
    }
  }
}

kj::Promise<void> KjSignal::wait() { return kj::newAdaptedPromise<void, Node>(*list_); }

void KjSignal::fulfill() {
  while (!list_->empty()) {
    takeFront(*list_).fulfiller.fulfill();
  }
}

void KjSignal::fulfillOne() {
  if (!list_->empty()) {
    takeFront(*list_).fulfiller.fulfill();
  }
}

void KjSignal::reject(kj::Exception&& exception) {
  while (!list_->empty()) {
    takeFront(*list_).fulfiller.reject(kj::cp(exception));
  }
}

void KjSignal::rejectOne(kj::Exception&& exception) {
  if (!list_->empty()) {
    takeFront(*list_).fulfiller.reject(kj::mv(exception));
  }
}

bool KjSignal::empty() const { return list_->empty(); }

}  // namespace vornak::kj_asio
