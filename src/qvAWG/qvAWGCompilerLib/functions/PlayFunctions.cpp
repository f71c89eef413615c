// Play, prefetch and wave-index built-ins of the sequencer language.
#include <regex>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/BuiltinSteps.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/PlayArgs.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak::builtins {

namespace {

using Arguments = CustomFunctions::Arguments;
using Result = std::shared_ptr<EvalResults>;
using WaveformPtr = std::shared_ptr<Waveform>;

// Gates built-ins by device type. Whether a play is emitted without a waveform depends on the
// configuration flag read by `explicitPrefetch` instead.
constexpr std::uint32_t EXPLICIT_PREFETCH_TYPES =
    AWG_DEVICE_PALLUN | AWG_DEVICE_MORSK_SG | AWG_DEVICE_MORSK_QC_SG;
constexpr std::uint32_t ALL_TYPES = 63;
// Fourteen set bits, seven for each of two slots. A set bit means not routed, so building a mask
// starts here and clears bits.
constexpr std::uint32_t NO_ROUTING = 0x3FFF;
// Auxiliary plays use this fixed mask, with bits 2 to 5 clear, whatever channels were named.
constexpr std::uint32_t AUX_MASK = 0x3FC3;

// The values index the name tables in `play` and `playIndexed`, so a change of order or a new
// entry must be matched in both tables.
enum SubFunc { PREFETCH = 0, ORDINARY = 1, AUXILIARY = 2, NOW = 3, DIG_TRIGGER = 4 };

// Used for records that carry a node, which must reach both the result's node structure and its
// instruction list. Plain instructions are appended to the list directly.
void appendRecord(EvalResults& result, const AsmList::Asm& record) {
  attachNode(result, record);
  result.asmList.append(record);
}

// Clears, for assignment slot j and each of its channels c, the routing bit 7j + c - 1.
std::uint32_t routingMask(const std::vector<PlayArgs::WaveAssignment>& assignments,
                          bool skipEmpty) {
  // Slot 0 on channel 1 clears bit 0 and slot 1 on channel 2 clears bit 8, which turns 0x3FFF into
  // 0x3EFE.
  std::uint32_t mask = NO_ROUTING;
  for (std::size_t j = 0; j < assignments.size(); ++j) {
    // A skipped slot still uses up its index, so the slots behind it keep their own bits.
    if (skipEmpty && assignments[j].value.value.toString().empty()) {
      continue;
    }
    for (std::uint32_t c : assignments[j].channels) {
      const std::uint64_t bit = 7 * j + c - 1;
      // Shifting a 32-bit value by 32 or more is undefined, so higher slots are left out.
      if (bit < 32) {
        mask &= ~(1u << bit);
      }
    }
  }
  return mask & NO_ROUTING;
}

// Drops the constant entries that stand for the further channels of a multi-channel waveform, so
// {a, -1, b} becomes {a, b}. Positions in the result therefore need not match slot numbers, and
// masks are built from the assignments instead.
Arguments mergeList(const std::vector<PlayArgs::WaveAssignment>& assignments) {
  Arguments list;
  for (const auto& assignment : assignments) {
    if (assignment.value.varType != VAR_TYPE_CONST) {
      list.push_back(assignment.value);
    }
  }
  return list;
}

// An empty name counts only with another entry behind it. The callers pass the answer on as the
// second-channel flag of the play.
bool firstSlotEmpty(const Arguments& list) {
  return list.size() >= 2 && list.front().value.toString().empty();
}

// Implements the built-ins on one shared object. The play methods follow one path: check device
// and arguments, let `PlayArgs` sort the waveforms by core, merge those of the core given by
// `deviceIndex`, then append a record for that core. Errors in the arguments are thrown, while
// lengths that can be adjusted or tolerated only cause warnings.
class PlayBuiltins {
public:
  // Binds the command generator at once, so `asmCommands` must be set before the functions are
  // registered.
  explicit PlayBuiltins(CustomFunctions& functions)
      : f_(functions), asm_(*functions.asmCommands) {}

  void supported(const std::string& name, std::uint32_t mask) const {
    f_.checkFunctionSupported(name, static_cast<AwgDeviceType>(mask));
  }

  // When true, a play record is written even for a core without a waveform; otherwise a dummy play
  // and a wait take its place.
  bool explicitPrefetch() const { return f_.config.directMemoryPlay != 0; }

  PlayArgs playArgs(const std::string& name, bool auxiliary) const {
    return PlayArgs(f_.config, f_.wavetable, f_.warningCallback, name, auxiliary);
  }

