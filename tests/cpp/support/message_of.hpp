#pragma once

#include <exception>
#include <string>

namespace vornak::test {

// The message of what `call` throws as E; "no exception" when it throws nothing.
template <class E = std::exception, class F>
std::string messageOf(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace vornak::test
