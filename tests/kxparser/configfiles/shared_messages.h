// Message numbers that several configuration-file readers share, and a check
// for one of them anywhere in an error list.
#pragma once

#include "kxparser/common/kx_errs.h"

namespace tessolin::test {

constexpr int kUnexpectedLine = 0x625;
constexpr int kInvalidUrl = 0x902;
constexpr int kServiceNotRunning = 0x903;

inline bool hasMessage(const kx_errs& errs, int number) {
  for (int i = 1; i <= errs.count(); ++i) {
    if (errs.numberAt(i) == number) return true;
  }
  return false;
}

}  // namespace tessolin::test