  // Reduces a core's waveform list to the single waveform a record can hold. One name is used as
  // it is, or grown when shorter than `minimum`; several are interleaved for auxiliary plays and
  // merged otherwise. A `minimum` of 0 turns growing off.
  WaveformPtr mergeWaveforms(const Arguments& list, std::uint16_t channels, bool auxiliary,
                             const std::string& name, std::uint32_t minimum, bool local) {
    std::vector<Value> values;
    std::uint32_t longest = 0;
    for (const auto& argument : list) {
      const std::string text = argument.value.toString();
      // Empty names add nothing to the merge; a list made up only of them is refused below.
      if (text.empty()) {
        continue;
      }
      values.push_back(argument.value);
      try {
        longest = std::max(longest, f_.wavetable->getWaveformSampleLength(text));
      } catch (const WavetableException& e) {
        throw CustomFunctionsValueException(e.what(), 0);
      }
    }
    if (values.empty()) {
      throw CustomFunctionsValueException(tableMessage(234, name), 0);
    }
    // Counted before the length is appended, so that the extra number is not taken for a waveform.
    const std::size_t waveCount = values.size();
    // The generators get the target length as last value, with 0 for no padding: a longest
    // waveform of 64 with minimum 96 passes 96, and one of 96 passes 0. The value also takes part
    // in the lookup by arguments, which keeps results of different lengths apart.
    values.emplace_back(static_cast<unsigned>(longest < minimum ? minimum : 0));
    WaveformPtr merged;
    auto& generator = *f_.waveformGenerator;
    if (waveCount == 1) {
      merged = f_.wavetable->getWaveform(values.front().toString());
      if (longest < minimum) {
        const std::vector<Value> growArgs = {values.front(), Value(static_cast<unsigned>(minimum))};
        merged = make("playWave", growArgs, local,
                      [&generator](const std::vector<Value>& a) { return generator.grow(a); });
      }
    } else if (auxiliary) {
      // The separate function name keeps an interleaved waveform from being found in place of a
      // merged one made from the same inputs.
      merged = make("playWaveI", values, local, [&generator](const std::vector<Value>& a) {
        return generator.interleave(a);
      });
    } else {
      merged = make("playWave", values, local,
                    [&generator](const std::vector<Value>& a) { return generator.merge(a); });
    }
    // Checked on the result, since the number of channels is settled only after merging.
    if (merged->signal.channels > channels) {
      throw CustomFunctionsValueException(tableMessage(155, name, channels, merged->signal.channels),
                                          0);
    }
    return merged;
  }

  // Finds a waveform by function name and arguments, or generates it on first use. With `local`
  // set it goes to the local table, which `play` uses for waveforms of the other cores. Generator
  // errors are rethrown as the built-ins' own exception types.
  WaveformPtr make(const std::string& function, const std::vector<Value>& values, bool local,
                   const WaveformGenerator::WaveFunction& generate) {
    try {
      if (!local) {
        return f_.waveformGenerator->getOrCreateWaveform(function, values, generate);
      }
      // Looking first avoids generating and entering the same waveform twice when a call is
      // repeated.
      if (auto existing = f_.localWavetable->getWaveform(function, values)) {
        return existing;
      }
      return f_.localWavetable->newWaveform(generate(values), function, values);
    } catch (const WaveformGeneratorException& e) {
      throw CustomFunctionsException(e.what());
    } catch (const WaveformGeneratorValueException& e) {
      throw CustomFunctionsValueException(e.what(), 0);
    }
  }

  // A null waveform passes, because this core may have nothing to play.
  void checkWaveformMinLengthTrig(const WaveformPtr& w) const {
    const std::uint32_t minimum = f_.deviceConstants.minDigTriggerWaveformLength;
    if (w && w->signal.length < minimum) {
      throw CustomFunctionsException(tableMessage(240, std::to_string(minimum)));
    }
  }

  // Raises a short length with a warning instead of failing, so callers must go on with the
  // returned value.
  std::uint32_t checkPlayMinLength(std::uint32_t n) const {
    const std::uint32_t minimum = f_.deviceConstants.minWaveformLength;
    if (n < minimum) {
      f_.warningCallback(tableMessage(242, n, minimum));
      return minimum;
    }
    return n;
  }

  std::uint32_t checkPlayAlignment(std::uint32_t n) const {
    const std::uint32_t g = f_.deviceConstants.waveformGranularity;
    if (n % g != 0) {
      // Adding one step is right only because n is no multiple of g: 100 with a granularity of 16
      // gives 16 * (6 + 1) = 112.
      const std::uint32_t r = g * (n / g + 1);
      f_.warningCallback(tableMessage(226, n, g, r));
      return r;
    }
    return n;
  }

  // Only warns; the waveform keeps its length. One that is both too short and misaligned gets just
  // the first warning.
  void checkOffspecWaveLength(const WaveformPtr& w, std::uint32_t minimum) const {
    if (!w) {
      return;
    }
    const auto length = static_cast<std::uint32_t>(w->signal.length);
    const std::uint32_t g = f_.deviceConstants.waveformGranularity;
    if (length < minimum) {
      f_.warningCallback(tableMessage(241, w->name, length, std::to_string(minimum)));
    } else if (length % g != 0) {
      // The length named in the warning is the rounded one or the waveform's own `minLength`,
      // whichever is larger.
      f_.warningCallback(tableMessage(225, w->name, length, g, std::max(g * (length / g + 1), w->minLength)));
    }
  }

