// One entry of a spectral library, read from its text lines into the fields
// of the NIST MSP layout: "Name" (sequence with modification marks, "/",
// charge), "Comment" (blank-separated key=value pairs, values optionally in
// double quotes), "Num peaks" and the peak list. MGF spectra that name their
// peptide (PEPSEQ=, PEPMOD= ...) are converted into the same fields, so every
// value below is derived the same way whatever the library's layout.
//
// Problems are messages in the entry's own list; only a missing precursor m/z
// is an error (0x1D0B), and the library leaves such an entry out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_peaks.h"

namespace tessolin {

class kx_spectral_lib_entry : public kx_errors {
 public:
  // format is one of kx_spectral_lib_format; libraryPath only names the file
  // in messages. Parses at once unless there are no lines.
  kx_spectral_lib_entry(std::vector<std::string> lines, std::string libraryPath, int format);
  virtual ~kx_spectral_lib_entry() = default;

  // The field's value; empty when absent. Names are case-sensitive.
  std::string getField(const std::string& name) const;
  // The value of key name in the "Comment" field; empty when absent.
  std::string getCommentValue(const std::string& name) const;
  // The bare residues of "Name": without charge, "(O)" and "[...]" masses.
  std::string getSequence() const;
  // The charge after the last "/" of "Name"; 0 without one.
  int getCharge() const;
  // Comment value "Mz_exact", else "Parent"; 0 when neither is given.
  double getPrecursorMZ() const;
  const std::string& getChecksum() const { return m_peaks.getChecksum(); }
  // Reads the modification names and positions of the comment value "Mods"
  // ("2/5,C,Carbamidomethyl/8,M,Oxidation" or "2(5,C,Carbamidomethyl)(8,...)")
  // and returns how many were read; a text that does not add up gives 0x1D05.
  int getModifications(std::vector<std::string>& names, std::vector<int>& positions);

  const std::vector<std::string>& lines() const { return m_lines; }
  const kx_spectral_lib_peaks& peaks() const { return m_peaks; }
  int format() const { return m_format; }

 private:
  void parse();
  void readMspFields();
  void readMgfFields();
  // Keeps the first value given for a name.
  void setField(const std::string& name, const std::string& value);
  std::string firstLine() const;

  std::map<std::string, std::string> m_fields;
  std::vector<std::string> m_lines;
  kx_spectral_lib_peaks m_peaks;
  int m_format;
  std::string m_libraryPath;
};

}  // namespace tessolin
