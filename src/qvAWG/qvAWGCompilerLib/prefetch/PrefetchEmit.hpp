#pragma once

// Instruction sequences of the command placement, shared by its two halves: the frame and the
// loads (PrefetchCommands.cpp), the plays and table entries (PrefetchPlays.cpp). They read and
// write the planner's public state.

#include <cstdint>
#include <memory>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/base/PlayConfig.hpp"

namespace vornak {

class Node;
class Prefetch;

namespace prefetch {

// Sets the play configuration: "cwvf" with the word as immediate when it fits 24 bits, else
// through a fresh register and "cwvfr".
void appendConfigWord(const Prefetch& planner, AsmList& list, const PlayConfig& config,
                      std::int32_t fallbackRate);

// Adds the offset register's sample count, shifted left once per channel, to `target`.
void appendOffset(const Prefetch& planner, AsmList& list, std::int32_t offsetRegister,
                  std::uint32_t channels, std::int32_t target);

// The sequencer instructions a play node stands for (may record an emitted configuration).
AsmList playCommands(Prefetch& planner, const std::shared_ptr<Node>& play);
// The table-map writes of a table entry (records the entry's configuration).
AsmList tableCommands(Prefetch& planner, const std::shared_ptr<Node>& table);

}  // namespace prefetch
}  // namespace vornak
