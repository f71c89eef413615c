#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "io/session/message_type.hpp"
#include "io/session/session_raw_sequence.hpp"
#include "threading/stop_check.hpp"

namespace vornak {

// The session socket as the binary-message connection sees it: a payload buffer written as
// blocks, a text line read for the hello exchange, and a poll that hands over received
// blocks as raw sequences.
class ClientSocket {
public:
  virtual ~ClientSocket() = default;

  // Appends the blocks received since the last poll; never waits.
  void poll(SessionRawSequences& queue) { doPoll(queue); }
  // Hands back the memory of the blocks released since, as `poll` does first, without reading:
  // a poll that drains a long queue gives back what it has taken while it goes on.
  void release(SessionRawSequences& queue) { doRelease(queue); }
  // A text line as received: without its line feed, or cut short (`ended` false).
  struct TextLine {
    std::string text;
    bool ended = true;
  };
  // Whether the bytes of a line received so far may still become a line worth waiting for.
  using LinePrefixCheck = std::function<bool(std::string_view)>;
  // One text line. Only before the first poll. Once `mayGoOn` (when given) refuses the bytes of
  // the line received so far, the read ends at once with those bytes.
  TextLine readLineSync(std::size_t maxLength, std::chrono::milliseconds timeout,
                        const LinePrefixCheck& mayGoOn = {}) {
    return doReadLineSync(maxLength, timeout, mayGoOn);
  }
  // Queues the session buffer as the payload of one block and leaves it empty.
  void write(MessageType type, uint16_t reference) { doWrite(type, reference); }
  // Queues raw bytes without a header (the text lines of the hello exchange).
  void write(const uint8_t* bytes, std::size_t count) { doWrite(bytes, count); }
  // Starts sending what is queued, after the previous send has completed.
  void flush() { doFlush(); }
  std::size_t maxSendSize() const { return doMaxSendSize(); }
  std::vector<uint8_t>& sessionBuffer() { return doSessionBuffer(); }
  // True when the next write would have to wait for the network.
  bool willBlock() { return doWillBlock(); }
  // True once a transfer failed: the connection is gone, and every later transfer raises that
  // failure again. Blocks received before it stay readable.
  bool isBroken() const { return doIsBroken(); }
  // Whether the peer has ended the connection as far as the socket already tells, without
  // waiting or reading.
  bool peerHasClosed() const { return doPeerHasClosed(); }
  // Ends the connection with `failure`, which it raises now and from every later transfer.
  [[noreturn]] void abandon(std::exception_ptr failure) {
    doAbandon(failure);
    std::rethrow_exception(failure);
  }
  // Returns as soon as received bytes or a finished send wait to be collected, at the latest
  // after `atMost`; collects nothing itself (`poll` does). Every wait for the network passes
  // here, so here the caller's stop check is asked (WaitStopped): what arrived stays queued.
  void waitForActivity(std::chrono::microseconds atMost) {
    doWaitForActivity(std::min<std::chrono::microseconds>(atMost, threading::stopCheckInterval));
    threading::checkStop();
  }
  // The memory of received bytes kept because queued blocks point into it, beyond the buffers
  // of the reads in flight; what releasing blocks gives back at the next poll.
  std::size_t heldBytes() const { return doHeldBytes(); }
  // What was dropped since the last call because the memory to hold it was refused.
  UnheldBlocks takeUnheld() { return doTakeUnheld(); }
  // True while no read can start because the memory for its buffer was refused.
  bool readsStarved() const { return doReadsStarved(); }

protected:
  ClientSocket() = default;

private:
  virtual void doPoll(SessionRawSequences& queue) = 0;
  virtual void doRelease(SessionRawSequences& queue) = 0;
  virtual TextLine doReadLineSync(std::size_t maxLength, std::chrono::milliseconds timeout,
                                  const LinePrefixCheck& mayGoOn) = 0;
  virtual void doWrite(MessageType type, uint16_t reference) = 0;
  virtual void doWrite(const uint8_t* bytes, std::size_t count) = 0;
  virtual void doFlush() = 0;
  virtual std::size_t doMaxSendSize() const = 0;
  virtual std::vector<uint8_t>& doSessionBuffer() = 0;
  virtual bool doWillBlock() = 0;
  virtual bool doIsBroken() const = 0;
  virtual bool doPeerHasClosed() const { return false; }
  virtual void doAbandon(std::exception_ptr failure) = 0;
  virtual void doWaitForActivity(std::chrono::microseconds atMost) = 0;
  virtual std::size_t doHeldBytes() const = 0;
  virtual UnheldBlocks doTakeUnheld() { return {}; }
  virtual bool doReadsStarved() const { return false; }
};

}  // namespace vornak
