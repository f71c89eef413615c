#pragma once

#include <exception>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "io/session/state_engine.hpp"
#include "io/session/ClientSocket.hpp"
#include "io/session/gather_buffer_session_raw.hpp"
#include "io/session/handle_tcp.hpp"
#include "io/session/scatter_buffer_releasing.hpp"

namespace vornak {

// The connected TCP handle with its receive pool and two alternating send buffers.
class InterfaceSessionRaw {
public:
  explicit InterfaceSessionRaw(ethernet::TransferTimeouts timeouts);
  InterfaceSessionRaw(std::shared_ptr<ethernet::HandleTcp> handle, ethernet::TransferTimeouts timeouts);
  ~InterfaceSessionRaw();
  InterfaceSessionRaw(const InterfaceSessionRaw&) = delete;
  InterfaceSessionRaw& operator=(const InterfaceSessionRaw&) = delete;

  void openDevice(const boost::asio::ip::tcp::endpoint& endpoint);
  void logSocketInfo();
  ClientSocket::TextLine readLineSync(std::size_t maxLength, std::chrono::milliseconds timeout,
                                      const ClientSocket::LinePrefixCheck& mayGoOn);

  ethernet::HandleTcp& handle() noexcept { return *handle_; }
  const ethernet::HandleTcp& handle() const noexcept { return *handle_; }
  GatherBufferSessionRaw& active() noexcept { return *active_; }
  const GatherBufferSessionRaw& active() const noexcept { return *active_; }
  GatherBufferSessionRaw& inFlight() noexcept { return *inFlight_; }
  void swapSendBuffers() noexcept { std::swap(active_, inFlight_); }
  ScatterBufferReleasing& receivePool() noexcept { return *receivePool_; }
  const ScatterBufferReleasing& receivePool() const noexcept { return *receivePool_; }

private:
  std::shared_ptr<ethernet::HandleTcp> handle_;
  std::unique_ptr<GatherBufferSessionRaw> active_;
  std::unique_ptr<GatherBufferSessionRaw> inFlight_;
  std::unique_ptr<ScatterBufferReleasing> receivePool_;
};

// The session socket over TCP. Everything but the receiving runs on the caller's thread: the
// socket is read ahead on a thread of the handle's own, writes are sent in the background
// between calls, and each poll collects whatever has arrived. A transfer or
// framing failure breaks the socket for good: every later call fails with the same error.
class IoSessionRaw final : public ClientSocket {
public:
  // Connects; a failure is a `QVSocketException`.
  explicit IoSessionRaw(const boost::asio::ip::tcp::endpoint& endpoint,
                        ethernet::TransferTimeouts timeouts = {});
  // Adopts an already connected handle.
  IoSessionRaw(std::shared_ptr<ethernet::HandleTcp> handle, std::size_t maxSendSize,
               ethernet::TransferTimeouts timeouts = {});

  // True when the active send buffer should be sent before it takes more.
  bool almostFull() const noexcept;
  const session_protocol::StateEngine& decoder() const noexcept { return decoder_; }
  InterfaceSessionRaw& session() noexcept { return session_; }

private:
  void doPoll(SessionRawSequences& queue) override;
  void doRelease(SessionRawSequences& queue) override;
  TextLine doReadLineSync(std::size_t maxLength, std::chrono::milliseconds timeout,
                          const LinePrefixCheck& mayGoOn) override;
  void doWrite(MessageType type, uint16_t reference) override;
  void doWrite(const uint8_t* bytes, std::size_t count) override;
  void doFlush() override;
  std::size_t doMaxSendSize() const override { return maxSendSize_; }
  std::vector<uint8_t>& doSessionBuffer() override { return sessionBuffer_; }
  bool doWillBlock() override;
  bool doIsBroken() const override { return broken_ != nullptr; }
  bool doPeerHasClosed() const override;
  void doAbandon(std::exception_ptr failure) override;
  void doWaitForActivity(std::chrono::microseconds atMost) override;
  std::size_t doHeldBytes() const override;
  UnheldBlocks doTakeUnheld() override { return decoder_.takeUnheld(); }
  bool doReadsStarved() const override { return session_.receivePool().starved(); }

  template <typename F>
  void guarded(F&& work);

  InterfaceSessionRaw session_;
  session_protocol::StateEngine decoder_;
  std::size_t maxSendSize_ = 0;
  std::vector<uint8_t> sessionBuffer_;
  std::exception_ptr broken_;
};

}  // namespace vornak
