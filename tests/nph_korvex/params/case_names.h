// Test helper: names a parameterised case after its "what" text, with every
// character that GoogleTest does not allow in a name turned into "_".
#pragma once

#include <cctype>
#include <string>

namespace korvex::test {

struct NameFromWhat {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.what;
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }
};

}  // namespace korvex::test
