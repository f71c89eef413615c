/*
 * Checks the tables that map node paths to device registers. Each table is tested as a whole, for
 * its row count, its address layout and its equality with the text printed by a separate Python
 * script, and then row by row for selected keys that must be present or absent. Further tests fix
 * how the tables of different device types relate and that callers get maps of their own. A
 * changed table row therefore has to be changed in the script too, and in the expected rows here
 * if it is listed.
 */
#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMap.hpp"

namespace vornak {
namespace {

std::unique_ptr<NodeMap> tableOf(AwgDeviceType type) { return makeNodeMap(type); }

// Prints one line per node: key, address, value type number, indirect flag and offset. For
// "oscs/1/freq" of the PBAWG table the line begins with the key and 0x1418 and ends with 1 0x8.
// The script has to produce the same format and row order, because the texts are compared whole.
std::string dump(const NodeMap& map) {
  std::ostringstream out;
  for (const auto& [key, item] : map) {
    out << key << " 0x" << std::hex << item.address << std::dec << " "
        << static_cast<int>(item.valueType) << " " << (item.indirect ? 1 : 0) << " 0x"
        << std::hex << item.offset << std::dec << "\n";
  }
  return out.str();
}

// Runs the script with the numeric device type as its argument and returns what it prints. The
// interpreter and script paths are macros that the build has to define.
std::string pythonExpansion(AwgDeviceType type) {
  const std::string command = std::string(REGISTER_MAP_PYTHON) + " " + REGISTER_MAP_SCRIPT +
                              " " + std::to_string(static_cast<unsigned>(type));
  // The deleter closes the pipe on every way out; unique_ptr doesn't call it for a null pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    // This text can't equal a table dump, so a failed start shows up as a mismatch that names the
    // command.
    return "(could not start " + command + ")";
  }
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
    // A read can be shorter than the buffer, so just the n bytes received are appended.
    out.append(buffer.data(), n);
  }
  return out;
}

struct TableShape {
  AwgDeviceType type;
  std::size_t rows;
};

// Expected number of rows per table. Adding or removing a node means updating the count here.
constexpr TableShape shapes[] = {
    {AWG_DEVICE_OSTREL, 566}, {AWG_DEVICE_PALLUN, 194}, {AWG_DEVICE_TARVIK, 209},
    {AWG_DEVICE_MORSK_QA, 4}, {AWG_DEVICE_MORSK_SG, 72},
};

TEST(RegisterMaps, every_table_has_its_rows_with_unique_addresses_and_two_word_gaps) {
  for (const TableShape& shape : shapes) {
    SCOPED_TRACE(shape.type);
    const auto map = tableOf(shape.type);
    // The lookup can return null, and the loops below dereference the map.
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), shape.rows);
    std::set<std::uint32_t> addresses;
    for (const auto& [key, item] : *map) {
      EXPECT_EQ(item.address % 4, 0u) << key;
      // insert() reports whether the address was new, so a second node on the same register fails
      // here and is named.
      EXPECT_TRUE(addresses.insert(item.address).second) << key << " shares its address";
      if (!item.indirect) {
        EXPECT_EQ(item.offset, 0u) << key;
      }
    }
    // This needs a loop of its own: rows come in key order, so the neighbouring address may not be
    // in the set until the first loop has ended. A two-word node such as "oscs/1/freq" at 0x1418
    // also occupies 0x141c, which no other row may use.
    for (const auto& [key, item] : *map) {
      if (nodeValueWords(item.valueType) == 2) {
        EXPECT_EQ(addresses.count(item.address + 4), 0u) << key << " overlaps the next row";
      }
    }
  }
}

TEST(RegisterMaps, dump_of_every_table_equals_the_independent_expansion) {
  for (const TableShape& shape : shapes) {
    SCOPED_TRACE(shape.type);
    EXPECT_EQ(dump(*tableOf(shape.type)), pythonExpansion(shape.type));
  }
}

// One expected table row: the device type and key select it, the other four fields are compared
// with the stored item.
struct Row {
  AwgDeviceType type;
  const char* key;
  std::uint32_t address;
  NodeValueType valueType;
  bool indirect;
  std::uint32_t offset;
};

constexpr NodeValueType I = NodeValueType::Integer;
constexpr NodeValueType L = NodeValueType::Long;
constexpr NodeValueType F = NodeValueType::Float;
constexpr NodeValueType D = NodeValueType::Double;
constexpr NodeValueType FREQ = NodeValueType::Frequency;
constexpr NodeValueType PH = NodeValueType::Phase;