  // Builds a result of its own, from which callers take only the instruction list. The cycle count
  // is loaded into a fresh register before SUSER reads it.
  Result waitPlay(std::uint32_t cycles) const {
    auto result = voidResult();
    const std::int32_t r = Resources::getRegister();
    result->asmList.append(asm_.ADDI(r, 0, Value(cycles)));
    result->asmList.append(asm_.SUSER(r, 30));
    return result;
  }

  // A play of n silent samples where the core has nothing to play, and the wait that keeps
  // the program's timing.
  AsmList::Asm dummyPlay(std::uint32_t length) const {
    // The record below takes no length, so the sample count reaches only the generator.
    f_.waveformGenerator->createDummyWaveform(length);
    return asm_.asmDummyPlay();
  }

  // Serves `playWave`, `playWaveNow`, `prefetch` and `playWaveDigTrigger`. The waveforms of all
  // cores in the group are built, but only the one for `deviceIndex` decides which record is
  // written.
  Result play(const Arguments& original, SubFunc s) {
    // The entry for `AUXILIARY` is blank because `play` is not registered for that variant.
    static const char* const names[] = {"prefetch", "playWave", "", "playWaveNow",
                                        "playWaveDigTrigger"};
    const std::string name = names[s];
    if (original.empty()) {
      throw CustomFunctionsException(tableMessage(58, name, 1, 0));
    }
    // Works on a copy, as the trigger variant removes its first argument.
    Arguments args = original;
    std::int32_t triggerIndex = 0;
    if (s == DIG_TRIGGER) {
      if (!isConstLike(args.front())) {
        throw CustomFunctionsException(tableMessage(59, name));
      }
      triggerIndex = args.front().value.toInt();
      if (triggerIndex != 1 && triggerIndex != 2) {
        throw CustomFunctionsException(tableMessage(210, name, "1 or 2"));
      }
      // Must happen before `parse`: erasing moves the elements and would invalidate its iterators,
      // and a leading trigger index would be read as a channel number.
      args.erase(args.begin());
    }
    PlayArgs parsed = playArgs(name, false);
    auto position = parsed.parse(args);
    const std::int32_t rate = parseOptionalRate(args.begin(), args.end(), position, name, false);
    auto result = voidResult();
    // With placeholders present the waveforms are not known yet, so the call ends here with its
    // syntax and rate already checked.
    if (parsed.hasArg) {
      return result;
    }
    // Measured over all cores and used as the minimum for each merge, which keeps the cores
    // equally long: with 64 samples on one and 96 on another, the first is grown to 96.
    const std::uint32_t length = parsed.getMaxSampleLength();
    const std::uint64_t core = f_.config.deviceIndex;
    std::vector<WaveformPtr> waves(parsed.assignments.size());
    std::uint32_t mask = NO_ROUTING;
    bool secondChannel = false;
    for (std::size_t k = 0; k < parsed.assignments.size(); ++k) {
      const auto& assignments = parsed.assignments[k];
      if (assignments.empty()) {
        continue;
      }
      const Arguments list = mergeList(assignments);
      // The mask and the second-channel flag describe this core only; the other cores contribute
      // just their waveforms.
      if (k == core) {
        mask = routingMask(assignments, true);
      }
      waves[k] = mergeWaveforms(list, f_.config.channelsPerCore[0], false, name, length, k != core);
      if (k == core) {
        secondChannel = firstSlotEmpty(list);
      }
    }
    // Stays null when this core was given no waveform.
    const WaveformPtr w = core < waves.size() ? waves[core] : WaveformPtr();
    if (s == DIG_TRIGGER) {
      // Runs after merging, so samples added by growing count towards the trigger minimum.
      checkWaveformMinLengthTrig(w);
    }
    checkOffspecWaveLength(w, f_.deviceConstants.minWaveformLength);
    AsmList::Asm record;
    bool dummy = false;
    if (s == PREFETCH) {
      // Tested before the prefetch flag, so a core without a waveform returns an empty result even
      // where explicit prefetch is off.
      if (!w) {
        return result;
      }
      if (!explicitPrefetch()) {
        throw CustomFunctionsException(tableMessage(162));
      }
      record = asm_.asmPrefetch(w, 0, static_cast<std::int32_t>(length));
    } else if (explicitPrefetch() || w) {
      record = asm_.asmPlay(w, secondChannel, s == NOW, false, rate, static_cast<std::int32_t>(mask),
                            false, 0, static_cast<std::int32_t>(length), -1, triggerIndex);
    } else {
      record = dummyPlay(length);
      dummy = true;
    }
    // The node carries one entry per core, null for cores without waveforms.
    record.node->deviceWaves = waves;
    appendRecord(*result, record);
    if (dummy) {
      // The wait is derived from the common length and the rate, so an idle core stays in step
      // with those that play.
      result->asmList.append(waitPlay(getWaitTime(f_, length, rate, name))->asmList);
    }
    return result;
  }

