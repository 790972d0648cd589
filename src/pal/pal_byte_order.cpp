#include "pal/pal_byte_order.h"

#include <algorithm>

#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {

bool sameByteOrder(ByteOrder a, ByteOrder b) {
  if (a == kByteOrderInvalid)
    throw AssertFailure(KORVEX_PAL_TEXT("Unknown byte order"), KORVEX_PAL_HERE);
  // a needs no check inside the loop, since it is only ever replaced by a b that passed. On a
  // little-endian machine (machine, little) becomes (little, little) in one round and returns
  // true.
  for (;;) {
    if (b == kByteOrderInvalid)
      throw AssertFailure(KORVEX_PAL_TEXT("Unknown byte order"), KORVEX_PAL_HERE);
    if (a == b) return true;
    if (a != kMachineByteOrder && b != kMachineByteOrder) return false;
    // Replace one stand-in by the machine's order and compare again; the
    // checks guard against a machine order that is itself a stand-in.
    if (a == kMachineByteOrder) {
      a = b;
      b = kNativeByteOrder;
    } else {
      b = kNativeByteOrder;
    }
    if (b == kMachineByteOrder)
      throw AssertFailure(KORVEX_PAL_TEXT("Infinite recursion detected"), KORVEX_PAL_HERE);
  }
}

void swapUnits(void* buffer, std::size_t unitSize, std::size_t unitCount, ByteOrder from,
               ByteOrder to) {
  if (unitSize < 2 || unitCount == 0 || sameByteOrder(from, to)) return;
  if (unitSize % 2 != 0)
    throw AssertFailure(KORVEX_PAL_TEXT("unit_size not multiple of two"), KORVEX_PAL_HERE);
  auto* unit = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < unitCount; ++i, unit += unitSize) std::reverse(unit, unit + unitSize);
}

}  // namespace KORVEX_PAL_NAMESPACE