// The rows sample the tables' index arithmetic, often at the highest index. In the signal
// generator table, channels are 0x80 apart and oscillators 0x10, so channel 7, oscillator 7 lies
// at 0x91400 + 0x380 + 0x70 = 0x917f0. PBAWG oscillators step by 0x10 in address but by 8 in
// offset: number 15 has 0x14f8 and 0x78.
constexpr Row telling[] = {
    {AWG_DEVICE_OSTREL, "oscs/5/freq", 0x1428, FREQ, true, 0x28},
    {AWG_DEVICE_OSTREL, "demods/7/oscselect", 0x1890, I, true, 0x3000005c},
    {AWG_DEVICE_OSTREL, "demods/2/phaseshift", 0x1618, I, true, 0x3000010c},
    {AWG_DEVICE_OSTREL, "demods/7/enable", 0x18a8, I, false, 0},
    {AWG_DEVICE_OSTREL, "pids/1/center", 0x4974, D, false, 0},
    {AWG_DEVICE_OSTREL, "outputpwas/1/samplecount", 0x43a0, L, false, 0},
    {AWG_DEVICE_OSTREL, "auxouts/3/preoffset", 0xd7c0, D, false, 0},
    {AWG_DEVICE_OSTREL, "scopes/0/channels/1/limitupper", 0x1ab0, F, false, 0},
    {AWG_DEVICE_OSTREL, "scopes/0/channels/1/limitlower", 0x1aac, F, false, 0},
    {AWG_DEVICE_OSTREL, "scopes/0/channels/1/inputselect", 0x1a30, I, false, 0},
    {AWG_DEVICE_OSTREL, "sigouts/1/amplitudes/7", 0x207c, F, false, 0},
    {AWG_DEVICE_OSTREL, "mods/1/carrier_gain", 0x2384, F, false, 0},
    {AWG_DEVICE_OSTREL, "awgs/0/userregs/15", 0x509c, I, false, 0},
    {AWG_DEVICE_OSTREL, "scopes/0/stream/rate", 0xec08, I, false, 0},
    {AWG_DEVICE_OSTREL, "_/dios/0/output", 0x1c0c, I, false, 0},
    {AWG_DEVICE_PALLUN, "oscs/15/freq", 0x14f8, FREQ, true, 0x78},
    {AWG_DEVICE_PALLUN, "oscs/1/freq", 0x1418, FREQ, true, 0x8},
    {AWG_DEVICE_PALLUN, "oscs/phasereset", 0xdcac, I, true, 0x88},
    {AWG_DEVICE_PALLUN, "sines/6/oscselect", 0x1690, I, true, 0x9c},
    {AWG_DEVICE_PALLUN, "sines/3/phaseshift", 0x15d4, PH, true, 0xac},
    {AWG_DEVICE_PALLUN, "sines/7/harmonic", 0x16d8, I, true, 0xb0},
    {AWG_DEVICE_PALLUN, "sines/0/harmonic", 0x1518, I, true, 0xa4},
    {AWG_DEVICE_PALLUN, "sines/5/amplitudes/1", 0x164c, F, false, 0},
    {AWG_DEVICE_PALLUN, "awgs/3/outputs/1/gains/1", 0x6ddc, F, false, 0},
    {AWG_DEVICE_PALLUN, "awgs/1/outputs/1/modulation/mode", 0x6cc8, I, false, 0},
    {AWG_DEVICE_PALLUN, "awgs/2/outputs/0/modulation/carriers/3/harmonic", 0x43268, I, false, 0},
    {AWG_DEVICE_PALLUN, "awgs/3/outputs/1/modulation/carriers/3/phaseshift", 0x433e4, F, false,
     0},
    {AWG_DEVICE_PALLUN, "_/dios/0/output", 0x1a0c, I, false, 0},
    {AWG_DEVICE_TARVIK, "oscs/0/freq", 0x1400, FREQ, true, 0},
    {AWG_DEVICE_TARVIK, "qas/0/integration/length", 0x673c, I, true, 0x34},
    {AWG_DEVICE_TARVIK, "sigouts/1/amplitudes/3", 0x205c, F, false, 0},
    {AWG_DEVICE_TARVIK, "awgs/0/triggers/1/level", 0x5240, F, false, 0},
    {AWG_DEVICE_TARVIK, "auxouts/2/preoffset", 0xd780, D, false, 0},
    {AWG_DEVICE_TARVIK, "scopes/0/stream/enables/1", 0xec04, I, false, 0},
    {AWG_DEVICE_MORSK_QA, "qachannels/0/oscs/0/freq", 0x83600, FREQ, false, 0},
    {AWG_DEVICE_MORSK_QA, "qachannels/3/oscs/0/freq", 0x83660, FREQ, false, 0},
    {AWG_DEVICE_MORSK_SG, "sgchannels/7/oscs/7/freq", 0x917f0, FREQ, false, 0},
    {AWG_DEVICE_MORSK_SG, "sgchannels/2/oscs/5/freq", 0x91550, FREQ, false, 0},
    {AWG_DEVICE_MORSK_SG, "sgchannels/3/sines/0/phaseshift", 0x900dc, PH, false, 0},
};