  // Expects the waveforms, an offset, a sample count and optionally a rate. The offset may be a
  // run-time variable, but the count must be known when compiling.
  Result playIndexed(const Arguments& args, SubFunc s, Resources& scope) {
    static const char* const names[] = {"", "playWaveIndexed", "playAuxWaveIndexed",
                                        "playWaveIndexedNow", ""};
    const std::string name = names[s];
    const bool auxiliary = s == AUXILIARY;
    if (args.size() < 3) {
      throw CustomFunctionsException(tableMessage(58, name, 3, args.size()));
    }
    PlayArgs parsed = playArgs(name, auxiliary);
    auto position = parsed.parse(args);
    // `parse` stops behind the last waveform, so offset and count must be the next two arguments.
    if (args.end() - position < 2) {
      throw CustomFunctionsException(tableMessage(149, name));
    }
    // These refer to the list elements themselves, so moving `position` on later does not change
    // them.
    const EvalResultValue& offset = *position;
    const EvalResultValue& count = *(position + 1);
    for (const auto* argument : {&offset, &count}) {
      if (argument->varType != VAR_TYPE_VAR && !isConstLike(*argument)) {
        throw CustomFunctionsException(tableMessage(149, name));
      }
    }
    position += 2;
    const std::int32_t rate = parseOptionalRate(args.begin(), args.end(), position, name, auxiliary);
    // The rate is already reduced by two here: a written 6 arrives as 4 and is refused, while 7
    // arrives as 5 and passes.
    if (auxiliary && rate < 5) {
      throw CustomFunctionsException(tableMessage(157, name));
    }
    // A variable count gets through the loop above, which checks both arguments alike, and is
    // turned down here with its own message.
    if (!isConstLike(count)) {
      throw CustomFunctionsException(tableMessage(151, name));
    }
    auto result = voidResult();
    const std::int32_t n = count.value.toInt();
    // Nothing would be played, so the call is dropped with a warning and no record is written.
    if (n == 0) {
      f_.warningCallback(tableMessage(153, name));
      return result;
    }
    if (parsed.hasArg) {
      return result;
    }
    // A negative length or offset would wrap to a huge unsigned count in the checks below.
    if (n < 0) {
      throw CustomFunctionsValueException(tableMessage(150, name), args.size() - 1);
    }
    // The index is bounds-checked: a `deviceIndex` outside the group throws.
    const auto& assignments = parsed.assignments.at(f_.config.deviceIndex);
    WaveformPtr w;
    std::uint32_t mask = NO_ROUTING;
    std::int32_t offsetRegister = 0;
    bool secondChannel = false;
    if (!assignments.empty()) {
      Arguments list;
      if (auxiliary) {
        list = auxiliarySlots(assignments);
        mask = AUX_MASK;
        // The minimum is 0 because an indexed play takes n samples out of the waveform, which
        // needs no common length.
        w = mergeWaveforms(list, f_.config.channelsPerCore[1], true, name, 0, false);
      } else {
        list = mergeList(assignments);
        mask = routingMask(assignments, true);
        w = mergeWaveforms(list, f_.config.channelsPerCore[0], false, name, 0, false);
      }
      secondChannel = firstSlotEmpty(list);
      const auto waveLength = static_cast<std::uint32_t>(w->signal.length);
      // Holds for variable offsets too, as no offset could make a count beyond the waveform's
      // length fit.
      if (static_cast<std::uint32_t>(n) > waveLength) {
        throw CustomFunctionsValueException(tableMessage(150, name), args.size() - 1);
      }
      try {
        // The merged waveform can be newly generated and so differ from the ones `parse` loaded.
        f_.wavetable->loadWaveform(w);
      } catch (const WavetableException& e) {
        throw CustomFunctionsException(e.what());
      }
      // Only a constant offset can be range-checked here; a variable one is used through its
      // register as it stands.
      if (isConstLike(offset)) {
        const std::int32_t o = offset.value.toInt();
        if (o < 0) {
          throw CustomFunctionsValueException(tableMessage(148, name), args.size() - 2);
        }
        if (static_cast<std::uint32_t>(o) > waveLength) {
          throw CustomFunctionsValueException(tableMessage(148, name), args.size() - 2);
        }
        // With 256 samples, offset 192 and count 64 just fit, while count 80 ends at 272 and is
        // refused. Both values come from non-negative 32-bit signed numbers, so the unsigned sum
        // cannot wrap.
        if (static_cast<std::uint32_t>(o) + static_cast<std::uint32_t>(n) > waveLength) {
          throw CustomFunctionsValueException(tableMessage(150, name), args.size() - 1);
        }
        offsetRegister = Resources::getRegister();
        result->asmList.append(asm_.ADDI(offsetRegister, 0, o));
        appendRecord(*result, asm_.asmSetVarPlaceholder(offsetRegister));
      } else {
        offsetRegister = offset.reg;
      }
    }
    checkOffspecWaveLength(w, f_.deviceConstants.minWaveformLength);
    if (explicitPrefetch() || w) {
      // The play length is the requested n, not the waveform's own length.
      appendRecord(*result, asm_.asmPlay(w, secondChannel, s == NOW, false, rate,
                                         static_cast<std::int32_t>(mask), auxiliary,
                                         offsetRegister, n, -1, 0));
    } else {
      appendRecord(*result, dummyPlay(static_cast<std::uint32_t>(n)));
      // For a wait time of 10 this waits 13 cycles for an ordinary play and 4 * 13 = 52 for an
      // auxiliary one.
      const std::uint32_t k = auxiliary ? 4 : 1;
      result->asmList.append(
          waitPlay(k * (getWaitTime(f_, static_cast<std::uint32_t>(n), rate, name) + 3))
              ->asmList);
    }
    return result;
  }

