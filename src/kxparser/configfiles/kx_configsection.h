// What every section object of korvex.dat shares: the section's stored lines
// (name, delimiter, value and its leading comment, kept for writing the file
// back) and whether the section was met in the file.
#pragma once

#include "kxparser/common/kx_customproperty.h"

namespace tessolin {

class kx_configsection : public kx_customproperty {
 public:
  bool isSectionAvailable() const { return m_sectionAvailable; }
  void setSectionAvailable(bool available) { m_sectionAvailable = available; }

 protected:
  // Forgets the stored lines and the present flag; new lines written by the
  // program get defaultDelimiter.
  void resetSection(const char* defaultDelimiter) {
    clearProperties();
    setDefaultDelimiter(defaultDelimiter);
    m_sectionAvailable = false;
  }

 private:
  bool m_sectionAvailable = false;
};

}  // namespace tessolin
