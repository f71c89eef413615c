/*
 * Plays the grid sequence onto the devices, one step at a time. The grid-point index in the shared
 * parameters is the only record of progress: construction and next() write a step and then publish
 * its index, and finished() compares that index with the sequence size.
 */
#include "modules/sweeper/wqt/sweeper_grid_sequence_executor.hpp"

#include <variant>

#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

SweeperGridSequenceExecutor::SweeperGridSequenceExecutor(ClientSession& session,
                                                         const ConstWqtSweeperParameters& immutables,
                                                         WqtSweeperParameters& mutables)
    : session_(session), immutables_(immutables), mutables_(mutables) {
  if (!immutables_.gridSequence.empty()) {
    apply(immutables_.gridSequence.front());
  }
  mutables_.setGridPointIndex(0);
}

void SweeperGridSequenceExecutor::next() {
  if (finished()) {
    return;
  }
  const auto following = mutables_.gridPointIndex() + 1;
  // With 3 steps the third call finds no step to write and moves the index from 2 to 3, which ends
  // the sweep.
  if (following != immutables_.gridSequence.size()) {
    apply(immutables_.gridSequence[following]);
  }
  // Published after the write, because subscribers start measuring the new point at this call.
  mutables_.setGridPointIndex(following);
}

bool SweeperGridSequenceExecutor::finished() const {
  return mutables_.gridPointIndex() >= immutables_.gridSequence.size();
}

void SweeperGridSequenceExecutor::apply(const GridStep& step) {
  // The step holds relative paths, so the same settings go to each device under its own serial.
  for (const auto& device : immutables_.devices) {
    const std::string serial = device.toStringLowerCase();
    for (const auto& [path, value] : step) {
      const NodePath absolute(makeAbsolutePath(serial, path.toString()));
      if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        session_.setInt(absolute, *integer);
      } else {
        session_.setDouble(absolute, std::get<double>(value));
      }
    }
  }
}

}  // namespace vornak::detail