TEST(RegisterMaps, documented_rows_hold_their_register_encoding_and_path) {
  for (const Row& row : telling) {
    SCOPED_TRACE(row.key);
    // The map has to stay in a local variable, because the iterator found in it is used after the
    // lookup.
    const auto map = tableOf(row.type);
    const auto found = map->find(row.key);
    ASSERT_NE(found, map->end());
    EXPECT_EQ(found->second, (NodeMapItem{row.address, row.valueType, row.indirect, row.offset}));
  }
}

TEST(RegisterMaps, keys_match_exactly_and_only_within_their_table) {
  // The absent keys are of three kinds: an index one past the last, a different spelling of an
  // existing key, and a node that exists for another device type only.
  const struct {
    AwgDeviceType type;
    const char* key;
  } missing[] = {
      {AWG_DEVICE_OSTREL, "oscs/8/freq"},
      {AWG_DEVICE_OSTREL, "Oscs/0/freq"},
      {AWG_DEVICE_OSTREL, "/oscs/0/freq"},
      {AWG_DEVICE_OSTREL, "oscs/00/freq"},
      {AWG_DEVICE_OSTREL, "demods/8/enable"},
      {AWG_DEVICE_OSTREL, "sigouts/1/amplitudes/8"},
      {AWG_DEVICE_OSTREL, "awgs/1/enable"},
      {AWG_DEVICE_OSTREL, "mods/1/carrier/gain"},
      {AWG_DEVICE_PALLUN, "oscs/16/freq"},
      {AWG_DEVICE_PALLUN, "awgs/4/outputs/0/gains/0"},
      {AWG_DEVICE_PALLUN, "awgs/3/outputs/1/modulation/carriers/4/phaseshift"},
      {AWG_DEVICE_PALLUN, "demods/0/enable"},
      {AWG_DEVICE_TARVIK, "oscs/1/freq"},
      {AWG_DEVICE_TARVIK, "qas/1/integration/length"},
      {AWG_DEVICE_TARVIK, "demods/0/enable"},
      {AWG_DEVICE_TARVIK, "_/dios/0/output"},
      {AWG_DEVICE_MORSK_QA, "qachannels/4/oscs/0/freq"},
      {AWG_DEVICE_MORSK_QA, "qachannels/0/oscs/1/freq"},
      {AWG_DEVICE_MORSK_QA, "oscs/0/freq"},
      {AWG_DEVICE_MORSK_SG, "sgchannels/0/sines/1/phaseshift"},
      {AWG_DEVICE_MORSK_SG, "sgchannels/8/oscs/0/freq"},
      {AWG_DEVICE_MORSK_SG, "sgchannels/0/oscs/8/freq"},
      {AWG_DEVICE_MORSK_SG, "_/dios/0/output"},
  };
  for (const auto& row : missing) {
    EXPECT_EQ(tableOf(row.type)->count(row.key), 0u) << row.type << " " << row.key;
  }
}

TEST(RegisterMaps, vrxqa_rows_are_the_vrxli_rows_of_the_same_key) {
  const auto vrxli = tableOf(AWG_DEVICE_OSTREL);
  const auto vrxqa = tableOf(AWG_DEVICE_TARVIK);
  for (const auto& [key, item] : *vrxqa) {
    // This node is the one row the smaller table doesn't share. For the others, a change in one
    // table must be made in the other as well.
    if (key != "qas/0/integration/length") {
      // Stops at a missing key before at() would throw for it.
      ASSERT_EQ(vrxli->count(key), 1u) << key;
      EXPECT_EQ(vrxli->at(key), item) << key;
    }
  }
}

TEST(RegisterMaps, types_without_a_table_use_the_signal_generator_table_and_none_has_none) {
  const auto sg = tableOf(AWG_DEVICE_MORSK_SG);
  EXPECT_EQ(*tableOf(AWG_DEVICE_MORSK_QC_SG), *sg);
  // The number 64 stands for a type without a table of its own; it falls back to the signal
  // generator table instead of failing.
  EXPECT_EQ(*tableOf(static_cast<AwgDeviceType>(64)), *sg);
  // The none type gives a null pointer, so callers that may pass it have to check before use.
  EXPECT_EQ(tableOf(AWG_DEVICE_NONE), nullptr);
}

// Removing a row from one map must leave the next one intact, which a shared static table would
// break.
TEST(RegisterMaps, each_call_builds_an_independent_map) {
  auto first = GetNodeMap<AWG_DEVICE_PALLUN>::get();
  const auto second = GetNodeMap<AWG_DEVICE_PALLUN>::get();
  EXPECT_EQ(*first, *second);
  first->erase("oscs/0/freq");
  EXPECT_EQ(second->count("oscs/0/freq"), 1u);
}

}  // namespace
}  // namespace vornak
