// The impedance module's transfers: the upload of a compensation to the instrument as a blob,
// and the user compensation files, saved from and loaded into the instrument.

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/impedance/calib_range_lists.hpp"
#include "modules/impedance/file_download_cancel_callback.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "modules/impedance/trace_validation.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvTypes.h"
#include "utils/text/format_time.hpp"
#include "utils/scope_exit.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {

namespace {

using namespace std::chrono_literals;

// How long the instrument may take to hand over its whole user compensation.
constexpr auto userDataReadLimit = 10s;

}  // namespace

// The steps run in a fixed order: header, calculation per range, frequency limits, blob, device
// nodes. A mode of none returns before anything is changed. A standard exception from a later step
// ends in one of the two handlers, which post an Error message and fall through to the final
// return false.
bool ImpedanceModule::toDevice() {
  try {
    if (calibTraces_.header.mode == ImpedanceCalibMode::none) {
      const std::string text = "No calibration data available. Perform calibration first.";
      logging::warning() << text;
      messages_.add(detail::ImpMessageType::Warning, text);
      return false;
    }
    report(detail::ImpMessageType::Info, "Transfer to device ...");
    // This is a reference, so the assignments go straight into calibTraces_ and stay there even if
    // a later step throws. The time is that of the upload.
    auto& header = calibTraces_.header;
    header.time = utils::formatTime(boost::posix_time::second_clock::local_time(), false);
    header.comment = commentParam_->getString();
    header.start = freqStart_;
    header.stop = freqStop_;
    header.points = sampleCount_;
    header.currentInput = currentInputSelect_;
    header.voltageInput = voltageInputSelect_;

    const auto& ranges = chosenRanges();
    // Two modes are at work here: calibMode_ decides the row count and the derived open, while
    // header.mode decides the target node and the user switch. They can differ, because
    // validateTrace may take the open out of the header mode of the traces it is given.
    const auto m = static_cast<std::uint32_t>(calibMode_);
    std::size_t rows = (m == 3 || m == 8 || currentInputAux_) ? 1 : ranges.size();
    // Keeps ranges[r] in bounds: with an empty range list the 1 chosen above becomes 0 and no
    // trace is calculated. With 7 ranges in a mode that uses them all, rows is 7, and fewer than 7
    // traces throw below.
    rows = std::min(rows, ranges.size());
    if (rows > calibTraces_.traces.size()) {
      QV_THROW(Exception("The compensation holds " + std::to_string(calibTraces_.traces.size()) +
                         " traces for " + std::to_string(rows) + " calibration ranges. Perform calibration first."));
    }
    const bool internal = calibMode_ == ImpedanceCalibMode::internal;
    if (internal) {
      // All rows are checked before the calculation starts, so a bad resistance in the last row
      // cannot leave the earlier traces already processed.
      for (std::size_t r = 0; r < rows; ++r) {
        // The derived open divides by the load's resistance.
        if (!isUsableLoadResistance(calibTraces_.traces[r].loadRC.first)) {
          QV_THROW(Exception("Load resistance must be finite and positive for the internal compensation."));
        }
      }
    }
    for (std::size_t r = 0; r < rows; ++r) {
      const auto& range = ranges[r];
      calibTraces_.calculateShort4T(r, range.shortRef4T);
      calibTraces_.calculateOpen4T(r, range.openRef4T);
      calibTraces_.calculateLoad4T(r, range.loadRef4T);
      calibTraces_.calculateShort2T(r, range.shortRef2T);
      calibTraces_.calculateLoad2T(r, range.loadRef2T);
      auto& trace = calibTraces_.traces[r];
      // The range is appended, and findFreqLimitsMinRange matches a trace by the last entry of
      // this list, so this loop has to finish before the limits are searched.
      trace.currentRanges.push_back(range.currentRange);
      trace.voltageRanges.push_back(range.voltageRange);
      trace.voltageChannel = static_cast<std::uint32_t>(voltageInputSelect_);
      trace.currentChannel = static_cast<std::uint32_t>(currentInputSelect_);
      trace.outputChannel = 0;
      trace.extVoltageGain = 1.0f;
      trace.extCurrentGain = static_cast<float>(range.taVoltageGain * range.taCurrentGain);
      trace.voltageOffset = 0.0;
      trace.currentOffset = range.taOffset;
      // Reference and load data are read by the same index, so their lengths must match; otherwise
      // the open already in the trace stays.
      if (internal && !openReference_.empty() && trace.loadData.size() == openReference_.size()) {
        const double resistance = trace.loadRC.first;
        for (std::size_t k = 0; k < trace.openData.size() && k < openReference_.size(); ++k) {
          // Scales the reference by how far the measured load is off its nominal resistance: a
          // load point of 101 + 0i against 100 ohm turns a reference of 2000 - 500i into 2020 -
          // 505i.
          const auto product = openReference_[k] * trace.loadData[k];
          trace.openData[k] = {product.real() / resistance, product.imag() / resistance};
        }
      }
    }
    // The search reads the load data of the traces and may change the header, so it has to come
    // before the blob is built. A false result is no failure: the header limits are then
    // unchanged.
    if ((m & 4U) != 0) {
      const bool twoTerminal = session().getInt(NodePath(path("/$device$/imps/0/mode"))) == 1;
      findFreqLimitsMinRange(calibTraces_, twoTerminal, freqStop_);
    }
    std::vector<std::uint8_t> blob;
    calibTraces_.calibTracesToBlob(blob);
    // The data goes first and the switches follow: if the write throws, none of the enable nodes
    // below has been touched.
    writeCalibData(blob);
    session().setInt(NodePath(path("/$device$/imps/0/enable")), 1);
    // With an auxiliary input on either side the internal switch is left as it is; nothing here
    // turns it off.
    if (!voltageInputAux_ && !currentInputAux_) {
      session().setInt(NodePath(path("/$device$/imps/0/calib/internal/enable")), 1);
    }
    if (header.mode != ImpedanceCalibMode::internal) {
      session().setInt(NodePath(path("/$device$/imps/0/calib/user/enable")), 1);
    }
    session().setInt(NodePath(path("/$device$/imps/0/auto/inputrange")), 1);
    session().setInt(NodePath(path("/$device$/imps/0/auto/bw")), 1);
    messages_.add(detail::ImpMessageType::Info, "Transfer to device succeeded.");
    return true;
  } catch (const Exception& e) {
    // The text of an Exception is shown to the user, while other standard exceptions give just the
    // general message below, without their own text.
    logging::error() << "Impedance module: Transfer to device. " << e.what();
    messages_.add(detail::ImpMessageType::Error, std::string("Transfer to device. ") + e.what());
  } catch (const std::exception&) {
    logging::warning() << "Impedance module: Transfer to device failed.";
    messages_.add(detail::ImpMessageType::Error, "Transfer to device failed.");
  }
  return false;
}

