#pragma once

#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"

namespace vornak {

class ClientSession;

namespace detail {

// Walks one sweep through the grid sequence: writes each step's settings to every device of the
// sweep and keeps the grid-point index up to date. Lives for one sweep; all three references
// must outlive it. Module thread only.
class SweeperGridSequenceExecutor {
public:
  // Writes step 0, then sets the grid-point index to 0 (its subscribers run then). The sequence
  // must not be empty.
  SweeperGridSequenceExecutor(ClientSession& session, const ConstWqtSweeperParameters& immutables,
                              WqtSweeperParameters& mutables);

  // Writes the next step, if there is one, and then advances the index; past the last step it
  // writes nothing and finished() turns true. A failed write leaves the index as it was.
  // Calling it once finished does nothing.
  void next();
  // The index equals the number of steps.
  bool finished() const;

private:
  void apply(const GridStep& step);

  ClientSession& session_;
  const ConstWqtSweeperParameters& immutables_;
  WqtSweeperParameters& mutables_;
};

}  // namespace detail
}  // namespace vornak
