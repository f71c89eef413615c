/*
 * Splits a play built-in's argument list into its waveform part and what follows, and files the
 * waveforms by the core whose channels they use. The first argument picks the form: a waveform
 * starts implicit numbering from the first channel upwards, and other types go to the explicit
 * channel-number parser. `parse` has to run first, because it fills `assignments` and `hasArg`,
 * and the length query only reads what it left there. The iterator it returns is where the free
 * functions look for a trailing rate. That iterator points into the caller's list, which must stay
 * unchanged meanwhile.
 */
#include "qvAWG/qvAWGCompilerLib/functions/PlayArgs.hpp"

#include <set>

#include "qvAWG/qvAWGCompilerLib/functions/BuiltinSteps.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/CustomFunctions.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak {

namespace {

// A plain string counts as a waveform because it is looked up as a waveform name.
bool isWaveArgument(const EvalResultValue& value) {
  return value.varType == VAR_TYPE_WAVE || value.varType == VAR_TYPE_STRING;
}

bool isNumber(const EvalResultValue& value) {
  return value.varType == VAR_TYPE_VAR || value.varType == VAR_TYPE_CONST ||
         value.varType == VAR_TYPE_CVAR;
}

}  // namespace

// `maxChannels_` is computed from `channelsPerCore_`, so the two members must keep their
// declaration order.
PlayArgs::PlayArgs(const AWGCompilerConfig& config, std::shared_ptr<Wavetable> wavetable,
                   std::function<void(const std::string&)> warningCallback,
                   std::string functionName, bool auxiliary)
    : assignments(config.channelGrouping),
      wavetable_(std::move(wavetable)),
      warningCallback_(std::move(warningCallback)),
      name_(std::move(functionName)),
      channelsPerCore_(config.channelsPerCore[auxiliary ? 1 : 0]),
      maxChannels_(static_cast<std::uint16_t>(channelsPerCore_ * config.channelGrouping)) {}

// The split falls behind the last waveform, so later numbers are left to the caller: for (1, "a",
// 2, "b", 3) it points at the final 3.
PlayArgs::Iterator PlayArgs::parse(const Arguments& args) {
  if (args.empty()) {
    throw CustomFunctionsException(tableMessage(154, name_));
  }
  // The helpers report error positions relative to this start.
  first_ = args.begin();
  Iterator split = args.end();
  bool anyWave = false;
  for (auto it = args.begin(); it != args.end(); ++it) {
    // The scan covers the trailing arguments too, so a placeholder behind the waveforms also sets
    // `hasArg`.
    if (it->varSubType == VAR_SUB_TYPE_ARG) {
      hasArg = true;
    }
    if (isWaveArgument(*it)) {
      split = it + 1;
      anyWave = true;
    }
  }
  if (!anyWave) {
    split = args.end();
  }
  // The implicit count is channels used; the explicit count is pairs of waveform and core.
  const std::uint32_t count = isWaveArgument(args.front())
                                  ? parseImplicitChannels(args.begin(), split)
                                  : parseExplicitChannels(args.begin(), split);
  if (count > maxChannels_) {
    throw CustomFunctionsValueException(tableMessage(155, name_, maxChannels_, count), 0);
  }
  return split;
}

std::uint32_t PlayArgs::parseImplicitChannels(Iterator begin, Iterator end) {
  std::uint32_t channel = 0;
  for (auto it = begin; it != end; ++it) {
    const auto position = static_cast<std::uint64_t>(it - first_);
    if (isNumber(*it)) {
      // Numbers may not stand between waveforms here: ("a", 2, "b") fails with position 1.
      throw CustomFunctionsValueException(tableMessage(233, name_), position);
    }
    if (!addChannelWave(channel, *it)) {
      throw CustomFunctionsValueException(tableMessage(231, channel + 1, maxChannels_), position);
    }
    // A placeholder argument names no waveform to load yet, so it is taken to fill one channel.
    if (it->varSubType == VAR_SUB_TYPE_ARG) {
      ++channel;
      continue;
    }
    auto waveform = secureLoadWaveform(it->value.toString(), position);
    const std::uint32_t k = waveform->signal.channels;
    if (k >= 2) {
      // A waveform with several channels is stored once, and constant -1 entries hold its other
      // channels. With k = 2 at channel 0, channel 1 gets the entry and the next waveform starts
      // at channel 2. The constant type lets later steps skip these entries.
      const EvalResultValue placeholder{VAR_TYPE_CONST, VAR_SUB_TYPE_NONE, Value(-1), -1};
      for (std::uint32_t i = channel + 1; i < channel + k; ++i) {
        if (!addChannelWave(i, placeholder)) {
          throw CustomFunctionsValueException(tableMessage(231, i + 1, maxChannels_), position);
        }
      }
      channel += k;
    } else {
      ++channel;
    }
  }
  return channel;
}