  // One slot per auxiliary channel; the slots no waveform fills play zeros of the first
  // waveform's length.
  Arguments auxiliarySlots(const std::vector<PlayArgs::WaveAssignment>& assignments) {
    const std::uint16_t slots = f_.config.channelsPerCore[1];
    // `VAR_TYPE_NOTYPE` marks slots that have not been filled, which the zero fill below looks
    // for.
    Arguments list(slots, EvalResultValue{VAR_TYPE_NOTYPE, VAR_SUB_TYPE_NONE, Value(), -1});
    for (const auto& assignment : assignments) {
      try {
        f_.wavetable->checkWaveformInitialized(assignment.value.value.toString());
      } catch (const WavetableException& e) {
        throw CustomFunctionsException(e.what());
      }
      for (std::uint32_t c : assignment.channels) {
        // Places the waveform by channel number instead of argument order, since interleaving
        // depends on the position. If two assignments name the same channel, the later one stays.
        list.at(c - 1) = assignment.value;
      }
    }
    // With two slots and one waveform on channel 2, the list becomes zeros followed by that
    // waveform.
    if (assignments.size() != slots) {
      const std::uint32_t length =
          f_.wavetable->getWaveformSampleLength(assignments.front().value.value.toString());
      // One zero waveform is generated and shared by name among the open slots.
      auto zeros = f_.waveformGenerator->call("zeros", {Value(static_cast<unsigned>(length))});
      for (auto& slot : list) {
        if (slot.varType == VAR_TYPE_NOTYPE) {
          slot = EvalResultValue{VAR_TYPE_WAVE, VAR_SUB_TYPE_NONE, Value(zeros->name), -1};
        }
      }
    }
    return list;
  }

  // The two built-ins share parsing and the idle-core path but differ in the rest: the auxiliary
  // form interleaves its slots under a fixed mask, while the DIO form merges to a common length
  // and computes its mask.
  Result playAuxOrDio(const Arguments& args, bool dio) {
    const std::string name = dio ? "playDIOWave" : "playAuxWave";
    if (dio) {
      setExternalTriggering(f_, EXTERNAL_TRIGGERING_DIO);
    }
    supported(name, OSTREL_TYPES);
    if (args.empty()) {
      throw CustomFunctionsException(tableMessage(58, name, 1, 0));
    }
    const bool auxiliary = !dio;
    PlayArgs parsed = playArgs(name, auxiliary);
    auto position = parsed.parse(args);
    const std::int32_t rate = parseOptionalRate(args.begin(), args.end(), position, name, auxiliary);
    // The default of 5 passes, so an auxiliary play may leave out its rate.
    if (!dio && rate < 5) {
      throw CustomFunctionsException(tableMessage(157, name));
    }
    // The default without a rate is -1, which fails this test, so `playDIOWave` has to be given
    // one of at least 2.
    if (dio && rate < 2) {
      throw CustomFunctionsException(tableMessage(158));
    }
    auto result = voidResult();
    if (parsed.hasArg) {
      return result;
    }
    const std::uint32_t length = parsed.getMaxSampleLength();
    const auto& assignments = parsed.assignments.at(f_.config.deviceIndex);
    WaveformPtr w;
    std::uint32_t mask = NO_ROUTING;
    bool secondChannel = false;
    if (!assignments.empty()) {
      if (dio) {
        const Arguments list = mergeList(assignments);
        for (const auto& assignment : assignments) {
          for (std::uint32_t c : assignment.channels) {
            // The cleared bit is 7c + 6, so channel 1 clears bit 13. The shift is done in 64 bits
            // because channel 4 already reaches bit 34.
            mask &= ~static_cast<std::uint32_t>(64ull << (7 * c));
          }
        }
        mask &= NO_ROUTING;
        w = mergeWaveforms(list, f_.config.channelsPerCore[0], false, name, length, false);
        secondChannel = firstSlotEmpty(list);
      } else {
        // The minimum of 0 leaves the waveform at its own length, and the record below is given
        // length 0 to match.
        w = mergeWaveforms(auxiliarySlots(assignments), f_.config.channelsPerCore[1], true, name,
                           0, false);
        mask = AUX_MASK;
      }
    }
    checkOffspecWaveLength(w, f_.deviceConstants.minWaveformLength);
    if (explicitPrefetch() || w) {
      appendRecord(*result, asm_.asmPlay(w, secondChannel, false, false, rate,
                                         static_cast<std::int32_t>(mask), auxiliary, 0,
                                         static_cast<std::int32_t>(dio ? length : 0), -1, 0));
    } else {
      appendRecord(*result, dummyPlay(length));
      // An idle core waits four times as long for an auxiliary play as for a DIO play of the same
      // wait time.
      const std::uint32_t factor = dio ? 1 : 4;
      result->asmList.append(waitPlay(factor * getWaitTime(f_, length, rate, name))->asmList);
    }
    return result;
  }