// Returns false only for an empty blob. A session call that throws passes through to the caller,
// and both callers catch it.
bool ImpedanceModule::writeCalibData(const std::vector<std::uint8_t>& blob) {
  const std::string node = calibTraces_.header.mode == ImpedanceCalibMode::internal
                               ? "/$device$/raw/impedance/calib/internal/binarydata"
                               : "/$device$/raw/impedance/calib/user/binarydata";
  if (blob.empty()) {
    logging::warning() << "Impedance module: Calibration data is empty and won't be transfered to data server.";
    return false;
  }
  // The callback is given the address of stopRequested_, so that a stop request can reach the
  // transfer while setVector is still running.
  auto cancel = std::make_shared<FileDownloadCancelCallback>(&stopRequested_);
  session().setCancelCallback(cancel);
  // The session keeps only a weak reference: releasing the callback ends its use.
  utils::ScopeExit release([&cancel] { cancel.reset(); });
  session().setVector(NodePath(path(node)), blob.data(), QV_VECTOR_ELEMENT_TYPE_UINT8, blob.size());
  return true;
}

std::string ImpedanceModule::getUserCalibJsonFileName() const { return "UserCalibration_" + device_ + ".json"; }

// Collects a vector that may arrive in several events. On true, data holds exactly the announced
// number of bytes, which can be zero; on false it may be partly filled and must not be used.
bool ImpedanceModule::readUserCompensation(std::vector<std::uint8_t>& data) {
  const NodePath node(path("/$device$/system/impedance/calib/user/data"));
  session().subscribe(node);
  utils::ScopeExit unsubscribe([this, &node] { session().unsubscribe(node); });
  // The subscription has to exist by now, because the requested value comes back as an event
  // through pollData.
  session().getAsEvent(node);
  auto event = std::make_unique<QVEvent>();
  std::vector<bool> covered;
  std::uint64_t coveredCount = 0;
  std::optional<std::uint64_t> total;
  const auto deadline = std::chrono::steady_clock::now() + userDataReadLimit;
  // Blocks are placed by their offset, so a repeated or reordered block does no harm; the read
  // ends when every byte up to the total has arrived.
  while (!total || coveredCount < *total) {
    // Looked at once per round, so a poll in progress can delay the reaction by its 500 ms.
    if (std::chrono::steady_clock::now() > deadline || stopRequested_) {
      return false;
    }
    session().pollData(*event, 500ms);
    // A poll that brings no vector data ends the read at once; there is no retry until the
    // deadline.
    if (event->valueType != QV_VALUE_TYPE_VECTOR_DATA || event->count == 0) {
      return false;
    }
    const auto& record = *reinterpret_cast<const QVVectorData*>(event->data);
    if (record.elementtype != QV_VECTOR_ELEMENT_TYPE_UINT8 || (record.flags & 2U) != 0) {
      return false;
    }
    // The first block fixes the total and sizes both buffers, and later blocks must announce the
    // same total. A total of 0 ends the loop with true and empty data.
    if (!total) {
      total = record.totalelements;
      data.assign(*total, 0);
      covered.assign(*total, false);
    }
    // Compares with the space left instead of adding offset and length, which could wrap around.
    // Testing the offset first keeps the subtraction from wrapping: with a total of 100, offset 90
    // and 20 elements, 20 > 10 is refused.
    if (record.totalelements != *total || record.blockoffset > *total ||
        record.blockelements > *total - record.blockoffset) {
      return false;
    }
    std::copy_n(record.data, record.blockelements, data.begin() + static_cast<std::ptrdiff_t>(record.blockoffset));
    // Counts each byte once: with a total of 10, blocks covering 0 to 5 and 4 to 9 add 6 and then
    // 4, whereas adding up block lengths would give 12.
    for (std::uint64_t i = record.blockoffset; i < record.blockoffset + record.blockelements; ++i) {
      if (!covered[i]) {
        covered[i] = true;
        ++coveredCount;
      }
    }
  }
  return true;
}

