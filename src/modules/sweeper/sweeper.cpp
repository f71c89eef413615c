#include "modules/sweeper/sweeper.hpp"

#include <cmath>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/Exception.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/null_sweeper.hpp"
#include "modules/sweeper/sweeper_devices.hpp"
#include "modules/sweeper/sweeper_nodes.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_module.hpp"
#include "logging/exception_logging.hpp"

namespace vornak {

namespace detail {

std::shared_ptr<CoreModule> makeSweeperModule(const std::vector<std::string>& devices, const std::string& name,
                                              threading::ExceptionCarrier& carrier, ClientSession& session,
                                              const std::string& baseDirectory, const std::string& extraString) {
  const auto families = getDeviceFamilies(getDeviceTypes(devices, session));
  const auto all = [&](bool (*supported)(DeviceFamily)) {
    return std::all_of(families.begin(), families.end(), supported);
  };
  if (all(&GeneralSweeper::isSupported)) {
    return GeneralSweeper::makeShared(name, carrier, session, baseDirectory, extraString);
  }
  if (all(&WqtSweeper::isSupported)) {
    return WqtSweeper::makeShared(name, carrier, session, baseDirectory, extraString);
  }
  QV_THROW(QVAPIException(makeUnsupportedFamiliesErrorMessage(families)));
}

}  // namespace detail

Sweeper::Sweeper(threading::ExceptionCarrier& carrier, ClientSession& session, std::string baseDirectory,
                 std::string extraString)
    : CoreModule(sweeperModuleName, carrier),
      impl_(detail::NullSweeper::makeShared(sweeperModuleName, carrier)),
      carrier_(carrier),
      session_(session),
      baseDirectory_(std::move(baseDirectory)),
      extraString_(std::move(extraString)) {}

Sweeper::~Sweeper() {
  detail::doTryAndCatch([this] { stop(); }, "Sweeper dtor");
}

void Sweeper::pre() {
  requestLoopStop();
  std::lock_guard lock(implMutex_);
  if (!implPending_ && !impl_->isRunning()) {
    addStartChild(std::shared_ptr<threading::Runnable>(impl_));
  }
}

void Sweeper::makeImpl(const detail::DeviceSource& source) {
  if (!implPending_) {
    return;
  }
  const auto devices = std::visit(
      [this](const auto& from) {
        if constexpr (std::is_same_v<std::decay_t<decltype(from)>, detail::DevicesFromPath>) {
          return detail::getDeviceList(from.text, session_);
        } else {
          return detail::splitDevices(from.text);
        }
      },
      source);
  std::lock_guard lock(implMutex_);
  auto made = detail::makeSweeperModule(devices, sweeperModuleName, carrier_, session_, baseDirectory_, extraString_);
  impl_ = made;
  addStartChild(std::shared_ptr<threading::Runnable>(std::move(made)));
  implPending_ = false;
}

void Sweeper::doSet(const std::string& path, const std::string& value) {
  const std::string key = getLocalPath(sweeperModuleName, path).substr(1);
  if (key == detail::SweeperNodes::device.name) {
    makeImpl(detail::DevicesFromList{value});
  } else if (key == detail::SweeperNodes::gridNode.name && !extractDeviceFromPath(value).empty()) {
    makeImpl(detail::DevicesFromPath{value});
  }
  impl_->set(path, value);
}

void Sweeper::doSet(const std::string& path, double value) {
  const std::string key = getLocalPath(sweeperModuleName, path).substr(1);
  if ((key == detail::SweeperNodes::start.name || key == detail::SweeperNodes::stop.name) && std::isinf(value)) {
    QV_THROW(QVAPIException("The sweep start value must be smaller than the stop value, and both must be finite."));
  }
  impl_->set(path, value);
}

void Sweeper::doSubscribe(const std::string& path) {
  makeImpl(detail::DevicesFromPath{path});
  impl_->subscribe(path);
}

}  // namespace vornak
