#include "util/secret_text.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(MaskSecret, EveryOccurrenceGoesAndNothingElse) {
  EXPECT_EQ(mask_secret("key sk-1 and sk-1", std::string("sk-1")), "key *** and ***");
  EXPECT_EQ(mask_secret("sk-1sk-1", std::string("sk-1")), "******");
  // The mask itself never makes a new match.
  EXPECT_EQ(mask_secret("a**b", std::string("*")), "a******b");
  EXPECT_EQ(mask_secret("nothing", std::nullopt), "nothing");
  EXPECT_EQ(mask_secret("nothing", std::string()), "nothing");
}

}  // namespace
}  // namespace vantle
