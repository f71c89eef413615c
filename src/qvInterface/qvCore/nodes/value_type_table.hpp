#pragma once

// What each value type of QVValueType_enum is: the one table of the facts that the node
// factory, the transports, the modules and the module read cache need about a code. Code that
// must know a value type asks this table, with `valueTypeFacts` for the plain facts and with
// `visitValueType` or `visitNodeType` where C++ needs the record or node type at compile time.
// A new value type is one new row; every reader then knows it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "qvInterface/qvCore/nodes/NodeValueTypes.hpp"
#include "qvTypes.h"

namespace vornak {

// Codes that no event carries: the result waves that only modules make, as a module's read
// cache names their nodes.
enum InternalValueType : std::uint32_t {
  sweeperWaveValueType = 64,
  spectrumWaveValueType = 65,
  advisorWaveValueType = 66,
};

// How the records of a value type lie in an event.
enum class RecordShape : std::uint8_t {
  none,    // no event carries the type
  sample,  // fixed-size records of one value each, which nodes take one by one
  notice,  // fixed-size records of a tree change or an asynchronous reply
  wave,    // a head that gives the number of samples following it
  text,    // a 32-bit length and the bytes, after the time stamp when the type has one
  vector,  // one block of a vector transfer
};

// Which modules take events of a value type as data of their own.
enum class ModuleUse : std::uint8_t {
  none,         // none: the newest vector kinds, the module-only codes
  acquisition,  // the data acquisition only
  all,          // every module that takes node data
};

// One row of the table: the value type `Code`, the C record its events carry (void where no
// event carries it), the value type T of the node class qvData<T> that keeps it (from API level
// 6 on, and `NodeBeforeLevel6` below), whether its records begin with a device time stamp,
// their shape, the modules that take it, the code of the same values with a time stamp when
// this one has none, and whether a module's read cache names its nodes by this code.
template <std::uint32_t Code, class Record, class Node, bool Stamped, RecordShape Shape, ModuleUse Modules,
          std::uint32_t StampedTwin = 0, bool Named = true, class NodeBeforeLevel6 = Node>
struct ValueTypeRow {
  static constexpr std::uint32_t code = Code;
  using record = Record;
  using node = Node;
  using nodeBeforeLevel6 = NodeBeforeLevel6;
  static constexpr bool stamped = Stamped;
  static constexpr RecordShape shape = Shape;
  static constexpr ModuleUse modules = Modules;
  static constexpr std::uint32_t stampedTwin = StampedTwin;
  static constexpr bool named = Named;
  // Bytes of one record when all records have one size; 0 when each says its own.
  static constexpr std::size_t recordSize = [] {
    if constexpr (Shape == RecordShape::sample || Shape == RecordShape::notice) {
      return sizeof(Record);
    } else {
      return std::size_t{0};
    }
  }();
};

template <class... Rows>
struct ValueTypeRows {};

namespace value_type_table {
using S = RecordShape;
using M = ModuleUse;
// clang-format off
using Rows = ValueTypeRows<
  //           code                                          record            node                       stamped shape       modules          twin  named
  ValueTypeRow<QV_VALUE_TYPE_DOUBLE_DATA,                    double,           CoreDouble,                false, S::sample, M::all,         QV_VALUE_TYPE_DOUBLE_DATA_TS>,
  ValueTypeRow<QV_VALUE_TYPE_INTEGER_DATA,                   std::int64_t,     CoreInteger,               false, S::sample, M::all,         QV_VALUE_TYPE_INTEGER_DATA_TS>,
  ValueTypeRow<QV_VALUE_TYPE_DEMOD_SAMPLE,                   QVDemodSample,    CoreDemodSample,           true,  S::sample, M::all>,
  ValueTypeRow<QV_VALUE_TYPE_SCOPE_WAVE_OLD,                 ScopeWave,        CoreScopeWave,             false, S::wave,   M::all,         QV_VALUE_TYPE_SCOPE_WAVE_EX>,
  ValueTypeRow<QV_VALUE_TYPE_AUXIN_SAMPLE,                   QVAuxInSample,    CoreAuxInSample,           true,  S::sample, M::all>,
  ValueTypeRow<QV_VALUE_TYPE_DIO_SAMPLE,                     QVDIOSample,      CoreDioSample,             true,  S::sample, M::all>,
  ValueTypeRow<QV_VALUE_TYPE_BYTE_ARRAY,                     QVByteArray,      std::string,               false, S::text,   M::all,         QV_VALUE_TYPE_BYTE_ARRAY_TS>,
  ValueTypeRow<QV_VALUE_TYPE_PWA_WAVE,                       QVPWAWave,        CorePwaWave,               true,  S::wave,   M::all>,
  ValueTypeRow<QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD,           TreeChange,       CoreTreeChange,            false, S::notice, M::all,         QV_VALUE_TYPE_TREE_CHANGE_DATA>,
  ValueTypeRow<QV_VALUE_TYPE_DOUBLE_DATA_TS,                 QVDoubleDataTS,   CoreDouble,                true,  S::sample, M::all>,
  ValueTypeRow<QV_VALUE_TYPE_INTEGER_DATA_TS,                QVIntegerDataTS,  CoreInteger,               true,  S::sample, M::all>,
  ValueTypeRow<QV_VALUE_TYPE_COMPLEX_DATA,                   QVComplexData,    CoreComplex,               true,  S::sample, M::acquisition>,
  ValueTypeRow<QV_VALUE_TYPE_SCOPE_WAVE,                     QVScopeWave,      CoreScopeWave,             true,  S::wave,   M::all,         0,    false>,
  ValueTypeRow<QV_VALUE_TYPE_SCOPE_WAVE_EX,                  QVScopeWaveEx,    CoreScopeWave,             true,  S::wave,   M::all>,
  ValueTypeRow<QV_VALUE_TYPE_BYTE_ARRAY_TS,                  QVByteArrayTS,    CoreString,                true,  S::text,   M::all,         0,    true,  std::string>,
  ValueTypeRow<QV_VALUE_TYPE_CNT_SAMPLE,                     QVCntSample,      CoreCounterSample,         true,  S::sample, M::all>,
  ValueTypeRow<QV_VALUE_TYPE_TRIG_SAMPLE,                    QVTrigSample,     CoreTriggerSample,         true,  S::sample, M::acquisition>,
  ValueTypeRow<QV_VALUE_TYPE_TREE_CHANGE_DATA,               QVTreeChangeData, CoreTreeChange,            true,  S::notice, M::all>,
  ValueTypeRow<QV_VALUE_TYPE_ASYNC_REPLY,                    QVAsyncReply,     CoreAsyncReply,            true,  S::notice, M::all>,
  ValueTypeRow<sweeperWaveValueType,                         void,             CoreSweeperWave,           true,  S::none,   M::none>,
  ValueTypeRow<spectrumWaveValueType,                        void,             CoreSpectrumWave,          true,  S::none,   M::none>,
  ValueTypeRow<advisorWaveValueType,                         void,             CoreAdvisorWave,           true,  S::none,   M::none>,
  ValueTypeRow<QV_VALUE_TYPE_VECTOR_DATA,                    QVVectorData,     CoreVectorData,            true,  S::vector, M::all>,
  ValueTypeRow<QV_VALUE_TYPE_IMPEDANCE_SAMPLE,               QVImpedanceSample, CoreImpedanceSample,      true,  S::sample, M::all>,
  // The newest family's vectors reach modules through their own deserialisers only; a read
  // cache names their nodes by no code.
  ValueTypeRow<QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA,       QVVectorData,     WqtWaveformVectorData,     true,  S::vector, M::none,        0,    false>,
  ValueTypeRow<QV_VALUE_TYPE_WQT_RESULT_LOGGER_VECTOR_DATA,  QVVectorData,     WqtResultLoggerVectorData, true,  S::vector, M::none,        0,    false>,
  ValueTypeRow<QV_VALUE_TYPE_WQT_SCOPE_VECTOR_DATA,          QVVectorData,     WqtScopeVectorData,        true,  S::vector, M::none,        0,    false>,
  ValueTypeRow<QV_VALUE_TYPE_WQT_DEMODULATOR_VECTOR_DATA,    QVVectorData,     WqtDemodulatorVectorData,  true,  S::vector, M::none,        0,    false>>;
// clang-format on
}  // namespace value_type_table

// The facts of one row as plain values, for code that needs no type.
struct ValueTypeFacts {
  std::uint32_t code = 0;
  std::size_t recordSize = 0;
  bool stamped = false;
  RecordShape shape = RecordShape::none;
  ModuleUse modules = ModuleUse::none;
  std::uint32_t stampedTwin = 0;
  bool named = false;

