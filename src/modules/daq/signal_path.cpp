/*
 * Translates a subscribed path, signal name and list of operations into the record that the module
 * works from. selectSignal picks the name table by the node's class and sets the value index and
 * source kind; analysePathSignal then consumes the operation words from the front in a fixed
 * order. Whatever is left over or does not fit causes a refusal, which is logged and returned as
 * an empty optional instead of an exception. The indexes chosen here are later collected per node
 * through appendSignals.
 */
#include "modules/daq/signal_path.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <unordered_map>

#include <boost/regex.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/grids/CoreTrigger.hpp"

namespace vornak {

namespace {

using SignalTable = std::unordered_map<std::string, std::uint64_t>;

// The trigger-bit names that demodulator and impedance samples share.
void addDemodTriggerBits(SignalTable& table) {
  // The numbering does not follow the names, and several names may share one index: trigin3 and
  // trigdio0 both give 100, trigdemod1phase and trigdemod4phase both give 108.
  table.insert({{"trigin1", 102}, {"trigin2", 103}, {"trigin3", 100}, {"trigin4", 101},
                {"trigout1", 106}, {"trigout2", 107}, {"trigout3", 104}, {"trigout4", 105},
                {"trigdio0", 100}, {"trigdio1", 101},
                {"trigdemod1phase", 108}, {"trigdemod2phase", 109}, {"trigdemod4phase", 108},
                {"trigdemod8phase", 109}, {"trigawgseq", 118}});
  for (std::uint64_t i = 0; i < 4; ++i) {
    // Gives trigawgtrig1 to trigawgtrig4 the indexes 110 to 113 and trigawgmarker1 to
    // trigawgmarker4 the indexes 114 to 117.
    table.emplace("trigawgtrig" + std::to_string(i + 1), 110 + i);
    table.emplace("trigawgmarker" + std::to_string(i + 1), 114 + i);
  }
}

const SignalTable& demodSignals() {
  static const auto& table = neverDestroyed<SignalTable>([] {
    // theta and df read the same value 3, and xiy starts at the same value 0 as x. Only the source
    // kind set in selectSignal tells them apart, so the index alone does not identify a signal.
    SignalTable t{{"x", 0},       {"y", 1},       {"r", 2},   {"theta", 3},   {"df", 3},
                  {"frequency", 4}, {"phase", 5}, {"auxin0", 6}, {"auxin1", 7}, {"dio", 8},
                  {"trigger", 9}, {"xiy", 0}};
    addDemodTriggerBits(t);
    return t;
  }());
  return table;
}

const SignalTable& impedanceSignals() {
  static const auto& table = neverDestroyed<SignalTable>([] {
    // z shares index 0 with realz; selectSignal adds the imaginary part at index 1.
    SignalTable t{{"realz", 0},  {"imagz", 1},  {"absz", 2},   {"phasez", 3}, {"frequency", 4},
                  {"param0", 6}, {"param1", 7}, {"drive", 10}, {"bias", 11},  {"z", 0}};
    addDemodTriggerBits(t);
    return t;
  }());
  return table;
}

const SignalTable& counterSignals() {
  static const auto& table = neverDestroyed<SignalTable>([] {
    // A trigger name can mean different indexes in different classes: trigin1 is 102 here but 100
    // for trigger streams. The tables can therefore not be merged.
    SignalTable t{{"value", 0}, {"trigin1", 102}, {"trigin2", 103}, {"trigin3", 100}, {"trigin4", 101},
                  {"trigawgseq", 118}};
    for (std::uint64_t i = 0; i < 8; ++i) {
      t.emplace("triginhd" + std::to_string(i + 1), 100 + i);
    }
    for (std::uint64_t i = 0; i < 4; ++i) {
      t.emplace("trigawgtrig" + std::to_string(i + 1), 110 + i);
    }
    return t;
  }());
  return table;
}

const SignalTable& triggerStreamSignals() {
  static const auto& table = neverDestroyed<SignalTable>([] {
    SignalTable t;
    for (std::uint64_t i = 0; i < 8; ++i) {
      // Eight inputs take 100 to 107 and their trigmiss counterparts 120 to 127.
      t.emplace("trigin" + std::to_string(i + 1), 100 + i);
      t.emplace("trigmiss" + std::to_string(i + 1), 120 + i);
    }
    for (std::uint64_t i = 0; i < 4; ++i) {
      t.emplace("trigawgtrig" + std::to_string(i + 1), 110 + i);
    }
    return t;
  }());
  return table;
}

std::optional<std::uint64_t> lookupSignal(const SignalTable& table, const std::string& name) {
  // The match is exact, including letter case.
  const auto found = table.find(name);
  if (found == table.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::string joined(const std::deque<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) {
      text += ".";
    }
    text += word;
  }
  return text;
}

// Logs why a signal is refused and hands the reason to the caller that asked for it.
bool refuse(std::string* refusal, const std::string& why) {
  logging::error() << why;
  if (refusal != nullptr) {
    *refusal = why;
  }
  // Constantly false, so that selectSignal can log and fail in one statement. Without a refusal
  // `refusal` is left untouched, so a caller should not read it as a success flag.
  return false;
}

// Fills the signal index and source kind of the record; false (after logging) when the
// node's class has no such signal.
bool selectSignal(const std::string& path, DataAcquisitionModuleSigInfo& info, std::string* refusal) {
  const std::string& name = info.signal;
  // The class checks run in order and the first match decides. An empty name is in none of the
  // tables, so a demodulator without a signal name is refused as unknown.
  if (detail::isDemodSignal(path)) {
    const auto index = lookupSignal(demodSignals(), name);
    if (!index) {
      return refuse(refusal, "Unknown or not supported demod signal '" + name + "'. Ignored.");
    }
    info.signalIndex = *index;
    if (name == "theta") {
      info.sourceSel = SOURCE_SEL_PHASE;
    } else if (name == "df") {
      info.sourceSel = SOURCE_SEL_DELTA_FREQ;
    } else if (name == "xiy") {
      info.sourceSel = SOURCE_SEL_COMPLEX;
      info.imagSignalIndex = 1;
    }
  } else if (detail::isImpSignal(path)) {
    if (name.empty()) {
      return refuse(refusal, "Node level subscription is not supported for impedance. Ignored.");
    }
    const auto index = lookupSignal(impedanceSignals(), name);
    if (!index) {
      return refuse(refusal, "Unknown or not supported impedance signal '" + name + "'. Ignored.");
    }
    info.signalIndex = *index;
    if (name == "phasez") {
      info.sourceSel = SOURCE_SEL_PHASE;
    } else if (name == "z") {
      info.sourceSel = SOURCE_SEL_COMPLEX;
      info.imagSignalIndex = 1;
    }
  } else if (detail::isAuxInSignal(path)) {
    if (name.empty()) {
      return refuse(refusal, "Node level subscription is not supported for auxins. Ignored.");
    }
    if (name != "auxin0" && name != "auxin1") {
      return refuse(refusal, "Unknown or not supported auxin signal '" + name + "'. Ignored.");
    }
    // Counted within the auxin sample itself, unlike the demodulator table, where the same names
    // give 6 and 7.
    info.signalIndex = name == "auxin0" ? 0 : 1;
  } else if (detail::isCntSignal(path)) {
    const auto index = lookupSignal(counterSignals(), name);
    if (!index) {
      return refuse(refusal, "Unknown or not supported counter signal '" + name + "'. Ignored.");
    }
    info.signalIndex = *index;
  } else if (detail::isTriggerStreamsSignal(path)) {
    const auto index = lookupSignal(triggerStreamSignals(), name);
    if (!index) {
      return refuse(refusal, "Unknown or not supported trigger signal '" + name + "'. Ignored.");
    }
    info.signalIndex = *index;
  }
  // A path of no class above is accepted with any name and keeps the defaults: index 0 and a real
  // source.
  return true;
}

}  // namespace

DataAcquisitionModuleSigInfo* DataAcquisitionModuleSigInfo::get(const std::shared_ptr<ModuleSigInfo>& info) {
  if (!info) {
    QV_THROW(Exception("Signal info missing - check subscription."));
  }
  // The pointer does not own the record; it is valid only as long as some owner keeps it alive.
  return dynamic_cast<DataAcquisitionModuleSigInfo*>(info.get());
}

void DataAcquisitionModuleSigInfo::appendSignals(std::vector<std::uint64_t>& signals) const {
  const auto add = [&signals](std::uint64_t index) {
    // Signals of one node often overlap: with x already listed as 0, xiy adds only 1. The order of
    // first appearance is kept.
    if (std::find(signals.begin(), signals.end(), index) == signals.end()) {
      signals.push_back(index);
    }
  };
  add(signalIndex);
  if (sourceSel == SOURCE_SEL_COMPLEX) {
    add(imagSignalIndex);
  }
}

ComplexSel_enum parseComplexSelector(const std::string& word) {
  static const auto& selectors = neverDestroyed<std::unordered_map<std::string, ComplexSel_enum>>({
      {"real", COMPLEX_SEL_REAL}, {"imag", COMPLEX_SEL_IMAG}, {"abs", COMPLEX_SEL_ABS}, {"phase", COMPLEX_SEL_PHASE}});
  const auto found = selectors.find(word);
  // "filter" gives none here too, because it is accepted only as a further word after a selector.
  return found == selectors.end() ? COMPLEX_SEL_NONE : found->second;
}

std::optional<std::uint64_t> demodIndexFromPath(const std::string& path) {
  static const auto& pattern =
      neverDestroyed<boost::regex>(R"((/dev[0-9]+/demods/([0-9]+)/)sample$)", boost::regex::icase);
  boost::smatch match;
  // The whole path must match, in any letter case. Another kind of path is a normal answer and
  // gives nothing, not an exception.
  if (!boost::regex_match(path, match, pattern)) {
    return std::nullopt;
  }
  const std::string digits = match[2].str();
  std::uint64_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // The pattern admits digits only, so this catches numbers too large for 64 bits, such as
  // 99999999999999999999.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    QV_THROW(QVAPIException("Demodulator index out of range in path '" + path + "'."));
  }
  return index;
}