  Result playWaveDIO(const Arguments& args) {
    setExternalTriggering(f_, EXTERNAL_TRIGGERING_DIO);
    supported("playWaveDIO", EXPLICIT_PREFETCH_TYPES);
    if (!args.empty()) {
      throw CustomFunctionsException(tableMessage(63, "playWaveDIO"));
    }
    auto result = voidResult();
    // The same operand that `playWaveRlink` produces for `RLINK_DATA_RAW`.
    result->asmList.append(asm_.WVFT(0, 1 << f_.deviceConstants.rlinkDataShift));
    return result;
  }

  Result playWaveRlink(const Arguments& args, Resources& scope) {
    supported("playWaveRlink", EXPLICIT_PREFETCH_TYPES);
    setExternalTriggering(f_, EXTERNAL_TRIGGERING_RLINK);
    if (args.empty() || args.size() > 2) {
      throw CustomFunctionsException(tableMessage(89, "playWaveRlink", 1, 2, args.size()));
    }
    // Only a true constant is accepted; a compile-time variable is refused as well.
    if (args[0].varType != VAR_TYPE_CONST) {
      throw CustomFunctionsException(tableMessage(59, "playWaveRlink"));
    }
    const std::int32_t type = args[0].value.toInt();
    std::int32_t code = 0;
    // The argument is compared with constants read from the scope, so their numeric values may
    // change without touching this code. Only the code chosen here ends up in the instruction.
    if (type == readConstInt(scope, "RLINK_DATA_RAW")) {
      code = 1;
    } else if (type == readConstInt(scope, "RLINK_DATA_CRNV_REGISTER")) {
      code = 9;
    } else if (type == readConstInt(scope, "RLINK_DATA_CRNV_DECODER")) {
      code = 13;
    } else {
      throw CustomFunctionsException(tableMessage(114));
    }
    // Receives the whole argument list, including the optional second one, and its instructions
    // come ahead of the WVFT.
    auto result = setWaitCyclesReg(f_, args, newEvalResults());
    result->asmList.append(asm_.WVFT(0, code << f_.deviceConstants.rlinkDataShift));
    return result;
  }

  // Plays without a waveform. `playZero` and `playHold` differ in the devices they accept, the
  // memory limit and the hold flag of the record.
  Result playSilence(const Arguments& args, bool hold) {
    const std::string name = hold ? "playHold" : "playZero";
    supported(name, hold ? EXPLICIT_PREFETCH_TYPES : ALL_TYPES);
    if (args.empty()) {
      throw CustomFunctionsException(tableMessage(58, name, 1, 0));
    }
    if (args.size() > 2) {
      throw CustomFunctionsException(tableMessage(66, name, 2, args.size()));
    }
    auto result = voidResult();
    if (args[0].varSubType == VAR_SUB_TYPE_ARG) {
      return result;
    }
    std::int32_t lengthRegister = 0;
    std::uint32_t n = 0;
    // A variable's length is known only at run time: its register goes into the record, n stays 0,
    // and none of the length checks below apply.
    if (args[0].varType == VAR_TYPE_VAR) {
      if (f_.config.deviceType == AWG_DEVICE_OSTREL) {
        throw CustomFunctionsException(tableMessage(100, name));
      }
      lengthRegister = args[0].reg;
    } else {
      // A negative length would not survive the conversion to a sample count.
      if (args[0].value.toDouble() < 0) {
        throw CustomFunctionsValueException(tableMessage(107, 1, name), 0);
      }
      // The minimum comes first and rounding only goes up, so the result satisfies both: with
      // minimum 32 and granularity 16, 20 becomes 32 and 40 becomes 48.
      n = checkPlayAlignment(checkPlayMinLength(args[0].value.toUint()));
      if (!hold && (static_cast<std::uint32_t>(f_.config.deviceType) & OSTREL_TYPES) != 0 &&
          n >= f_.deviceConstants.waveMemorySize) {
        throw CustomFunctionsException(tableMessage(75, name, 1, f_.deviceConstants.waveMemorySize));
      }
    }
    const std::int32_t rate = args.size() == 2 ? getPlayRate(args[1], name, false) : -1;
    // No waveform is given and all routing bits are set, so no channel is routed; length and rate
    // alone shape the play.
    appendRecord(*result, asm_.asmPlay(nullptr, false, false, hold, rate, NO_ROUTING, false, 0,
                                       static_cast<std::int32_t>(n), lengthRegister, 0));
    return result;
  }

  // Both variants emit a single instruction, but waiting for the queue is limited to one device
  // type.
  Result waitForPlayer(const Arguments& args, bool queue) {
    const std::string name = queue ? "waitPlayQueueEmpty" : "waitWave";
    supported(name, queue ? AWG_DEVICE_PALLUN : ALL_BUT_WQTQA);
    if (!args.empty()) {
      throw CustomFunctionsException(tableMessage(63, name));
    }
    auto result = voidResult();
    result->asmList.append(queue ? asm_.WWVFQ() : asm_.WWVF());
    return result;
  }

