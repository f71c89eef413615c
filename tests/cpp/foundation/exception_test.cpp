#include <gtest/gtest.h>

#include "qvInterface/qvCore/Exception.hpp"

namespace vornak {
namespace {

TEST(Exception, default_has_general_code) {
  Exception e;
  EXPECT_STREQ(e.what(), "QVException");
  EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
}

}  // namespace
}  // namespace vornak
