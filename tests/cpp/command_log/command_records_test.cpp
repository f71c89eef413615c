/*
 * Pins down what command records promise to their users: log flag, name, visitor dispatch,
 * conversion of transactional sets and the text form of values. The record tests mostly loop over
 * one table built by everyRecord(), so a row added there is checked by all those loops and also
 * shifts the fixed count in the visit override test. The value tests at the end format vectors and
 * bytes directly and check which text values are masked.
 */
#include "qvInterface/qvCore/command_log/api_command_info.hpp"

#include <bit>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vornak {
namespace {

// The pointer is shared because the table is built from an initializer list, whose elements are
// copied into the vector; a unique_ptr could not be.
struct RecordCase {
  std::shared_ptr<ApiCommandInfo> record;
  std::uint32_t flag;
  std::string name;
};

// The connect record has flag 0. The plain records then take one bit each, from 0x00000001 up to
// 0x20000000. Transaction records all carry 0x40000000 and tell themselves apart by low bits: none
// for begin, 2 for the sets, 1 for end.
std::vector<RecordCase> everyRecord() {
  // This views a string literal, which lives as long as the program, so records that keep only a
  // view of their path stay valid after the return.
  constexpr std::string_view p = "/dev1234/demods/0/rate";
  const VectorParams v{QV_VECTOR_ELEMENT_TYPE_DOUBLE, 4};
  return {
      {std::make_shared<ConnectServerInfo>("localhost", 8004, QV_API_LEVEL6), 0, "connect server"},
      {std::make_shared<SetDoubleInfo>(p, 1.0), 0x00000001, "set double"},
      {std::make_shared<SetIntInfo>(p, 1), 0x00000002, "set int"},
      {std::make_shared<SetByteInfo>(p, "ab"), 0x00000004, "set byte"},
      {std::make_shared<SetStringInfo>(p, "ab"), 0x00000008, "set string"},
      {std::make_shared<SyncSetDoubleInfo>(p, 1.0), 0x00000010, "sync set double"},
      {std::make_shared<SyncSetIntInfo>(p, 1), 0x00000020, "sync set int"},
      {std::make_shared<SyncSetByteInfo>(p, "ab"), 0x00000040, "sync set byte"},
      {std::make_shared<SyncSetStringInfo>(p, "ab"), 0x00000080, "sync set string"},
      {std::make_shared<GetDoubleInfo>(p), 0x00000100, "get double"},
      {std::make_shared<GetIntInfo>(p), 0x00000200, "get int"},
      {std::make_shared<GetByteInfo>(p), 0x00000400, "get byte"},
      {std::make_shared<GetStringInfo>(p), 0x00000800, "get string"},
      {std::make_shared<GetDemodInfo>(p), 0x00001000, "get demod"},
      {std::make_shared<GetDioInfo>(p), 0x00002000, "get dio"},
      {std::make_shared<GetAuxInInfo>(p), 0x00004000, "get auxin"},
      {std::make_shared<GetComplexInfo>(p), 0x00008000, "get complex"},
      {std::make_shared<ListNodesInfo>(p, 3), 0x00010000, "list nodes"},
      {std::make_shared<SubscribeInfo>(p), 0x00020000, "subscribe"},
      {std::make_shared<UnsubscribeInfo>(p), 0x00040000, "unsubscribe"},
      {std::make_shared<GetAsEventInfo>(p), 0x00080000, "get as event"},
      {std::make_shared<UpdateInfo>(), 0x00100000, "update"},
      {std::make_shared<PollEventInfo>(10), 0x00200000, "poll event"},
      {std::make_shared<PollInfo>(0.5, 10), 0x00400000, "poll"},
      {std::make_shared<ConnectDeviceInfo>("dev1234", "1GbE"), 0x00800000, "connect device"},
      {std::make_shared<DisconnectDeviceInfo>("dev1234"), 0x01000000, "disconnect device"},
      {std::make_shared<SyncInfo>(), 0x02000000, "sync"},
      {std::make_shared<EchoDeviceInfo>("dev1234"), 0x04000000, "echo device"},
      {std::make_shared<GetInfo>(p, 0), 0x08000000, "get"},
      {std::make_shared<SetComplexInfo>(p, std::complex<double>(1, 2)), 0x10000000, "set complex"},
      {std::make_shared<SetVectorInfo>(p, v), 0x20000000, "set vector"},
      {std::make_shared<TransactionBeginInfo>(), 0x40000000, "begin transaction"},
      {std::make_shared<TransactionalSetDoubleInfo>(p, 1.0), 0x40000002,
       "transactional set double"},
      {std::make_shared<TransactionalSetComplexInfo>(p, std::complex<double>(1, 2)), 0x40000002,
       "transactional set complex"},
      {std::make_shared<TransactionalSetIntInfo>(p, 1), 0x40000002, "transactional set int"},
      {std::make_shared<TransactionalSetByteInfo>(p, "ab"), 0x40000002, "transactional set byte"},
      {std::make_shared<TransactionalSetVectorInfo>(p, v), 0x40000002, "transactional set vector"},
      {std::make_shared<TransactionEndInfo>(), 0x40000001, "end transaction"},
  };
}

TEST(CommandRecords, every_record_has_its_log_flag_and_command_name) {
  // The loop keeps the returned table alive until it ends. The name is added to the message since
  // a bare flag would not tell which row failed.
  for (const auto& [record, flag, name] : everyRecord()) {
    EXPECT_EQ(record->flag(), flag) << name;
    EXPECT_EQ(record->asString(), name);
  }
}

TEST(CommandRecords, transaction_records_answer_to_one_mask_bit) {
  for (const auto& [record, flag, name] : everyRecord()) {
    if (name.find("transaction") != std::string::npos) {
      // bit_floor keeps just the highest set bit, so 0x40000002 and 0x40000001 both become
      // 0x40000000. One mask bit therefore takes in or leaves out a whole transaction, never a
      // part of it.
      EXPECT_EQ(std::bit_floor(record->flag()), 0x40000000u) << name;
    }
  }
}

TEST(CommandRecords, a_visitor_with_only_a_default_visit_receives_every_record) {
  // Overriding defaultVisit alone must be enough for a visitor, which means that each typed visit
  // falls back to it.
  struct Collector final : ApiCommandInfoVisitor {
    void defaultVisit(const ApiCommandInfo& record) override { names.push_back(record.asString()); }
    std::vector<std::string> names;
  } collector;
  std::vector<std::string> expected;
  for (const auto& [record, flag, name] : everyRecord()) {
    record->accept(collector);
    expected.push_back(name);
  }
  // Comparing the full lists in table order catches a record that is lost, visited twice or passed
  // on under another name.
  EXPECT_EQ(collector.names, expected);
}

TEST(CommandRecords, a_visit_override_takes_its_record_and_leaves_the_rest_to_the_default) {
  struct Counter final : ApiCommandInfoVisitor {
    // Declaring one visit overload hides the inherited ones in this struct; the using declaration
    // below brings them back into scope.
    void visit(const SetIntInfo& record) override { seenValue = record.value(); }
    void defaultVisit(const ApiCommandInfo&) override { ++others; }
    using ApiCommandInfoVisitor::visit;
    std::int64_t seenValue = 0;
    int others = 0;
  } counter;
  for (const auto& [record, flag, name] : everyRecord()) {
    record->accept(counter);
  }
  EXPECT_EQ(counter.seenValue, 1);
  // The table has 38 rows and one of them is a SetIntInfo. The sync and transactional int sets are
  // types of their own and go to the default, so 37 remain.
  EXPECT_EQ(counter.others, 37);
}

TEST(CommandRecords, transactional_set_turns_into_the_plain_set_of_same_path_and_value) {
  const std::string path = "/dev1234/sigouts/0/on";
  // The transactional record is a temporary and is gone after this statement. The set must
  // therefore view the caller's path, not anything inside that record, and the caller has to keep
  // the path alive.
  const auto standard = TransactionalSetIntInfo(path, 1).toStandardSet();
  const auto* set = dynamic_cast<const SetIntInfo*>(standard.get());
  // An ASSERT, not an EXPECT, because the lines below dereference the pointer.
  ASSERT_NE(set, nullptr);
  // Equal addresses show that the text was not copied; the next check alone would also pass for a
  // copy.
  EXPECT_EQ(set->path().data(), path.data());
  EXPECT_EQ(set->path(), path);
  EXPECT_EQ(set->value(), 1);
  EXPECT_EQ(set->flag(), 0x00000002u);

  const std::uint8_t bytes[] = {0x61, 0x62};
  const VectorParams vector{QV_VECTOR_ELEMENT_TYPE_UINT16, 16};
  // The converted set lives until the end of the full expression, long enough for the cast and the
  // comparison with null.
  EXPECT_NE(dynamic_cast<const SetDoubleInfo*>(
                TransactionalSetDoubleInfo(path, 2.5).toStandardSet().get()),
            nullptr);
  EXPECT_NE(dynamic_cast<const SetComplexInfo*>(
                TransactionalSetComplexInfo(path, {1, 2}).toStandardSet().get()),
            nullptr);
  const auto byteSet = TransactionalSetByteInfo(path, ByteView(bytes)).toStandardSet();
  // The dynamic_cast proves the type first, which the static_cast below depends on. The bytes 0x61
  // and 0x62 are "ab" in ASCII.
  ASSERT_NE(dynamic_cast<const SetByteInfo*>(byteSet.get()), nullptr);
  EXPECT_EQ(static_cast<const SetByteInfo&>(*byteSet).value(), ByteView("ab"));
  const auto vectorSet = TransactionalSetVectorInfo(path, vector).toStandardSet();
  ASSERT_NE(dynamic_cast<const SetVectorInfo*>(vectorSet.get()), nullptr);
  EXPECT_EQ(static_cast<const SetVectorInfo&>(*vectorSet).value(), vector);
}

TEST(CommandRecords, only_transactional_sets_have_a_standard_set) {
  for (const auto& [record, flag, name] : everyRecord()) {
    // Begin and end records do not start with these words, so they count among the records that
    // must return null. Callers have to check for null before using the result.
    const bool isTransactionalSet = name.starts_with("transactional set");
    EXPECT_EQ(record->toStandardSet() != nullptr, isTransactionalSet) << name;
  }
}

TEST(CommandRecords, byte_record_from_text_equals_one_from_bytes) {
  const std::vector<std::uint8_t> bytes = {0x61, 0x62};
  // The string_view is spelled out to choose the text constructor. The size of 2 checked below
  // shows that no terminating zero is counted.
  const SetByteInfo fromText("/dev1234/awgs/0/elf/data", std::string_view("ab"));
  const SetByteInfo fromBytes("/dev1234/awgs/0/elf/data", bytes);
  EXPECT_EQ(fromText.value(), fromBytes.value());
  EXPECT_EQ(fromText.value().size(), 2u);
  EXPECT_EQ(fromText.flag(), fromBytes.flag());
  EXPECT_EQ(fmt::format("{}", fromText.value()), fmt::format("{}", fromBytes.value()));
}

TEST(CommandValues, vector_is_written_as_its_element_type_and_count) {
  // Types 0 to 8 have a word of their own. The number 9 stands for a value outside them: it is
  // written as "unknown", still with its count, and does not throw.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "vector_uint8_7"},   {1, "vector_uint16_7"},        {2, "vector_uint32_7"},
      {3, "vector_uint64_7"},  {4, "vector_float_7"},         {5, "vector_double_7"},
      {6, "vector_asciiz_7"},  {7, "vector_complex_float_7"}, {8, "vector_complex_double_7"},
      {9, "vector_unknown_7"},
  };
  for (const auto& [type, word] : cases) {
    const VectorParams vector{static_cast<QVVectorElementType_enum>(type), 7};
    EXPECT_EQ(fmt::format("{}", vector), word);
    EXPECT_EQ(fmt::format("{:s}", vector), word);
  }
  EXPECT_EQ(fmt::format("{}", VectorParams{QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1024}),
            "vector_double_1024");
}

