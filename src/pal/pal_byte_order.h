// Byte orders and in-place byte swapping of fixed-size units, as used by the
// decoders of binary arrays: data arrive in a stated order and are brought
// into the machine's own.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "pal/pal_config.h"

namespace KORVEX_PAL_NAMESPACE {

using ByteOrder = std::int32_t;

constexpr ByteOrder kByteOrderInvalid = 0;
constexpr ByteOrder kLittleEndian = 1;
constexpr ByteOrder kBigEndian = 2;
// Stands for whatever order the machine has.
constexpr ByteOrder kMachineByteOrder = 3;

// The machine's actual order, never kMachineByteOrder.
constexpr ByteOrder kNativeByteOrder =
    std::endian::native == std::endian::little ? kLittleEndian : kBigEndian;

// True when both orders lay bytes out alike, kMachineByteOrder standing for
// kNativeByteOrder. An invalid (0) order throws AssertFailure "Unknown byte
// order".
bool sameByteOrder(ByteOrder a, ByteOrder b);

// Reverses the bytes of each of unitCount units of unitSize bytes in place when
// the orders differ. Unit sizes below 2 and a count of 0 do nothing without
// looking at the orders; an odd unit size with differing orders throws
// AssertFailure "unit_size not multiple of two".
void swapUnits(void* buffer, std::size_t unitSize, std::size_t unitCount, ByteOrder from,
               ByteOrder to);

}  // namespace KORVEX_PAL_NAMESPACE
