/*
 * Converts database types between number and text and builds the tab-separated text that follows
 * the name on a database line. A text's position in kTypeTexts is its number in
 * kx_databaseentry::Type, so the two must change together.
 */
#include "kxparser/configfiles/korvexdat/kx_databaseentry.h"

#include <array>

#include "kxparser/common/kx_textcase.h"

namespace tessolin {
namespace {

constexpr std::array<const char*, 3> kTypeTexts = {"AA", "NA", "SL"};

}  // namespace

const char* kx_databaseentry::typeText(int type) {
  return (type >= 0 && type < static_cast<int>(kTypeTexts.size())) ? kTypeTexts[type]
                                                                   : kTypeTexts[0];
}

int kx_databaseentry::typeFromText(const std::string& text) {
  for (std::size_t i = 0; i < kTypeTexts.size(); ++i) {
    if (textcase::equalsIgnoreCase(text, kTypeTexts[i])) return static_cast<int>(i);
  }
  return kProtein;
}

// Column 7 is held inverted and therefore written as 1 while m_column7Off is false. A new entry
// with path "p" gives, with blanks shown for the tabs, "p AA 1234 1 1 1 -1 0 0 0 0 0 0".
std::string kx_databaseentry::buildLineRest() const {
  const auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
  std::string rest = m_path;
  for (const std::string& field :
       {std::string(typeText(m_type)), std::to_string(m_column4), std::to_string(m_column5),
        flag(m_flag6), flag(!m_column7Off), std::to_string(m_threads), flag(m_flag9),
        flag(m_referenceRules), std::to_string(m_accessionRule), std::to_string(m_descriptionRule),
        std::to_string(m_accessionRefRule), std::to_string(m_taxonomyIndex)}) {
    rest += '\t';
    rest += field;
  }
  return rest;
}

}  // namespace tessolin
