// The message numbers of an error list with every folded run of one number
// counted out, for tests whose input draws the same warning many times.
#pragma once

#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"

namespace tessolin::test {

inline std::vector<int> expandedNumbers(const kx_errs& errors) {
  static const std::string kRepeated = " (Error repeated ";
  std::vector<int> result;
  for (int i = 1; i <= errors.count(); ++i) {
    const std::string text = errors.textAt(i);
    const std::size_t at = text.rfind(kRepeated);
    const int times = at == std::string::npos ? 1 : std::stoi(text.substr(at + kRepeated.size()));
    result.insert(result.end(), times, errors.numberAt(i));
  }
  return result;
}

}  // namespace tessolin::test
