#pragma once

#include <chrono>
#include <string>

#include "device/types/node_string_reader.hpp"
#include "qvInterface/qvCore/poll/ReceivedRecords.hpp"
#include "qvTypes.h"

namespace vornak::detail {

// What the poll pipeline needs of the client session it serves. The client session implements
// it; the pipeline cannot include the session, which is built on top of it.
class PollSession {
public:
  // Fills `event` with the next streamed value of the connection, waiting at most `timeout`;
  // leaves it invalid (value type or count 0) when none came. Connection failures throw.
  virtual void pollData(QVEvent& event, std::chrono::milliseconds timeout) = 0;
  // The same, but the records of a block of fixed-size samples may be left where the connection
  // received them: `records` then points at them and the event holds only the head, until the
  // next poll. With Lending::run, the blocks of the same path and value type that follow it
  // in the stream may come with it. A session that always copies leaves `records` empty.
  virtual void pollReceived(QVEvent& event, ReceivedRecords& records, std::chrono::milliseconds timeout,
                            Lending lending) {
    (void)lending;
    records = {};
    pollData(event, timeout);
  }
  // Seconds per time-stamp tick of the device of `path`.
  virtual double getTimeBase(const std::string& path) = 0;
  // The highest demodulator sample rate of the device of `path`, in samples per second.
  virtual double getMaxDemodRate(const std::string& path) = 0;
  // Reads the device nodes that tell a device's type; must live as long as the session.
  virtual NodeStringReader& nodeStringReader() = 0;

protected:
  PollSession() = default;
  PollSession(const PollSession&) = default;
  PollSession& operator=(const PollSession&) = default;
  ~PollSession() = default;
};

}  // namespace vornak::detail
