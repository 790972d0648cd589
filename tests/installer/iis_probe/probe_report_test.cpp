/*
 * Throws each kind of exception at the reporter and checks the HRESULT it returns and the text it
 * shows, then checks where a quiet report goes and how text is narrowed to single bytes. Errors go
 * to a string stream, so no process is started.
 */
#include "installer/iis_probe/probe_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>

#include "installer/iis_probe/probe_log.h"
#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"
#include "support/temp_dir.h"

namespace iis_probe {
namespace {

struct CaughtCase {
  const char* name;
  std::function<void()> raise;
  std::uint32_t result;
  std::string shown;
};

class ShowCurrentException : public testing::TestWithParam<CaughtCase> {};

TEST_P(ShowCurrentException, GivesTheHresultAndShowsTheText) {
  ProbeLog log;
  const bool quiet = false;
  std::ostringstream errors;
  ProbeReporter reporter(log, quiet, errors);
  msiu::HRESULT result = 0;
  // The reporter is called inside the handler because it works on the exception being handled. If
  // raise() threw nothing, result would stay 0 and match no row.
  try {
    GetParam().raise();
  } catch (...) {
    result = reporter.ShowCurrentException();
  }
  EXPECT_EQ(static_cast<std::uint32_t>(result), GetParam().result);
  EXPECT_EQ(errors.str(), "IIS Probe: " + GetParam().shown + "\n");
}

// A Windows error code is placed in the low bits of 0x80070000, so 5 gives 0x80070005, while an
// IniFileError of 6 gives the general 0x80004005. A description in a ComError replaces the
// system's text, and a standard exception's what() is not shown.
const CaughtCase kCaughtCases[] = {
    {"MSIError", [] { throw msiu::MSIError(0x80070003, u"Missing thing"); }, 0x80070003u,
     "Missing thing (0x80070003: The path does not exist or a part of it is not a folder.)"},
    {"WindowsError", [] { throw WIDE_CHAR_PAL::WindowsError(5, KORVEX_PAL_HERE); }, 0x80070005u,
     "Access is denied. (0x80070005)"},
    {"IniFileError", [] { throw WIDE_CHAR_PAL::IniFileError(6, 0, KORVEX_PAL_HERE); }, 0x80004005u,
     "Bad parameter value"},
    {"ComErrorWithDescription", [] { throw msiu::ComError(0x80070005, u"No rights"); }, 0x80070005u,
     "No rights (0x80070005)"},
    {"ComErrorWithoutDescription", [] { throw msiu::ComError(0x80040154); }, 0x80040154u,
     "No component of that class is installed here. (0x80040154)"},
    {"OutOfMemory", [] { throw std::bad_alloc(); }, 0x8007000Eu,
     "Memory ran out before the operation could finish. (0x8007000e)"},
    {"WideText", [] { throw std::u16string(u"Thrown text"); }, 0x80004005u, "Thrown text"},
    {"Other", [] { throw std::runtime_error("x"); }, 0x80004005u, "Unhandled exception"},
};

INSTANTIATE_TEST_SUITE_P(All, ShowCurrentException, testing::ValuesIn(kCaughtCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ShowErrorText returns the code it was given, here 7, whether or not anything is shown.
TEST(ProbeReporter, QuietReportsGoToTheLogOnlyWhenThereIsOne) {
  const korvex::test::TempDir dir;
  const bool quiet = true;
  ProbeLog log;
  std::ostringstream errors;
  EXPECT_EQ(ProbeReporter(log, quiet, errors).ShowErrorText(u"x", 7), 7);
  EXPECT_EQ(errors.str(), "IIS Probe: x\n");
  // Emptied so that the last check sees the second report alone.
  errors.str("");
  log.Open(WIDE_CHAR_PAL::fromUtf8((dir / "log.txt").string()));
  EXPECT_EQ(ProbeReporter(log, quiet, errors).ShowErrorText(u"y", 7), 7);
  EXPECT_EQ(errors.str(), "");
}

TEST(ToLatin1, KeepsTheFirst256CharactersAndMarksTheRest) {
  // U+00FF is the last character kept. U+1F600 takes two UTF-16 units but yields one "?", so with
  // U+0100 there are two.
  EXPECT_EQ(ToLatin1(u"a\u00E9\u00FF\u0100\U0001F600z"), "a\xE9\xFF??z");
}

}  // namespace
}  // namespace iis_probe
