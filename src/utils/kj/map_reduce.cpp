#include "utils/kj/map_reduce.hpp"

namespace vornak::kj_asio {

utils::ts::ExceptionOr<void> collapseArray(const kj::Array<utils::ts::ExceptionOr<void>>& results) {
  return utils::ts::collapse(results);
}

utils::ts::ExceptionOr<void> collapseArray(kj::Array<utils::ts::ExceptionOr<void>>&& results) {
  return utils::ts::collapse(results);
}

Hopefully<void> joinPromises(kj::Array<kj::Promise<utils::ts::ExceptionOr<void>>>&& promises) {
  return Hopefully<void>(kj::joinPromises(std::move(promises))
                             .then([](kj::Array<utils::ts::ExceptionOr<void>>&& results) {
                               return collapseArray(std::move(results));
                             }));
}

}  // namespace vornak::kj_asio
