#pragma once

#include <kj/async-io.h>
#include <kj/refcount.h>

#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/io_provider.hpp"

namespace vornak::kj_asio {

// The kj event loop of one thread, shared by everything on that thread that asks for it
// (executors, the event-loop thread's contexts). It lives from the first getThreadLocal() on a
// thread until its last reference is released, which must happen on that same thread.
class ThreadLocalExecutionContext final : public kj::Refcounted, public IoProvider {
  struct Passkey {};

public:
  // The calling thread's context, created on first use.
  static kj::Own<ThreadLocalExecutionContext> getThreadLocal();

  explicit ThreadLocalExecutionContext(Passkey);
  ~ThreadLocalExecutionContext() noexcept override;

  kj::Own<ThreadLocalExecutionContext> addRef() { return kj::addRef(*this); }
  kj::WaitScope& waitScope() { return ioContext_->waitScope; }

  kj::Network& network() override;
  kj::Timer& timer() override;
  kj::Own<kj::AsyncIoStream> wrapSocketFd(kj::AutoCloseFd fd) override;

private:
  utils::DestructorCatcher<kj::AsyncIoContext> ioContext_;
};

}  // namespace vornak::kj_asio
