// The modification list of the system in the form the search engine
// consumes: one kx_modification per named site of every Unimod modification,
// sorted by name ignoring case. The list is always derived from the Unimod
// configuration; fileName names the file the list stands for, which is never
// read or written.
#pragma once

#include <string>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/chemistry/kx_modvector.h"

namespace tessolin {

class kx_umod_configfile;
class kx_umod_modification;

// Replaces output by the entries of every named site of modification, sorted
// by name ignoring case. The entries share one masses table filled from
// unimod.
void convertUnimodModification(kx_modvector& output, const kx_umod_modification& modification,
                               const kx_umod_configfile& unimod);

class kx_modfile : public kx_errs {
 public:
  static constexpr const char* kDefaultFileName = "../config/mod_file";
  // Bits of the kinds argument of setFromUnimod.
  static constexpr int kOrdinaryEntries = 1;
  static constexpr int kHiddenEntries = 2;
  static constexpr int kSubstitutionEntries = 4;

  kx_modfile() : m_fileName(kDefaultFileName) {}
  kx_modfile(const kx_modfile&) = delete;
  kx_modfile& operator=(const kx_modfile&) = delete;

  // Empties the error list and the modifications; an empty file name gets
  // the default.
  void defaultValues();
  // Rebuilds the list from unimod, keeping substitution entries for bit 4,
  // other hidden entries for bit 2 and all others for bit 1.
  void setFromUnimod(const kx_umod_configfile& unimod, int kinds);

  int getNumberOfModifications() const { return m_modifications.getNumberOfModifications(); }
  // Null for an index out of range.
  kx_modification* getModificationByNumber(int index) const {
    return m_modifications.getModificationByNumber(index);
  }
  const std::string& getFileName() const { return m_fileName; }
  void setFileName(const std::string& fileName) { m_fileName = fileName; }

 private:
  kx_modvector m_modifications;
  std::string m_fileName;
};

}  // namespace tessolin