  // Whether events carry values of this type.
  constexpr bool carried() const { return shape != RecordShape::none; }
};

namespace detail {

template <class... Rows>
constexpr auto factsOf(ValueTypeRows<Rows...>) {
  return std::array<ValueTypeFacts, sizeof...(Rows)>{
      ValueTypeFacts{Rows::code, Rows::recordSize, Rows::stamped, Rows::shape, Rows::modules, Rows::stampedTwin,
                     Rows::named}...};
}

inline constexpr auto allValueTypeFacts = factsOf(value_type_table::Rows{});
inline constexpr std::uint32_t valueTypeCodeLimit = 128;

// Row index + 1 by code, 0 for a code without a row.
inline constexpr auto valueTypeRowIndex = [] {
  std::array<std::uint8_t, valueTypeCodeLimit> index{};
  for (std::size_t i = 0; i < allValueTypeFacts.size(); ++i) {
    // A code past the index or in two rows stops the build here.
    if (allValueTypeFacts[i].code >= valueTypeCodeLimit || index[allValueTypeFacts[i].code] != 0) {
      throw "a value-type code beyond the index or in two rows";
    }
    index[allValueTypeFacts[i].code] = static_cast<std::uint8_t>(i + 1);
  }
  return index;
}();

template <class F, class Row>
using RowResult = decltype(std::declval<F&>().template operator()<Row>());

template <class F, class First, class... Rest>
auto visitRows(std::uint32_t code, F& f, ValueTypeRows<First, Rest...>) -> std::optional<RowResult<F, First>> {
  std::optional<RowResult<F, First>> result;
  auto visit = [&]<class Row>() {
    if (code != Row::code) {
      return false;
    }
    result.emplace(f.template operator()<Row>());
    return true;
  };
  static_cast<void>((visit.template operator()<First>() || ... || visit.template operator()<Rest>()));
  return result;
}

}  // namespace detail

// The facts of `code`, null for a code without a row. The code may come from the wire: it is
// compared as a number.
constexpr const ValueTypeFacts* valueTypeFacts(std::uint32_t code) {
  if (code >= detail::valueTypeCodeLimit || detail::valueTypeRowIndex[code] == 0) {
    return nullptr;
  }
  return &detail::allValueTypeFacts[detail::valueTypeRowIndex[code] - 1];
}

// The modules that take events of `code`: none for a code without a row.
constexpr ModuleUse moduleUseOf(std::uint32_t code) {
  const ValueTypeFacts* facts = valueTypeFacts(code);
  return facts != nullptr ? facts->modules : ModuleUse::none;
}

// Calls `f.template operator()<Row>()` with the row of `code`; nothing for a code without a row.
template <class F>
auto visitValueType(std::uint32_t code, F&& f) {
  return detail::visitRows(code, f, value_type_table::Rows{});
}

namespace detail {

template <class First, class... Rest>
First firstRow(ValueTypeRows<First, Rest...>);

template <class F, class Row = decltype(firstRow(value_type_table::Rows{}))>
using NodeVisitResult = decltype(std::declval<F&>().template operator()<Row, typename Row::node>());

}  // namespace detail

// Calls `f.template operator()<Row, T>()` with the row of `code` and the value type T of the node
// class qvData<T> that keeps values of `code` at `apiLevel`; nothing for a code that no event
// carries. Every call of `f` has one result type.
template <class F>
auto visitNodeType(std::uint32_t code, QVAPIVersion_enum apiLevel, F&& f)
    -> std::optional<detail::NodeVisitResult<F>> {
  using Result = detail::NodeVisitResult<F>;
  auto found = visitValueType(code, [&]<class Row>() -> std::optional<Result> {
    if constexpr (Row::shape == RecordShape::none) {
      return std::nullopt;
    } else if (apiLevel < QV_API_LEVEL6) {
      return f.template operator()<Row, typename Row::nodeBeforeLevel6>();
    } else {
      return f.template operator()<Row, typename Row::node>();
    }
  });
  return found ? std::move(*found) : std::nullopt;
}

// The code by which a module's read cache names a node of value type T, `stamped` as the node's
// flag: the first named row of T, or its twin with the other flag; 0 when no row names T.
template <class T>
constexpr std::uint32_t codeOfNode(bool stamped) {
  std::uint32_t code = 0;
  bool rowStamped = false;
  auto find = [&]<class... Rows>(ValueTypeRows<Rows...>) {
    auto take = [&]<class Row>() {
      if (!Row::named || !(std::is_same_v<typename Row::node, T> || std::is_same_v<typename Row::nodeBeforeLevel6, T>)) {
        return false;
      }
      code = Row::code;
      rowStamped = Row::stamped;
      return true;
    };
    static_cast<void>((take.template operator()<Rows>() || ...));
  };
  find(value_type_table::Rows{});
  if (code == 0 || rowStamped == stamped) {
    return code;
  }
  if (stamped) {
    return valueTypeFacts(code)->stampedTwin != 0 ? valueTypeFacts(code)->stampedTwin : code;
  }
  for (const auto& facts : detail::allValueTypeFacts) {
    if (facts.stampedTwin == code) {
      return facts.code;
    }
  }
  return code;
}

}  // namespace vornak