  // Stores the play as entry `index` of a table instead of starting it, and charges its size
  // against that table.
  Result setWaveDIO(const Arguments& args) {
    const std::string name = "setWaveDIO";
    setExternalTriggering(f_, EXTERNAL_TRIGGERING_DIO);
    supported(name, AWG_DEVICE_PALLUN);
    if (args.size() < 2) {
      throw CustomFunctionsException(tableMessage(58, name, 2, args.size()));
    }
    if (args[0].varType != VAR_TYPE_CONST) {
      throw CustomFunctionsException(tableMessage(238));
    }
    const std::int32_t index = args[0].value.toInt();
    // A negative index would land in the usage map far away from every real entry.
    if (index < 0) {
      throw CustomFunctionsValueException(tableMessage(107, 1, name), 0);
    }
    // The index must be cut off first, or `parse` would take it for a channel number.
    const Arguments rest(args.begin() + 1, args.end());
    PlayArgs parsed = playArgs(name, false);
    auto position = parsed.parse(rest);
    const std::int32_t rate = parseOptionalRate(rest.begin(), rest.end(), position, name, false);
    auto result = voidResult();
    if (parsed.hasArg) {
      return result;
    }
    const std::uint32_t length = parsed.getMaxSampleLength();
    const auto& assignments = parsed.assignments.at(f_.config.deviceIndex);
    if (assignments.empty()) {
      return result;
    }
    const Arguments list = mergeList(assignments);
    // Unlike in `play`, slots with an empty name clear their routing bits too.
    const std::uint32_t mask = routingMask(assignments, false);
    const WaveformPtr w =
        mergeWaveforms(list, f_.config.channelsPerCore[0], false, name, length, false);
    const DeviceConstants& constants = f_.deviceConstants;
    std::uint64_t samples = w->signal.length;
    // An empty waveform takes no room, so the minimum length must not be applied to it.
    if (samples != 0) {
      const std::uint64_t g = constants.waveformGranularity;
      // Rounds up to the granularity and then applies the minimum. With granularity 16 and minimum
      // 32, 100 samples count as 112 and 10 as 32.
      samples = std::max<std::uint64_t>(constants.minWaveformLength, (samples + g - 1) / g * g);
    }
    // Two channels of 112 samples at 16 bits make 3584 bits, or 448 bytes; the division below
    // rounds a partial byte up.
    const std::uint64_t bits = w->signal.channels * samples * constants.sampleBits;
    if (!f_.wavetable->updateDioTableUsage(static_cast<std::uint64_t>(index), (bits + 7) / 8)) {
      throw CustomFunctionsException(tableMessage(239));
    }
    appendRecord(*result, asm_.asmTable(index, w, firstSlotEmpty(list), false, rate,
                                        static_cast<std::int32_t>(mask), false, 0,
                                        static_cast<std::int32_t>(length)));
    return result;
  }

  // Takes waveforms, a constant index and optionally a string with a new name. No rate is
  // accepted.
  Result assignWaveIndex(const Arguments& original) {
    const std::string name = "assignWaveIndex";
    supported(name, ALL_BUT_WQTQA);
    if (original.empty()) {
      throw CustomFunctionsException(tableMessage(58, name, 2, 0));
    }
    Arguments args = original;
    // Has to come before `parse`, which would treat the string as one more waveform and place its
    // split behind the index.
    const std::optional<std::string> newName = parseOptionalString(args);
    if (newName) {
      // The whole name must match: a letter or underscore, then letters, digits or underscores.
      static const std::regex pattern("[a-zA-Z_][a-zA-Z0-9_]*");
      if (!std::regex_match(*newName, pattern)) {
        throw CustomFunctionsException(tableMessage(248));
      }
      // A name that another waveform already carries would make the table's name lead to
      // one of the two at random.
      if (f_.indexedWaveNames.count(*newName) != 0 || f_.wavetable->getWaveform(*newName)) {
        throw CustomFunctionsException(tableMessage(249, *newName));
      }
      // Remembered separately so that a second call with this name is refused even if no waveform
      // carries it yet.
      f_.indexedWaveNames.insert(*newName);
    }
    PlayArgs parsed = playArgs(name, false);
    auto position = parsed.parse(args);
    // `parse` leaves off behind the last waveform, so the index must come next.
    if (position == args.end() || !isConstLike(*position)) {
      throw CustomFunctionsException(tableMessage(146, name));
    }
    const std::int32_t index = position->value.toInt();
    if (position + 1 != args.end()) {
      throw CustomFunctionsException(tableMessage(147, name));
    }
    // -1 is the table's mark for "no index"; every negative index is refused like one past
    // the table's end.
    if (index < 0) {
      throw CustomFunctionsValueException(tableMessage(247),
                                          static_cast<std::uint64_t>(position - args.begin()));
    }
    auto result = voidResult();
    // Placed after the index and name checks, so these apply even while waveforms are still
    // placeholders.
    if (parsed.hasArg) {
      return result;
    }
    const std::uint32_t length = parsed.getMaxSampleLength();
    const auto& assignments = parsed.assignments.at(f_.config.deviceIndex);
    const Arguments list = mergeList(assignments);
    const std::uint32_t mask = routingMask(assignments, true);
    WaveformPtr w;
    // This core may have no waveforms. The steps below are then skipped, and the record at the end
    // is still written with a null waveform.
    if (!list.empty()) {
      w = mergeWaveforms(list, f_.config.channelsPerCore[0], false, name, length, false);
      w->markedForLoad = true;
      // The play settings are fixed at assignment and stored with the waveform as one word, using
      // the default rate of -1.
      const PlayConfig config = asm_.genPlayConfig(w, firstSlotEmpty(list), true, false, false, -1,
                                                   static_cast<std::int32_t>(mask), false, 0);
      w->playConfig = playConfigWord(config);
      try {
        // Renaming follows the assignment, so a waveform whose index is refused keeps its old
        // name.
        f_.wavetable->assignWaveIndex(w, index);
        if (newName) {
          f_.wavetable->updateWave(w, *newName);
        }
      } catch (const WavetableException& e) {
        throw CustomFunctionsException(e.what());
      }
      // Set before the check, which reads `minLength` when it works out the length to report.
      w->minLength = f_.deviceConstants.minIndexedWaveformLength;
      checkOffspecWaveLength(w, f_.deviceConstants.minIndexedWaveformLength);
    }
    AsmList::Asm record = asm_.asmLoadPlaceholder();
    record.node->wave = w;
    appendRecord(*result, record);
    return result;
  }

private:
  // Held by reference, so the `CustomFunctions` object must outlive this one.
  CustomFunctions& f_;
  const AsmCommands& asm_;
};

}  // namespace

