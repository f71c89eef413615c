#pragma once

#include "qvInterface/qvCore/command_log/api_command_info.hpp"

namespace vornak {

// Where a session hands its command records. `push` is done with the record when it returns;
// failures of formatting or writing propagate to the session operation that pushed.
class ApiCommandInfoSink {
public:
  virtual void push(const ApiCommandInfo& record) = 0;

protected:
  // The owner holds the sink by its own type; sessions keep a plain pointer.
  ~ApiCommandInfoSink() = default;
};

}  // namespace vornak