std::uint32_t PlayArgs::parseExplicitChannels(Iterator begin, Iterator end) {
  std::uint32_t count = 0;
  const auto total = static_cast<std::uint64_t>(end - first_);
  auto it = begin;
  while (it != end) {
    if (!isNumber(*it)) {
      throw CustomFunctionsValueException(tableMessage(233, name_),
                                          static_cast<std::uint64_t>(it - first_));
    }
    // Channels are collected afresh for each waveform, so the duplicate check below spans one
    // group of numbers only.
    std::vector<std::vector<std::uint32_t>> coreChannels(assignments.size());
    while (it->varType == VAR_TYPE_CONST) {
      if (it->varSubType != VAR_SUB_TYPE_ARG) {
        const std::int32_t g = it->value.toInt();
        const auto position = static_cast<std::uint64_t>(it - first_);
        if (g <= 0 || g > maxChannels_) {
          throw CustomFunctionsValueException(tableMessage(231, g, maxChannels_), position);
        }
        // With two channels per core, channel 3 gives core 1 and local channel 1. The range check
        // above keeps the core index inside `assignments`.
        const std::uint32_t core = static_cast<std::uint32_t>(g - 1) / channelsPerCore_;
        const std::uint32_t local = static_cast<std::uint32_t>(g - 1) % channelsPerCore_ + 1;
        auto& held = coreChannels[core];
        if (std::find(held.begin(), held.end(), local) != held.end()) {
          throw CustomFunctionsValueException(tableMessage(235, g), position);
        }
        held.push_back(local);
      }
      ++it;
      // Reached when numbers are not followed by a waveform, as in a list of constants alone.
      if (it == end) {
        throw CustomFunctionsValueException(tableMessage(234, name_), total);
      }
    }
    const auto position = static_cast<std::uint64_t>(it - first_);
    // An empty name loads nothing but still takes a slot in the core's list.
    if (it->varSubType != VAR_SUB_TYPE_ARG && isWaveArgument(*it) &&
        !it->value.toString().empty()) {
      auto waveform = secureLoadWaveform(it->value.toString(), position);
      if (waveform->signal.channels > 1) {
        throw CustomFunctionsValueException(
            tableMessage(232, waveform->name, 1, waveform->signal.channels), position);
      }
    }
    // A waveform sent to channels 1 and 3 of two-channel cores is entered on both cores, each time
    // with local channel 1, and counts twice.
    for (std::size_t core = 0; core < coreChannels.size(); ++core) {
      if (!coreChannels[core].empty()) {
        assignments[core].push_back(WaveAssignment{*it, coreChannels[core]});
        ++count;
      }
    }
    ++it;
  }
  return count;
}

// Takes a channel counted from 0 across the group and returns false past the last one, leaving the
// caller to report the argument's position.
bool PlayArgs::addChannelWave(std::uint32_t channel, const EvalResultValue& value) {
  if (channel >= maxChannels_) {
    return false;
  }
  assignments[channel / channelsPerCore_].push_back(
      WaveAssignment{value, {channel % channelsPerCore_ + 1}});
  return true;
}

std::shared_ptr<Waveform> PlayArgs::secureLoadWaveform(const std::string& name,
                                                       std::uint64_t position) {
  auto waveform = wavetable_->getWaveform(name);
  if (!waveform) {
    throw CustomFunctionsValueException(tableMessage(222, name), position);
  }
  // A name clash only warns; the waveform found is still used.
  if (waveform->nameClash) {
    warningCallback_(tableMessage(230, name, waveform->file ? waveform->file->path : std::string()));
  }
  try {
    wavetable_->loadWaveform(waveform);
  } catch (const WavetableException& e) {
    const std::string text = e.what();
    throw CustomFunctionsValueException(text.empty() ? "Wavetable Exception" : text, position);
  }
  return waveform;
}

// Spans all cores and gives 0 when no named waveform is present.
std::uint32_t PlayArgs::getMaxSampleLength() const {
  std::uint32_t longest = 0;
  for (const auto& core : assignments) {
    for (const auto& assignment : core) {
      if (assignment.value.varSubType == VAR_SUB_TYPE_ARG) {
        // Leaves only this core's list; the remaining cores are still measured.
        break;
      }
      if (assignment.value.varType == VAR_TYPE_CONST) {
        continue;
      }
      const std::string name = assignment.value.value.toString();
      if (name.empty()) {
        continue;
      }
      try {
        longest = std::max(longest, wavetable_->getWaveformSampleLength(name));
      } catch (const WavetableException& e) {
        throw CustomFunctionsValueException(e.what(), 0);
      }
    }
  }
  return longest;
}

std::int32_t getPlayRate(const EvalResultValue& argument, const std::string& name,
                         bool auxiliary) {
  if (argument.varType != VAR_TYPE_CONST && argument.varType != VAR_TYPE_CVAR) {
    throw CustomFunctionsException(tableMessage(156, name, str(argument.varType)));
  }
  const std::int32_t rate = argument.value.toInt();
  // Auxiliary rates are kept two lower than written: 7 becomes 5.
  return auxiliary ? rate - 2 : rate;
}

std::int32_t parseOptionalRate(PlayArgs::Iterator begin, PlayArgs::Iterator end,
                               PlayArgs::Iterator& position, const std::string& name,
                               bool auxiliary) {
  std::int32_t rate = auxiliary ? 5 : -1;
  // Exactly one leftover argument is taken as the rate. With two or more, none is consumed and the
  // check below reports the first of them.
  if (end - position == 1) {
    rate = getPlayRate(*position, name, auxiliary);
    ++position;
  }
  if (position != end) {
    throw CustomFunctionsValueException(tableMessage(233, name),
                                        static_cast<std::uint64_t>(position - begin));
  }
  return rate;
}

// Shortens the list, so it has to run before iterators into that list are taken.
std::optional<std::string> parseOptionalString(PlayArgs::Arguments& args) {
  if (args.empty() || args.back().varType != VAR_TYPE_STRING) {
    return std::nullopt;
  }
  std::string text = args.back().value.toString();
  args.pop_back();
  return text;
}

}  // namespace vornak