TEST(CommandValues, bytes_are_written_unchanged_including_zero_and_line_feed) {
  // The length is given because the zero byte would otherwise end the text after "b". The five
  // bytes are a, line feed, b, zero and c.
  const std::string text("a\nb\0c", 5);
  EXPECT_EQ(fmt::format("{}", ByteView(text)), text);
  // The brackets would show padding or a cut at either end.
  EXPECT_EQ(fmt::format("[{:s}]", ByteView(text)), "[" + text + "]");
}

TEST(CommandValues, value_formatters_reject_other_type_specifiers) {
  const VectorParams vector{QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1};
  // fmt::runtime moves the check of the format string to run time, where it throws. A literal
  // would be checked while compiling, and the bad specifier would stop the build.
  try {
    (void)fmt::format(fmt::runtime("{:d}"), vector);
    FAIL() << "no error";
  } catch (const fmt::format_error& e) {
    EXPECT_STREQ(e.what(), "invalid type specifier");
  }
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), ByteView("ab")), fmt::format_error);
}

// The path is compared without regard to case and matches with or without a device in front. The
// last part must match whole, so "codes" is left alone. The mask is three stars for nine
// characters as for one, so it does not give away the length.
TEST(CommandValues, licence_code_is_hidden_and_other_values_kept) {
  EXPECT_EQ(loggedTextValue("/dev1234/features/code", "ABCD-1234"), "***");
  EXPECT_EQ(loggedTextValue("/DEV1234/FEATURES/CODE", "ABCD-1234"), "***");
  EXPECT_EQ(loggedTextValue("features/code", "x"), "***");
  EXPECT_EQ(loggedTextValue("/dev1234/features/codes", "x"), "x");
  EXPECT_EQ(loggedTextValue("/dev1234/features/options", "MULTIF"), "MULTIF");
}

}  // namespace
}  // namespace vornak
