#include "kxparser/configfiles/speclib/kx_spectral_lib_peaks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessolin {
namespace {

namespace fmt = kx_spectral_lib_format;

TEST(KxSpectralLibPeakTest, SplitsLineAndReadsNistDeviation) {
  struct Case {
    std::string line;
    int format;
    bool valid;
    double mz;
    double deviation;
    bool severalFields;
  };
  const std::vector<Case> cases = {
      {"301.3\t955\t\"y3/0.11 2/2 8.8\"", fmt::kNistMsp, true, 301.3, 0.11, true},
      {"391.2 253 \"y3i/1.02\"", fmt::kNistMsp, true, 391.2, 0.02, false},
      {"391.2 253 \"y3/1.02\"", fmt::kNistMsp, true, 391.2, 1.02, false},
      {"175.2 139 \"?\"", fmt::kNistMsp, true, 175.2, kx_spectral_lib_peak::kNoDeviation, false},
      {"175.2 139 y3/0.5", fmt::kSpectraSt, true, 175.2, kx_spectral_lib_peak::kNoDeviation, false},
      {"175.2", fmt::kNistMsp, false, 175.2, kx_spectral_lib_peak::kNoDeviation, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    kx_errs errors;
    kx_spectral_lib_peak peak;
    EXPECT_EQ(peak.parse(c.line, c.format, errors), c.valid);
    EXPECT_DOUBLE_EQ(peak.mz(), c.mz);
    EXPECT_NEAR(peak.deviation(), c.deviation, 1e-9);
    EXPECT_EQ(peak.hasSeveralFields(), c.severalFields);
    EXPECT_EQ(errors.lastNumber(), c.valid ? 0 : 0x1D01);
  }
}

TEST(KxSpectralLibPeakTest, AnnotationKindsFollowFormat) {
  kx_spectral_lib_peak peak;
  peak.setAnnotation("y3/0.1", fmt::kSpectraSt);
  EXPECT_EQ(peak.getAnnotation(kx_spectral_lib_peak::kNistAnnotation), "\"y3/0.1\"");
  EXPECT_EQ(peak.getAnnotation(kx_spectral_lib_peak::kSpectraStAnnotation), "y3/0.1");
  peak.setAnnotation("\"y3/0.1\"", fmt::kNistMsp);
  EXPECT_EQ(peak.getAnnotation(kx_spectral_lib_peak::kNistAnnotation), "\"y3/0.1\"");
  EXPECT_EQ(peak.getAnnotation(kx_spectral_lib_peak::kSpectraStAnnotation), "");
  EXPECT_TRUE(peak.isAnnotated());
  peak.setAnnotation("\"?i\"", fmt::kNistMsp);
  EXPECT_FALSE(peak.isAnnotated());
  peak.setAnnotation("", fmt::kSpectraSt);
  EXPECT_EQ(peak.getAnnotation(kx_spectral_lib_peak::kNistAnnotation), "");
}

TEST(KxSpectralLibPeaksTest, ChecksumIgnoresBlanksTabsAndQuotes) {
  const kx_spectral_lib_peaks a({"100.1 20 \"b2/0.1\"", "200.2 30"}, fmt::kNistMsp);
  const kx_spectral_lib_peaks b({"  100.1\t20\tb2/0.1  ", "", "200.2\t\t30"}, fmt::kNistMsp);
  const kx_spectral_lib_peaks c({"100.1 20 \"b2/0.1\"", "200.3 30"}, fmt::kNistMsp);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(a.getChecksum().size(), 26u);
  EXPECT_EQ(a.getChecksum(), b.getChecksum());
  EXPECT_NE(a.getChecksum(), c.getChecksum());
  EXPECT_EQ(kx_spectral_lib_peaks({}, fmt::kNistMsp).getChecksum(), "");
}

TEST(KxSpectralLibPeaksTest, InvalidLinesAreReportedAndLeftOut) {
  const kx_spectral_lib_peaks peaks({"100.1", "200.2 30"}, fmt::kNistMsp);
  EXPECT_EQ(peaks.size(), 1u);
  EXPECT_EQ(peaks.lastNumber(), 0x1D01);
}

TEST(KxSpectralLibPeaksTest, AnnotationStateRisesWithDefiniteAnnotations) {
  struct Case {
    std::vector<std::string> lines;
    int state;
  };
  const std::vector<Case> cases = {
      {{"100 1", "200 2"}, kx_spectral_lib_peaks::kNoAnnotations},
      {{"100 1 \"?\"", "200 2"}, kx_spectral_lib_peaks::kOnlyUncertainAnnotations},
      {{"100 1 \"?\"", "200 2 \"y2/0.1\""}, kx_spectral_lib_peaks::kDefiniteAnnotations},
      {{"100 1 \"y1/0.1\"", "200 2 \"?\""}, kx_spectral_lib_peaks::kDefiniteAnnotations},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kx_spectral_lib_peaks(c.lines, fmt::kNistMsp).annotationState(), c.state);
}

}  // namespace
}  // namespace tessolin
