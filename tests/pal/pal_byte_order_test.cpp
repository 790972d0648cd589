/*
 * Checks how two byte orders are compared, with the machine order resolved to the native one, and
 * how the in-place swapper builds on that, with each swap run on a fresh copy of one fixed
 * eight-byte input.
 */
#include "pal/pal_byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {
namespace {

// The order the build machine does not use, so mixed-order cases hold on either kind of host.
constexpr ByteOrder kForeign = kNativeByteOrder == kLittleEndian ? kBigEndian : kLittleEndian;

TEST(SameByteOrder, MachineOrderStandsForTheNativeOne) {
  struct Case {
    ByteOrder a, b;
    bool same;
  } const cases[] = {
      {kMachineByteOrder, kNativeByteOrder, true},
      {kNativeByteOrder, kMachineByteOrder, true},
      {kMachineByteOrder, kForeign, false},
      {kForeign, kMachineByteOrder, false},
      {kMachineByteOrder, kMachineByteOrder, true},
      {kLittleEndian, kBigEndian, false},
      {kBigEndian, kBigEndian, true},
  };
  for (const auto& c : cases) EXPECT_EQ(sameByteOrder(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(SameByteOrder, InvalidOrderIsRefused) {
  // Zero stands on either side of these pairs, so both arguments must be checked.
  for (auto [a, b] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{3, 0}}) {
    try {
      sameByteOrder(a, b);
      // Unlike FAIL, this does not return, so the remaining pairs still run.
      ADD_FAILURE() << a << " " << b;
    } catch (const AssertFailure& failure) {
      EXPECT_EQ(failure.message(), asciiText("Unknown byte order"));
    }
  }
}

using Bytes = std::array<std::uint8_t, 8>;
constexpr Bytes kInput = {1, 2, 3, 4, 5, 6, 7, 8};

Bytes swapped(std::size_t unitSize, std::size_t count, ByteOrder from, ByteOrder to) {
  Bytes bytes = kInput;
  swapUnits(bytes.data(), unitSize, count, from, to);
  return bytes;
}

TEST(SwapUnits, ReversesEachUnitWhenOrdersDiffer) {
  EXPECT_EQ(swapped(4, 2, kLittleEndian, kBigEndian), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
  EXPECT_EQ(swapped(2, 4, kForeign, kMachineByteOrder), (Bytes{2, 1, 4, 3, 6, 5, 8, 7}));
  EXPECT_EQ(swapped(8, 1, kBigEndian, kLittleEndian), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  // Only the first four bytes form a unit; 5 to 8 must stay put, which catches a swap running past
  // count.
  EXPECT_EQ(swapped(4, 1, kLittleEndian, kBigEndian), (Bytes{4, 3, 2, 1, 5, 6, 7, 8}));
}

TEST(SwapUnits, LeavesBytesAloneWhenNothingIsToDo) {
  EXPECT_EQ(swapped(4, 2, kBigEndian, kBigEndian), kInput);
  // Order 0 is refused by sameByteOrder, yet one-byte units and a zero count must return without
  // complaint about it.
  EXPECT_EQ(swapped(1, 8, 0, 0), kInput);
  EXPECT_EQ(swapped(4, 0, 0, 0), kInput);
}

TEST(SwapUnits, OddUnitSizeIsRefused) {
  try {
    swapped(3, 2, kLittleEndian, kBigEndian);
    FAIL() << "no exception";
  } catch (const AssertFailure& failure) {
    EXPECT_EQ(failure.message(), asciiText("unit_size not multiple of two"));
  }
  // Equal orders leave nothing to swap, so the same odd size passes here.
  EXPECT_EQ(swapped(3, 2, kBigEndian, kBigEndian), kInput);
}

}  // namespace
}  // namespace KORVEX_PAL_NAMESPACE