std::optional<std::shared_ptr<DataAcquisitionModuleSigInfo>> analysePathSignal(const PathSignalPair& pair,
                                                                               std::string* refusal) {
  auto info = std::make_shared<DataAcquisitionModuleSigInfo>();
  info->signal = pair.signal;
  if (!selectSignal(pair.path, *info, refusal)) {
    return std::nullopt;
  }

  // The words are consumed from a copy, in the order fft with its selector, filter, pwr, then avg
  // or std. So "pwr", "avg" is accepted, while "avg", "pwr" leaves "pwr" over and is refused.
  std::deque<std::string> operations = pair.operations;
  if (!operations.empty() && operations.front() == "fft") {
    operations.pop_front();
    // A missing word and an unknown one both end up as none and share one refusal.
    const ComplexSel_enum selector = operations.empty() ? COMPLEX_SEL_NONE : parseComplexSelector(operations.front());
    if (selector == COMPLEX_SEL_NONE) {
      refuse(refusal,
             "The signal selector 'fft' must be followed by a complex selector, one of 'real', 'imag', 'abs', or "
             "'phase'. Signal ignored.");
      return std::nullopt;
    }
    operations.pop_front();
    info->fft = true;
    info->complexSel = selector;
  }
  if (!operations.empty() && operations.front() == "filter") {
    const bool demodComplex = detail::isDemodSignal(pair.path) && info->signal == "xiy";
    // Without a preceding "fft" the selector is still none, so this test also refuses a lone
    // "filter".
    const bool spectrum = info->complexSel == COMPLEX_SEL_REAL || info->complexSel == COMPLEX_SEL_IMAG ||
                          info->complexSel == COMPLEX_SEL_ABS;
    if (!demodComplex || !spectrum) {
      refuse(refusal,
             "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of "
             "demodulator FFT(X+iY). Signal ignored.");
      return std::nullopt;
    }
    operations.pop_front();
    // Replaces the selector read before, so real, imag and abs lead to the same record; `fft`
    // stays set.
    info->complexSel = COMPLEX_SEL_FILTER;
  }
  if (!operations.empty() && operations.front() == "pwr") {
    operations.pop_front();
    info->pwr = true;
  }
  // Takes one of the two at most; a second word stays in the list and is refused below.
  if (!operations.empty() && (operations.front() == "avg" || operations.front() == "std")) {
    (operations.front() == "avg" ? info->avg : info->std) = true;
    operations.pop_front();
  }
  // Checked before the leftovers, because pwr, avg and std have already been removed from the list
  // and would otherwise pass unnoticed.
  if (info->complexSel == COMPLEX_SEL_FILTER && (info->pwr || info->avg || info->std)) {
    refuse(refusal, "No further operations can be applied to the filter output. Signal ignored.");
    return std::nullopt;
  }
  if (!operations.empty()) {
    refuse(refusal, "Unsupported signal extensions '" + joined(operations) + "'. Signal ignored.");
    return std::nullopt;
  }
  return info;
}

}  // namespace vornak
