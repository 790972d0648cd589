/*
 * Builds an entry's peak list in one pass that trims each line, feeds the checksum, parses the
 * peak and advances the annotation state. The object passes itself to the parser as the error
 * list, so messages about rejected lines collect here.
 */
#include "kxparser/configfiles/speclib/kx_spectral_lib_peaks.h"

#include <cstdint>
#include <utility>

#include "kxparser/common/kx_md5.h"

namespace tessolin {
namespace {

constexpr const char* kWhiteSpace = " \t\r\n\v\f";

}  // namespace

kx_spectral_lib_peaks::kx_spectral_lib_peaks(const std::vector<std::string>& lines, int format) {
  std::string checksumText;
  for (const std::string& raw : lines) {
    const std::size_t first = raw.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) continue;
    const std::string line = raw.substr(first, raw.find_last_not_of(kWhiteSpace) - first + 1);
    // Runs before parsing, so lines that fail to parse still count in the checksum.
    for (const char c : line)
      if (c != ' ' && c != '\t' && c != '"') checksumText += c;
    kx_spectral_lib_peak peak;
    if (peak.parse(line, format, *this)) {
      // Has to precede the move, which may empty the peak's strings.
      noteAnnotation(peak);
      m_peaks.push_back(std::move(peak));
    }
  }
  if (!checksumText.empty())
    m_checksum = kx_md5::digestText(checksumText.data(),
                                    static_cast<std::uint32_t>(checksumText.size()), true);
}

// The state only rises: "?" followed by "y3/0.02" goes from 1 to 2, and a later "?" leaves it at
// 2.
void kx_spectral_lib_peaks::noteAnnotation(const kx_spectral_lib_peak& peak) {
  if (m_annotationState == kNoAnnotations) {
    if (!peak.getAnnotation(kx_spectral_lib_peak::kNistAnnotation).empty())
      m_annotationState = peak.isAnnotated() ? kDefiniteAnnotations : kOnlyUncertainAnnotations;
  } else if (m_annotationState == kOnlyUncertainAnnotations && peak.isAnnotated()) {
    m_annotationState = kDefiniteAnnotations;
  }
}

}  // namespace tessolin