// A file operation that failed: logged (as an error when the library is at fault, else as
// status), shown as an Error message, and false for the caller to return.
bool ImpedanceModule::fileFailure(const std::string& text, bool error) {
  if (error) {
    logging::error() << text;
  } else {
    logging::status() << text;
  }
  messages_.add(detail::ImpMessageType::Error, text);
  return false;
}

// Both settings are read under one lock, so folder and name belong together, and the caller gets
// copies to use after the lock is released.
std::pair<std::string, std::string> ImpedanceModule::fileParameters() {
  std::lock_guard lock(moduleMutex_);
  return {pathParam_->getString(), filenameParam_->getString()};
}

bool ImpedanceModule::saveToFile() {
  try {
    if (session().getInt(NodePath(path("/$device$/system/impedance/calib/user/valid"))) == 0) {
      return fileFailure("No valid user compensation found.", false);
    }
    auto [folder, name] = fileParameters();
    // Has to come before the suffix is added, since the name is not empty afterwards.
    if (name.empty()) {
      return fileFailure("Filename cannot be empty. Will not save user compensation.", false);
    }
    name += ".cal";
    xmlEscapeCritical(name);
    sanitizeFilename(name);
    const auto file = boost::filesystem::path(folder) / name;
    std::vector<std::uint8_t> data;
    // The read is finished before the file is opened, because trunc would otherwise wipe an
    // existing file even when the instrument delivers nothing.
    if (!readUserCompensation(data)) {
      return fileFailure("Cannot read compensation data. Failed to save compensation data.", true);
    }
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      out.close();
    }
    // One test covers a failed open, write or flush, as close sets the stream's fail state when
    // buffered data cannot be written.
    if (!out) {
      return fileFailure("Cannot open file " + name + ". Failed to save compensation data.", true);
    }
    report(detail::ImpMessageType::Info, "Successfully saved user compensation as '" + name + "'.");
    return true;
  } catch (const std::exception& e) {
    return fileFailure(std::string("Failed to save compensation data. ") + e.what(), true);
  }
}

// Parses the file, turns it back into a blob and sends it. The parsed traces live in a local
// object, so the module's own traces stay as they were whatever the file holds.
bool ImpedanceModule::loadFromFile() {
  auto [folder, name] = fileParameters();
  if (name.empty()) {
    return fileFailure("Please choose a file to load a user compensation.", false);
  }
  name += ".cal";
  const std::string failed =
      "Failed to load user compensation '" + name + "'. \nPlease make sure you are using an original compensation file.";
  try {
    const auto file = boost::filesystem::path(folder) / name;
    if (!boost::filesystem::exists(file)) {
      return fileFailure("File '" + name + "' does not exist.", false);
    }
    std::ifstream in(file.string(), std::ios::binary);
    if (!in) {
      return fileFailure("Cannot open file '" + name + "'.", true);
    }
    const std::vector<std::uint8_t> content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    CalibTraces loaded;
    loaded.parseCalibTraceJSON(content, device_);
    std::vector<std::uint8_t> blob;
    loaded.calibTracesToBlob(blob);
    if (!blob.empty() && writeCalibData(blob)) {
      report(detail::ImpMessageType::Info, "Successfully loaded user compensation '" + name + "'.");
      session().setInt(NodePath(path("/$device$/system/impedance/calib/internal/store")), 1);
      return true;
    }
  } catch (const std::exception& e) {
    // A file the reader cannot take (a wrong device, a value that does not convert) is the
    // user's to fix, not the module's end.
    logging::error() << e.what();
    messages_.add(detail::ImpMessageType::Error, e.what());
  }
  // Reached with an empty blob as well as from the handler above; after the handler the user sees
  // two errors, the exact reason and this general advice.
  return fileFailure(failed, true);
}

}  // namespace vornak
