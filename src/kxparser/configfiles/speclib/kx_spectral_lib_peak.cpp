/*
 * Splits one peak line into m/z, intensity and annotation, and reads the mass deviation out of
 * NIST MSP annotations. Parsing hands the annotation and the format to setAnnotation, which stores
 * both; the later annotation queries answer from that stored pair.
 */
#include "kxparser/configfiles/speclib/kx_spectral_lib_peak.h"

#include <algorithm>
#include <cstdlib>

#include "kxparser/common/kx_errs.h"

namespace tessolin {
namespace {

constexpr int kMsgUnexpectedPeakLine = 0x1D01;
constexpr const char* kFieldBlanks = " \t";
// An annotation that says the peak is not assigned.
constexpr const char* kUnassigned = "\"?\"";

}  // namespace

bool kx_spectral_lib_peak::parse(const std::string& line, int format, kx_errs& errors) {
  // Clamping npos to the line length keeps every substr below in range, so "147.11" alone gives an
  // empty intensity instead of an exception. A leading blank would leave the m/z empty, so the
  // line must arrive trimmed on the left.
  const std::size_t mzEnd = std::min(line.find_first_of(kFieldBlanks), line.size());
  m_mzText = line.substr(0, mzEnd);
  std::size_t pos = std::min(line.find_first_not_of(kFieldBlanks, mzEnd), line.size());
  const std::size_t intensityEnd = std::min(line.find_first_of(kFieldBlanks, pos), line.size());
  m_intensityText = line.substr(pos, intensityEnd - pos);
  pos = std::min(line.find_first_not_of(kFieldBlanks, intensityEnd), line.size());
  std::string annotation = line.substr(pos);
  annotation.erase(std::min(annotation.find_last_not_of(kFieldBlanks) + 1, annotation.size()));

  m_mz = std::strtod(m_mzText.c_str(), nullptr);
  m_intensity = std::strtod(m_intensityText.c_str(), nullptr);
  setAnnotation(annotation, format);
  m_valid = !m_mzText.empty() && !m_intensityText.empty();
  if (!m_valid) errors.addMessage(kMsgUnexpectedPeakLine, "text", line.c_str());
  return m_valid;
}

void kx_spectral_lib_peak::setAnnotation(const std::string& text, int format) {
  m_annotation = text;
  m_format = format;
  // Reset before the early return, so that a reused peak keeps no deviation from its previous
  // annotation.
  m_deviation = kNoDeviation;
  m_severalFields = false;
  if (format != kx_spectral_lib_format::kNistMsp || text.empty() || text == kUnassigned) return;

  // Only the first field of the annotation names the ion and its deviation.
  const std::size_t firstBlank = text.find_first_of(kFieldBlanks);
  // Searching back from the first blank keeps slashes of later fields out: in "y3/0.02 2/3" the
  // slash at position 2 is found, not the one at 9.
  const std::size_t slash =
      firstBlank == std::string::npos
          ? text.rfind('/')
          : (firstBlank == 0 ? std::string::npos : text.rfind('/', firstBlank - 1));
  if (slash != std::string::npos) {
    const std::size_t end = std::min(text.find_first_of(kFieldBlanks, slash + 1), text.size());
    if (end > slash + 1) {
      m_deviation = std::strtod(text.substr(slash + 1, end - slash - 1).c_str(), nullptr);
      // "y3i/1.02" becomes 0.02, while "y3i/0.02" stays as it is.
      if (text.find('i') < slash && m_deviation >= 1.0) m_deviation -= 1.0;
    }
  }
  m_severalFields = text.find(' ') != std::string::npos;
}

std::string kx_spectral_lib_peak::getAnnotation(int kind) const {
  // The MGF formats match neither branch and give empty text for both kinds.
  if (kind == kNistAnnotation) {
    if (m_format == kx_spectral_lib_format::kNistMsp) return m_annotation;
    // An empty annotation stays empty: quotes alone would read as one.
    if (m_format == kx_spectral_lib_format::kSpectraSt && !m_annotation.empty())
      return "\"" + m_annotation + "\"";
  } else if (kind == kSpectraStAnnotation && m_format == kx_spectral_lib_format::kSpectraSt) {
    return m_annotation;
  }
  return {};
}

bool kx_spectral_lib_peak::isAnnotated() const {
  return !m_annotation.empty() && m_annotation.find('?') == std::string::npos;
}

}  // namespace tessolin
