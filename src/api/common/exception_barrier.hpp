#pragma once

#include <functional>
#include <string>

namespace vornak {

// Runs `work` and turns whatever it throws into a result code, so that no exception crosses
// into a C caller. `message`, when not null, receives the failure text; it is left untouched
// on success. Failures of an API call (ClientException) are returned without a log record.
int exceptionBarrier(const std::function<void()>& work, std::string* message);

}  // namespace vornak
