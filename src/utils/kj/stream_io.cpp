#include "utils/kj/stream_io.hpp"

#include <string>

#include "foundation/Exception.hpp"
#include "utils/exception_or.hpp"

namespace vornak::kj_asio {
namespace {

QVIOConnectionResetException connectivityIssues(const kj::Exception& e) {
  return QVIOConnectionResetException(std::string("Issues connecting to the server: ") +
                                      e.getDescription().cStr());
}

Hopefully<void> asResult(kj::Promise<void>&& transfer) {
  return Hopefully<void>(transfer.then([] { return utils::ts::ok(); },
                                       [](kj::Exception&& e) {
                                         return utils::ts::wrapException(connectivityIssues(e));
                                       }));
}

}  // namespace

Hopefully<void> read(kj::AsyncInputStream& stream, kj::ArrayPtr<unsigned char> buffer) {
  return asResult(stream.read(buffer.begin(), buffer.size()));
}

Hopefully<void> write(kj::AsyncOutputStream& stream, kj::ArrayPtr<const unsigned char> data) {
  return asResult(stream.write(data.begin(), data.size()));
}

}  // namespace vornak::kj_asio
