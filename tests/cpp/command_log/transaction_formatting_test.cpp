#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qvInterface/qvCore/command_log/api_command_formatter.hpp"

namespace vornak {
namespace {

using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::Optional;

const std::optional<std::string> nothing;

std::vector<std::optional<std::string>> formatAll(
    unsigned style, const std::vector<std::shared_ptr<ApiCommandInfo>>& records) {
  auto formatter = makeApiCommandFormatter(style);
  std::vector<std::optional<std::string>> texts;
  for (const auto& record : records) {
    texts.push_back(formatter->format(*record));
  }
  return texts;
}

std::shared_ptr<ApiCommandInfo> begin() { return std::make_shared<TransactionBeginInfo>(); }
std::shared_ptr<ApiCommandInfo> end() { return std::make_shared<TransactionEndInfo>(); }
std::shared_ptr<ApiCommandInfo> setOn(std::int64_t value) {
  return std::make_shared<TransactionalSetIntInfo>("/dev1234/sigouts/0/on", value);
}
std::shared_ptr<ApiCommandInfo> setFreq(double value) {
  return std::make_shared<TransactionalSetDoubleInfo>("/dev1234/oscs/0/freq", value);
}

TEST(PythonTransactions, transaction_is_written_as_one_multi_set_at_its_end) {
  EXPECT_THAT(
      formatAll(LOG_STYLE_PYTHON, {begin(), setOn(1), setFreq(1e6), end()}),
      ElementsAre(nothing, nothing, nothing,
                  Optional(std::string("daq.set([\n"
                                       "             ['/dev1234/sigouts/0/on', 1],\n"
                                       "             ['/dev1234/oscs/0/freq', 1000000.00000000],\n"
                                       "        ])"))));
}

TEST(PythonTransactions, every_set_kind_has_its_list_entry) {
  const std::uint8_t bytes[] = {'a', 'b'};
  const auto texts = formatAll(
      LOG_STYLE_PYTHON,
      {begin(), std::make_shared<TransactionalSetComplexInfo>("/a", std::complex<double>(1, -2)),
       std::make_shared<TransactionalSetByteInfo>("/b", ByteView(bytes)),
       std::make_shared<TransactionalSetVectorInfo>("/c",
                                                    VectorParams{QV_VECTOR_ELEMENT_TYPE_UINT8, 16}),
       end()});
  EXPECT_THAT(texts.back(), Optional(std::string("daq.set([\n"
                                                 "             ['/a', 1.00000 + -2.00000j],\n"
                                                 "             ['/b', 'ab'],\n"
                                                 "             ['/c', vector_uint8_16],\n"
                                                 "        ])")));
}

TEST(PythonTransactions, empty_transaction_is_an_empty_multi_set) {
  EXPECT_THAT(formatAll(LOG_STYLE_PYTHON, {begin(), end()}),
              ElementsAre(nothing, Optional(std::string("daq.set([\n        ])"))));
}

TEST(PythonTransactions, second_begin_discards_what_was_collected) {
  EXPECT_THAT(
      formatAll(LOG_STYLE_PYTHON, {begin(), setOn(1), begin(), setOn(0), end()}).back(),
      Optional(std::string("daq.set([\n             ['/dev1234/sigouts/0/on', 0],\n        ])")));
}

TEST(PythonTransactions, other_commands_inside_a_transaction_are_written_at_once) {
  const auto texts =
      formatAll(LOG_STYLE_PYTHON,
                {begin(), setOn(1), std::make_shared<GetIntInfo>("/dev1234/sigouts/0/on"), end()});
  EXPECT_THAT(texts, ElementsAre(nothing, nothing,
                                 Optional(std::string("daq.getInt('/dev1234/sigouts/0/on')")),
                                 Optional(std::string("daq.set([\n"
                                                      "             ['/dev1234/sigouts/0/on', 1],\n"
                                                      "        ])"))));
}

TEST(PythonTransactions, end_without_transaction_is_an_empty_entry) {
  EXPECT_THAT(formatAll(LOG_STYLE_PYTHON, {end()}), ElementsAre(Optional(std::string())));
}

TEST(PythonTransactions, set_without_begin_waits_for_the_next_end_in_a_complete_block) {
  EXPECT_THAT(formatAll(LOG_STYLE_PYTHON, {setOn(1), end()}),
              ElementsAre(nothing, Optional(std::string(
                                       "daq.set([\n             ['/dev1234/sigouts/0/on', 1],\n"
                                       "        ])"))));
  EXPECT_THAT(formatAll(LOG_STYLE_PYTHON, {setOn(1), begin(), end()}).back(),
              Optional(std::string("daq.set([\n        ])")));
}

TEST(ToolkitTransactions, transaction_is_written_as_one_with_block_at_its_end) {
  EXPECT_THAT(formatAll(LOG_STYLE_TOOLKIT, {begin(), setOn(1), setFreq(1e6), end()}),
              ElementsAre(nothing, nothing, nothing,
                          Optional(std::string(
                              "with session.set_transaction():\n"
                              "    session.devices['dev1234'].sigouts[0].on(1)\n"
                              "    session.devices['dev1234'].oscs[0].freq(1000000.00000000)\n"))));
}

TEST(ToolkitTransactions, every_set_kind_has_its_block_line) {
  const auto texts = formatAll(
      LOG_STYLE_TOOLKIT,
      {begin(),
       std::make_shared<TransactionalSetComplexInfo>("/dev12/a", std::complex<double>(1, 2)),
       std::make_shared<TransactionalSetByteInfo>("/dev12/b", "it's"),
       std::make_shared<TransactionalSetVectorInfo>("/dev12/c",
                                                    VectorParams{QV_VECTOR_ELEMENT_TYPE_FLOAT, 2}),
       end()});
  EXPECT_THAT(texts.back(),
              Optional(std::string("with session.set_transaction():\n"
                                   "    session.devices['dev12'].a(1.00000 + 2.00000j)\n"
                                   "    session.devices['dev12'].b('it\\'s')\n"
                                   "    session.devices['dev12'].c(vector_float_2)\n")));
}

TEST(ToolkitTransactions, end_without_transaction_is_an_empty_entry) {
  EXPECT_THAT(formatAll(LOG_STYLE_TOOLKIT, {end()}), ElementsAre(Optional(std::string())));
}

TEST(ToolkitTransactions, other_commands_inside_a_transaction_are_written_at_once) {
  const auto texts =
      formatAll(LOG_STYLE_TOOLKIT, {begin(), setOn(1), std::make_shared<SyncInfo>(), end()});
  EXPECT_THAT(texts[2], Optional(std::string("session.sync()")));
  EXPECT_THAT(texts[3], Optional(std::string("with session.set_transaction():\n"
                                             "    session.devices['dev1234'].sigouts[0].on(1)\n")));
}

}  // namespace
}  // namespace vornak
