/*
 * Connects two sockets of one process over TCP, so that a test can write bytes as the peer while
 * the code under test reads the other end; the caller closes both.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vornak::test {

// Both ends of a loopback TCP connection: the session's and the peer's.
inline std::pair<int, int> loopbackPair() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Port 0 lets the kernel pick a free port; getsockname then writes it into address for the
  // connect below.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("no loopback listener: ") + std::strerror(errno));
  }
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  // Succeeds before accept runs, since the kernel completes the handshake into the listen queue.
  if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    throw std::runtime_error(std::string("no loopback connection: ") + std::strerror(errno));
  }
  const int peer = accept(listener, nullptr, nullptr);
  close(listener);
  return {client, peer};
}

inline void sendAll(int peer, const std::vector<uint8_t>& bytes) {
  // write may take only part of the bytes, so the rest is offered again.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const auto n = write(peer, bytes.data() + sent, bytes.size() - sent);
    ASSERT_GT(n, 0) << std::strerror(errno);
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace vornak::test