void registerPlayFunctions(CustomFunctions& functions) {
  // The registered callbacks each hold a copy of this pointer, which keeps the object alive after
  // this function returns.
  auto b = std::make_shared<PlayBuiltins>(functions);
  using Scope = std::shared_ptr<Resources>;
  // Registers a built-in that needs only a device check before `play` or `playIndexed`. The
  // callback is kept beyond this call, so it captures the parameters by value.
  auto thin = [&](const std::string& name, std::uint32_t mask, SubFunc s, bool indexed) {
    functions.registerFunction(name, [b, name, mask, s, indexed](const Arguments& args,
                                                                 Scope scope) {
      b->supported(name, mask);
      return indexed ? b->playIndexed(args, s, *scope) : b->play(args, s);
    });
  };
  thin("playWave", ALL_BUT_WQTQA, ORDINARY, false);
  thin("playWaveNow", OSTREL_TYPES, NOW, false);
  thin("prefetch", AWG_DEVICE_PALLUN, PREFETCH, false);
  thin("playWaveIndexed", OSTREL_TYPES, ORDINARY, true);
  thin("playWaveIndexedNow", OSTREL_TYPES, NOW, true);
  thin("playAuxWaveIndexed", OSTREL_TYPES, AUXILIARY, true);
  functions.registerFunction("playWaveDigTrigger", [b, &functions](const Arguments& args, Scope) {
    b->supported("playWaveDigTrigger", AWG_DEVICE_PALLUN);
    // Refused for grouped channels, before its arguments are looked at.
    if (functions.config.channelGrouping > 1) {
      throw CustomFunctionsException(tableMessage(56, "playWaveDigTrigger"));
    }
    return b->play(args, DIG_TRIGGER);
  });
  // Runs only the device check, with an empty type mask, and adds no instructions.
  functions.registerFunction("prefetchIndexed", [b](const Arguments&, Scope) -> Result {
    b->supported("prefetchIndexed", 0);
    return newEvalResults();
  });
  functions.registerFunction(
      "playAuxWave", [b](const Arguments& args, Scope) { return b->playAuxOrDio(args, false); });
  functions.registerFunction(
      "playDIOWave", [b](const Arguments& args, Scope) { return b->playAuxOrDio(args, true); });
  functions.registerFunction("playWaveDIO",
                             [b](const Arguments& args, Scope) { return b->playWaveDIO(args); });
  functions.registerFunction("playWaveRlink", [b](const Arguments& args, Scope scope) {
    return b->playWaveRlink(args, *scope);
  });
  functions.registerFunction(
      "playZero", [b](const Arguments& args, Scope) { return b->playSilence(args, false); });
  functions.registerFunction(
      "playHold", [b](const Arguments& args, Scope) { return b->playSilence(args, true); });
  functions.registerFunction(
      "waitWave", [b](const Arguments& args, Scope) { return b->waitForPlayer(args, false); });
  functions.registerFunction("waitPlayQueueEmpty", [b](const Arguments& args, Scope) {
    return b->waitForPlayer(args, true);
  });
  functions.registerFunction("setWaveDIO",
                             [b](const Arguments& args, Scope) { return b->setWaveDIO(args); });
  functions.registerFunction(
      "assignWaveIndex", [b](const Arguments& args, Scope) { return b->assignWaveIndex(args); });
}

}  // namespace vornak::builtins
