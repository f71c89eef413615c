#pragma once

#include <string>
#include <vector>

#include "qvInterface/qvCore/command_log/api_command_info.hpp"
#include "qvInterface/qvCore/command_log/api_command_info_sink.hpp"

namespace vornak::test {

// Keeps the command name of every record a session hands to the command log.
class RecordingSink final : public ApiCommandInfoSink {
public:
  void push(const ApiCommandInfo& record) override { names.push_back(record.asString()); }
  std::vector<std::string> names;
};

}  // namespace vornak::test
