/*
 * Answers discovery requests from a background thread that loops over receiving, answering,
 * recording the request and calling back. The constructor binds the socket before the thread
 * starts, so the port can be handed out at once and early requests wait in the socket. The test
 * thread and the worker share the request list and the callback under one mutex, while an atomic
 * flag asks the worker to end.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

namespace vornak::test {

// A scripted discovery peer on 127.0.0.1 at a free port: for every request it receives it sends
// back the datagrams that `script` makes from the request's id. Never sends anywhere but to the
// request's source on loopback. A responder without a script only swallows requests.
class UdpResponder {
public:
  using Script = std::function<std::vector<std::string>(const std::string& id)>;

  explicit UdpResponder(Script script = {}) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      throw std::runtime_error("bind");
    }
    // The port was left at 0 for bind, which lets the system choose a free one; getsockname then
    // reads back which one it was.
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // 20000 microseconds, or 20 ms, is the longest a receive blocks. Without this limit the loop
    // would not get back to its stop flag, and the destructor would wait in join.
    timeval timeout{0, 20000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // Without a script no thread runs, so requests() stays empty. Otherwise the thread starts
    // last, when the socket and its time-out are ready.
    if (script_) {
      thread_ = std::thread([this] { run(); });
    }
  }
  ~UdpResponder() {
    // The order matters: the worker uses the descriptor until it has been joined, so the socket is
    // closed only afterwards.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  // The worker captures this and the object owns the descriptor, so a copy would close the same
  // socket twice.
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  unsigned short port() const { return port_; }
  // Called after each batch of answers has been sent.
  void onAnswered(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onAnswered_ = std::move(callback);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  void run() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      sockaddr_in source{};
      socklen_t length = sizeof(source);
      const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                reinterpret_cast<sockaddr*>(&source), &length);
      // A time-out gives a negative count and goes back to the stop check, as does an empty
      // datagram or one from another address.
      if (n <= 0 || source.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
      const std::string request(buffer.data(), static_cast<std::size_t>(n));
      std::string id;
      // A request that cannot be parsed or has no id leaves the id empty; the script is still run
      // and the request still recorded.
      try {
        id = boost::json::parse(request).as_object().at("id").as_string().c_str();
      } catch (const std::exception&) {
      }
      for (const auto& datagram : script_(id)) {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&source),
                 length);
      }
      // The callback is copied under the lock and called after its release, so it may take as long
      // as it likes or call requests() itself without a deadlock.
      std::function<void()> callback;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        callback = onAnswered_;
      }
      if (callback) callback();
    }
  }

  Script script_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::function<void()> onAnswered_;
  std::thread thread_;
};

}  // namespace vornak::test
