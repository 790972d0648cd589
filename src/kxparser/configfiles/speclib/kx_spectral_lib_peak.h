// One peak line of a spectral library entry: m/z, intensity and the optional
// annotation that names the fragment ion. NIST MSP annotations also carry the
// mass deviation of the assignment after a "/" ("y3/0.02"); an isotope peak
// ("y3i/1.02") is counted from the isotope, so its deviation drops by 1.
#pragma once

#include <string>

namespace tessolin {

class kx_errs;

// Layouts of spectral library files; the codes are stored in index files.
namespace kx_spectral_lib_format {
inline constexpr int kUnknown = 0;
inline constexpr int kNistMsp = 1;
inline constexpr int kSpectraSt = 2;
// MGF whose first line is "BEGIN IONS": entries carry no peptide fields.
inline constexpr int kMgf = 3;
// MGF whose header starts with "SEARCH=MIS": entries name their peptide.
inline constexpr int kMgfWithSearch = 4;
}  // namespace kx_spectral_lib_format

class kx_spectral_lib_peak {
 public:
  static constexpr double kNoDeviation = -999.0;
  // Kinds of getAnnotation.
  static constexpr int kNistAnnotation = 1;
  static constexpr int kSpectraStAnnotation = 2;

  // Splits the line into m/z, intensity and annotation. Without both m/z and
  // intensity the peak is invalid and message 0x1D01 goes into errors.
  bool parse(const std::string& line, int format, kx_errs& errors);
  // Stores the annotation and, for NIST MSP, derives the deviation and the
  // several-fields flag from it.
  void setAnnotation(const std::string& text, int format);
  // The annotation as the named kind gives it; empty when this peak's format
  // has no such annotation.
  std::string getAnnotation(int kind) const;
  // Annotated with a definite ion: not empty and no "?".
  bool isAnnotated() const;

  bool isValid() const { return m_valid; }
  double mz() const { return m_mz; }
  double intensity() const { return m_intensity; }
  const std::string& mzText() const { return m_mzText; }
  const std::string& intensityText() const { return m_intensityText; }
  double deviation() const { return m_deviation; }
  bool hasSeveralFields() const { return m_severalFields; }

 private:
  bool m_valid = false;
  double m_mz = 0.0;
  double m_intensity = 0.0;
  std::string m_mzText;
  std::string m_intensityText;
  std::string m_annotation;
  int m_format = kx_spectral_lib_format::kUnknown;
  double m_deviation = kNoDeviation;
  bool m_severalFields = false;
};

}  // namespace tessolin
