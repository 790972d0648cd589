// The LibraryOptions section of korvex.dat: per spectral library, the FASTA
// database behind its peptides, that database's taxonomy title and the
// precursor tolerances used when the library is searched. A key is the
// library's name followed by a fixed suffix ("NIST_tolInPPM 20"). Libraries
// that the section does not name get the default tolerances. Setting a value
// also sets its stored line, so that the section is written back with it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_libraryoptions : public kx_configsection {
 public:
  static constexpr double kDefaultTolInPPM = 500;
  static constexpr double kDefaultTolInDa = 0.6;
  static constexpr const char* kTolInPPMSuffix = "_tolInPPM";
  static constexpr const char* kTolInDaSuffix = "_tolInDa";
  static constexpr const char* kReferenceFastaTaxonomyTitleSuffix = "_referenceFastaTaxonomyTitle";
  static constexpr const char* kReferenceFastaSuffix = "_referenceFasta";

  kx_libraryoptions() { defaultValues(); }

  // Library names compare exactly, byte by byte.
  double getTolInPPM(const char* name) const;
  double getTolInDa(const char* name) const;
  std::string getReferenceFasta(const char* name) const;
  std::string getReferenceFastaTaxonomyTitle(const char* name) const;

  void setTolInPPM(const char* name, double value);
  void setTolInDa(const char* name, double value);
  // A null title counts as empty; an empty title is not written as a line.
  void setReferenceFasta(const char* name, const char* fasta, const char* title);

  // Applies one line of the section; false when it has none of the suffixes.
  // A line without a library name or without a value changes nothing.
  bool applyLine(std::string_view line);

  // Back to the state after construction: no libraries, no stored lines.
  void defaultValues();

 private:
  struct Library {
    std::string referenceFasta;
    std::string referenceFastaTaxonomyTitle;
    double tolInPPM = kDefaultTolInPPM;
    double tolInDa = kDefaultTolInDa;
  };

  const Library* find(const char* name) const;
  void setStoredNumber(const std::string& key, double value);

  std::map<std::string, Library> m_libraries;
};

}  // namespace tessolin
