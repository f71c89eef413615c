/*
 * Gives the kj tests an event loop on the test thread, a way to wait for a Hopefully, and
 * shortcuts for making and reading failures. await hands back failures carried as values, while
 * breakOf reports a promise that kj itself broke.
 */
#pragma once

#include <exception>
#include <string>

#include <kj/async.h>
#include <kj/exception.h>

#include "foundation/Exception.hpp"
#include "utils/exception_or.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

namespace vornak::testing {

// The test thread's own event loop.
struct LocalLoop {
  kj::Own<kj_asio::ThreadLocalExecutionContext> context =
      kj_asio::ThreadLocalExecutionContext::getThreadLocal();
  // Refers into the object that `context` owns, so it must be declared after it.
  kj::WaitScope& waitScope = context->waitScope();
};

template <typename T>
utils::ts::ExceptionOr<T> await(kj_asio::Hopefully<T>&& result, kj::WaitScope& waitScope) {
  return std::move(result).takePromise().wait(waitScope);
}

template <typename E>
std::exception_ptr failure(E exception) {
  return utils::ts::wrapException(std::move(exception)).exception();
}

template <typename T, typename E>
kj_asio::Hopefully<T> failed(E exception) {
  return kj_asio::Hopefully<T>(utils::ts::wrapException(std::move(exception)));
}

// The description of the kj failure that broke `promise`, or "" when it resolved.
template <typename T>
std::string breakOf(kj::Promise<T>&& promise, kj::WaitScope& waitScope) {
  // Takes any number of arguments because the continuation of a Promise<void> gets none.
  return promise.then([](auto&&...) { return std::string(); },
                      [](kj::Exception&& e) { return std::string(e.getDescription().cStr()); })
      .wait(waitScope);
}

}  // namespace vornak::testing
