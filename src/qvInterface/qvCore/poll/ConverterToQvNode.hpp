#pragma once

#include <memory>

#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "qvInterface/qvCore/poll/PollFlags.hpp"
#include "qvInterface/qvCore/poll/PollSession.hpp"
#include "qvTypes.h"

namespace vornak::detail {

class ChunkSizeHints;

// Turns one item of polled node data into node data of a poll's node tree: a new node for a
// path the tree does not hold yet, or more values on the node it holds. Built anew for every
// item; `session` and `continuity` must outlive it.
class ConverterToQvNode {
public:
  // `continuity` is the path's record from the sample-loss check of the same item: decoded
  // values carry it into the node's last chunk.
  ConverterToQvNode(PollSession& session, PollFlags flags, QVAPIVersion_enum apiLevel,
                    const ContinuousTime& continuity)
      : session_(session), flags_(flags), apiLevel_(apiLevel), continuity_(continuity) {}

  // A new node of one chunk named after the data's path, with the device's time base and the
  // poll's hole flags, holding the data. Decoded values are moved out of `data`; an event is
  // copied. With `room`, the node starts with the storage and room it provides for the path.
  std::unique_ptr<QvNode> convert(NodeData& data, ChunkSizeHints* room = nullptr);
  // The node convert() makes for the data, still without the data.
  std::unique_ptr<QvNode> makeEmpty(NodeData& data, ChunkSizeHints* room = nullptr);
  // Appends the data to `node`, whose name, time base and flags stay. A node of another kind
  // than convert() makes for the data is refused with QVTypeMismatchException.
  void transfer(NodeData& data, QvNode& node);

private:
  PollSession& session_;
  PollFlags flags_;
  QVAPIVersion_enum apiLevel_;
  const ContinuousTime& continuity_;
};

// Whether values of `path` lie on a regular grid though their value type does not say so: PID
// streams and boxcar samples (the whole path, any case).
bool isEquisampledStreamPath(const std::string& path);

// Readies a node just made for streamed values of `path`: equisampled where the path says so,
// `chunks` chunks, the time base of the path's device, and the poll's hole flags. Leaves its
// name alone.
void prepareStreamNode(QvNode& node, const std::string& path, PollSession& session, PollFlags flags,
                       std::size_t chunks);

}  // namespace vornak::detail
