#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/temp_folder.hpp"
#include "test_modules.hpp"

namespace vornak {
namespace {

using test::ModuleUnderTest;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(ModuleListings, an_exact_path_comes_back_as_written_whatever_the_recursive_flag) {
  ModuleUnderTest m;
  EXPECT_THAT(m.module->listNodes("testModule/Save/FileFormat", 0), ElementsAre("testModule/Save/FileFormat"));
  EXPECT_THAT(m.module->listNodes("testModule/Save/FileFormat", 1), ElementsAre("testModule/Save/FileFormat"));
}

TEST(ModuleListings, the_module_name_lists_nothing_without_recursion_and_every_parameter_with_it) {
  ModuleUnderTest m;
  EXPECT_THAT(m.module->listNodes("testModule", 0), IsEmpty());
  const auto all = m.module->listNodes("testModule", 1);
  EXPECT_EQ(all.size(), 13u);  // six own parameters and the seven save parameters
  EXPECT_THAT(all, Each(StartsWith("testModule/")));
  EXPECT_THAT(all, Contains("testModule/save/fileformat"));
  EXPECT_THAT(m.module->listNodes("testModule/*", 0), Contains("testModule/x"));
  EXPECT_THAT(m.module->listNodes("testModule/*", 0), ::testing::Not(Contains("testModule/save/fileformat")));
  EXPECT_THAT(m.module->listNodes("/*", 0), Contains("/x"));
  EXPECT_THAT(m.module->listNodes("testModule/save", 0), IsEmpty());
  EXPECT_EQ(m.module->listNodes("testModule/save", 1).size(), 7u);
}

TEST(ModuleListings, the_description_of_the_file_format_comes_from_the_common_branch) {
  ModuleUnderTest m;
  const std::string expected =
      "{\n"
      "    \"testModule\\/save\\/fileformat\": {\n"
      "        \"Node\": \"testModule\\/save\\/fileformat\",\n"
      "        \"Description\": \"File format of saved results.\",\n"
      "        \"Properties\": \"Read, Write\",\n"
      "        \"Unit\": \"None\",\n"
      "        \"Type\": \"Integer (enumerated)\",\n"
      "        \"Options\": {\n"
      "            \"0\": \"\\\"mat\\\": MAT\",\n"
      "            \"1\": \"\\\"csv\\\": CSV\",\n"
      "            \"2\": \"\\\"zview\\\": ZView\",\n"
      "            \"3\": \"\\\"sxm\\\": SXM\",\n"
      "            \"4\": \"\\\"hdf5\\\": HDF5\"\n"
      "        }\n"
      "    }\n"
      "}\n";
  EXPECT_EQ(m.module->listNodesJson("testModule/save/fileformat", 0), expected);
}

TEST(ModuleListings, read_only_parameters_and_parameters_without_a_rule_are_described_plainly) {
  ModuleUnderTest m;
  const auto json = boost::json::parse(m.module->listNodesJson("testModule/status", 0)).as_object();
  const auto& entry = json.at("testModule/status").as_object();
  EXPECT_EQ(entry.at("Properties").as_string(), "Read");
  EXPECT_EQ(entry.at("Description").as_string(), "[empty]");
  EXPECT_EQ(entry.at("Type").as_string(), "Integer (64 bit)");
  EXPECT_FALSE(entry.contains("Options"));
}

TEST(ModuleListings, an_empty_listing_is_an_object_without_members) {
  ModuleUnderTest m;
  EXPECT_TRUE(boost::json::parse(m.module->listNodesJson("testModule/nothing", 0)).as_object().empty());
  EXPECT_TRUE(boost::json::parse(m.module->listNodesJson("testModule/bad-path*", 0)).as_object().empty());
}

TEST(ModuleListings, a_document_in_the_working_directory_is_never_read) {
  test::TempFolder folder;
  folder.write("module_node_props.xml",
               "<nodeProps><branchRule match=\"common\"><branchRule match=\"common/save\">"
               "<leafRule match=\"common/save/fileformat\"><desc lang=\"en\">replaced</desc></leafRule>"
               "</branchRule></branchRule></nodeProps>");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  std::string description;
  {
    ModuleUnderTest m;
    const auto json = boost::json::parse(m.module->listNodesJson("testModule/save/fileformat", 0)).as_object();
    description = json.at("testModule/save/fileformat").as_object().at("Description").as_string().c_str();
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(description, "File format of saved results.");
}

}  // namespace
}  // namespace vornak
