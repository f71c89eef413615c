/*
 * Opens a TCP stream in two stages: a blocking lookup through boost.asio, then an asynchronous
 * connect through kj. A failed lookup gives an already failed result; a failed connect is turned
 * into one by the error continuation. Only the first resolved endpoint is tried.
 */
#include "utils/kj/connect.hpp"

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "foundation/Exception.hpp"
#include "utils/exception_or.hpp"
#include "utils/kj/async.hpp"

namespace vornak::kj_asio {

Hopefully<kj::Own<kj::AsyncIoStream>> connect(kj::Network& network, kj::StringPtr host,
                                              unsigned short port) {
  using Stream = kj::Own<kj::AsyncIoStream>;
  // An owned copy, because the error continuation may run after this function has returned and the
  // caller's text is gone.
  const std::string hostText = host.cStr();

  // Needed only to construct the resolver; the synchronous resolve does not require running it.
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code error;
  // Passing an error code makes a failed lookup return here instead of throwing, so it can be
  // reported through the result.
  const auto endpoints =
      resolver.resolve(boost::asio::ip::tcp::v4(), hostText, std::to_string(port),
                       boost::asio::ip::resolver_base::all_matching, error);
  if (error || endpoints.empty()) {
    return Hopefully<Stream>(utils::ts::wrapException(
        QVIOException("Unable to resolve server address '" + hostText + "'")));
  }

  auto address = convertAddress(network, endpoints.begin()->endpoint());
  auto connecting = address->connect();
  // The address object is attached so that it lives until the connect has finished, since the
  // local owner ends with this call.
  return Hopefully<Stream>(connecting.attach(std::move(address))
                               .then([](Stream&& stream) { return utils::ts::ExceptionOr<Stream>(std::move(stream)); },
                                     [hostText, port](kj::Exception&&) {
                                       return utils::ts::ExceptionOr<Stream>(
                                           utils::ts::wrapException(
                                               QVIOConnectionResetException(
                                                   "Connection failed due to inaccessible port " +
                                                   std::to_string(port) + " on host '" + hostText +
                                                   "'."))
                                               .exception());
                                     }));
}

}  // namespace vornak::kj_asio
