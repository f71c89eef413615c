#include "utils/kj/task_sets.hpp"

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak::kj_asio {
namespace {

constexpr const char* failurePrefix = "An exception occurred when executing ";

}  // namespace

void detail::RethrowingErrorHandler::taskFailed(kj::Exception&& exception) {
  kj::throwFatalException(kj::mv(exception));
}

LoggingTaskSet::LoggingTaskSet() : tasks_(errorHandler_) {}

void LoggingTaskSet::fireAndForget(kj::Promise<void>&& promise, const std::string& description,
                                   logging::Severity severity) {
  tasks_->add(promise.catch_([description, severity](kj::Exception&& e) {
    logging::record(severity) << failurePrefix << description << ": " << e.getDescription().cStr();
  }));
}

void LoggingTaskSet::fireAndForget(Hopefully<void>&& hopefully, const std::string& description,
                                   logging::Severity severity) {
  tasks_->add(std::move(hopefully).catch_([description, severity](const Exception& e) {
    logging::record(severity) << failurePrefix << description << ": " << e.info();
  }));
}

ThrowingTaskSet::ThrowingTaskSet() : tasks_(errorHandler_) {}

void ThrowingTaskSet::add(kj::Promise<void>&& promise) { tasks_->add(kj::mv(promise)); }

}  // namespace vornak::kj_asio
