#include "io/protocol/session/client-async/async_client_connection_factory.hpp"

#include "foundation/api_error.hpp"
#include "utils/exception_or.hpp"
#include "utils/kj/async.hpp"

namespace vornak {

using kj_asio::Hopefully;
using Connection = AsyncClientConnectionFactory::Connection;

Hopefully<Connection> AsyncClientConnectionFactory::launchClientConnection(
    const KernelDescriptor& kernel, QVAPIVersion_enum apiLevel, const std::string& defaultHost) {
  if (kernel.protocols.empty()) {
    return Hopefully<Connection>(utils::ts::wrapException(
        ApiConnectionException("The data-server reported an unsupported protocol.")));
  }
  return launchClientConnection(kernel.isRemote ? kernel.host : defaultHost, kernel.port, apiLevel,
                                *kernel.protocols.begin());
}

}  // namespace vornak
