/*
 * Checks a byte buffer that carries a set of integers as 32-bit words in ascending order, and the
 * merging of received words into an existing set.
 */
#include "tessolin/cluster/int_set_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tessolin {
namespace {

TEST(CIntSetBuffer, ASetTravelsAsItsIntegersInOrderAndJoinsTheReceiversSet) {
  CIntSetBuffer sent;
  sent.fillFromSet(12, {42, 3, 17});
  ASSERT_EQ(sent.size(), 12);
  std::int32_t words[3];
  std::memcpy(words, sent.data(), sizeof words);
  EXPECT_EQ(std::vector<std::int32_t>(words, words + 3), (std::vector<std::int32_t>{3, 17, 42}));

  CIntSetBuffer received;
  std::memcpy(received.reserveBytes(13), sent.data(), 12);
  std::set<int> proteins{17, 50};
  received.addToSet(3, proteins);
  EXPECT_EQ(proteins, (std::set<int>{3, 17, 42, 50}));
}

TEST(CIntSetBuffer, CountsBeyondTheBufferOrBelowOneAddNothingExtra) {
  CIntSetBuffer buffer;
  // Eight bytes have room for two of the three integers, so 1 and 2 go in, and asking for 5
  // further down still gives just those two.
  buffer.fillFromSet(8, {1, 2, 3});
  std::set<int> values;
  buffer.addToSet(0, values);
  EXPECT_TRUE(values.empty());
  buffer.addToSet(5, values);
  EXPECT_EQ(values, (std::set<int>{1, 2}));
  EXPECT_EQ(buffer.reserveBytes(8), buffer.data());
  buffer.release();
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(buffer.data(), nullptr);
}

}  // namespace
}  // namespace tessolin
