// The peak list of one spectral library entry, built from its peak lines, with
// a checksum that identifies the list independently of spacing and quoting
// (the MD5 digest, in base 32, of the lines without blanks, tabs and double
// quotes). Problems with single lines go into this object's own list.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_peak.h"

namespace tessolin {

class kx_spectral_lib_peaks : public kx_errs {
 public:
  // Values of annotationState.
  static constexpr int kNoAnnotations = 0;
  static constexpr int kOnlyUncertainAnnotations = 1;
  static constexpr int kDefiniteAnnotations = 2;

  kx_spectral_lib_peaks() = default;
  // Keeps the valid peaks of the lines, in line order; empty lines are skipped.
  kx_spectral_lib_peaks(const std::vector<std::string>& lines, int format);

  std::size_t size() const { return m_peaks.size(); }
  const kx_spectral_lib_peak& at(std::size_t index) const { return m_peaks.at(index); }
  // Advances the annotation state with one more peak.
  void noteAnnotation(const kx_spectral_lib_peak& peak);
  int annotationState() const { return m_annotationState; }
  // Empty when there were no peak characters at all.
  const std::string& getChecksum() const { return m_checksum; }

 private:
  std::vector<kx_spectral_lib_peak> m_peaks;
  int m_annotationState = kNoAnnotations;
  std::string m_checksum;
};

}  // namespace tessolin
