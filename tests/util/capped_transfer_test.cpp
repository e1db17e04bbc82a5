// The body cap and the silence limit the HTTP clients end transfers by.
#include "util/capped_transfer.h"

#include <gtest/gtest.h>

namespace {

using vantle::CappedTransfer;
using namespace std::chrono_literals;

TEST(CappedTransfer, BodyUpToTheCapIsKeptOneByteMoreDropsIt) {
  CappedTransfer t;
  t.max_body = 10;
  EXPECT_TRUE(t.take("abcd"));
  EXPECT_TRUE(t.take("efghij"));  // exactly the cap
  EXPECT_EQ(t.body, "abcdefghij");
  EXPECT_FALSE(t.body_too_large);
  EXPECT_FALSE(t.take("k"));
  EXPECT_TRUE(t.body_too_large);
  EXPECT_TRUE(t.body.empty());
  EXPECT_EQ(t.body.capacity(), std::string().capacity()) << "a dropped body keeps no memory";

  CappedTransfer big;
  big.max_body = 4;
  EXPECT_FALSE(big.take("12345"));  // a first piece already past the cap
  EXPECT_TRUE(big.body_too_large);
}

TEST(CappedTransfer, AByteMovingEitherWayKeepsItAlive) {
  const auto t0 = CappedTransfer::Clock::now();
  CappedTransfer t;
  t.silence_limit = 5s;
  t.last_activity = t0;
  EXPECT_TRUE(t.alive(0, 0, t0 + 4s));
  EXPECT_TRUE(t.alive(0, 100, t0 + 8s));  // an upload alone counts
  EXPECT_TRUE(t.alive(0, 100, t0 + 12s));
  EXPECT_TRUE(t.alive(50, 100, t0 + 16s));  // so does a download
  EXPECT_FALSE(t.silent_too_long);
  EXPECT_FALSE(t.alive(50, 100, t0 + 21s));  // five seconds with nothing
  EXPECT_TRUE(t.silent_too_long);
}

}  // namespace
