/*
 * Checks the texts and fields of the exception classes in both the narrow and the wide build. A
 * table of factories creates each exception through a base pointer, and one parameterized test
 * compares its text with the expected one. The preprocessor branches swap in the cases that suit
 * the build, since error numbers and their texts differ between them. The remaining tests cover
 * errno translation, copying a caught exception and the defaults of a conversion error.
 */
#include "pal/pal_exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace KORVEX_PAL_NAMESPACE {
namespace {

struct TextCase {
  const char* name;
  // Returning a pointer to the base lets one table hold different exception classes without
  // slicing them.
  std::function<std::unique_ptr<Exception>()> make;
  const char* text;
};

class ExceptionText : public testing::TestWithParam<TextCase> {};

TEST_P(ExceptionText, IsBuiltFromCodeAndOffset) {
  EXPECT_EQ(GetParam().make()->getText(), asciiText(GetParam().text));
}

// Constructor arguments end with source line and file, and neither appears in the text. An offset
// of 0 is still printed, whereas a line of 0 in IniFileError drops the "(line N)" suffix. Codes
// without a text fall back to their number; in the wide build 0x2345 is shown in HRESULT form,
// 0x80070000 combined with the code, giving 0x80072345.
const TextCase kTextCases[] = {
    {"AssertMessage",
     [] { return std::make_unique<AssertFailure>(KORVEX_PAL_TEXT("x > 0"), 1, "f"); },
     "Assert Failure: x > 0"},
    {"CvtInvalid", [] { return std::make_unique<StrCvtError>(1, 1, "f"); },
     "Conversion error: Invalid input"},
    {"CvtTrailing", [] { return std::make_unique<StrCvtError>(2, 1, "f"); },
     "Conversion error: Unused trailing input data"},
    {"CvtUnknownCode", [] { return std::make_unique<StrCvtError>(7, 1, "f"); },
     "Conversion error: Unknown error 7"},
    {"CvtNegativeCode", [] { return std::make_unique<StrCvtError>(-1, 1, "f"); },
     "Conversion error: Unknown error -1"},
    {"CodeCvtInvalid", [] { return std::make_unique<StrCodeCvtError>(2, 5, 1, "f"); },
     "Code conversion error: Character sequence invalid or has no mapping (offset 5)"},
    {"CodeCvtPartial", [] { return std::make_unique<StrCodeCvtError>(1, 0, 1, "f"); },
     "Code conversion error: Input buffer exhausted (offset 0)"},
#if !defined(KORVEX_PAL_WIDE)
    {"DecodeIllegal", [] { return std::make_unique<StrDecodeError>(3, 0, 1, "f"); },
     "Decoding error: Illegal character (offset 0)"},
    {"DecodeUnescaped", [] { return std::make_unique<StrDecodeError>(6, 9, 1, "f"); },
     "Decoding error: Unescaped special character (offset 9)"},
#else
    {"IniWithoutLine", [] { return std::make_unique<IniFileError>(3, 0, 1, "f"); },
     "Not a valid INI file format"},
    {"IniWithLine", [] { return std::make_unique<IniFileError>(3, 12, 1, "f"); },
     "Not a valid INI file format (line 12)"},
    {"IniUnknownCode", [] { return std::make_unique<IniFileError>(9, 0, 1, "f"); },
     "Unknown error 9"},
#endif
#if !defined(KORVEX_PAL_WIDE)
    {"SystemTextHasNoLineBreak", [] { return std::make_unique<WindowsError>(ENOENT, 1, "f"); },
     "No such file or directory"},
    {"NoSystemText", [] { return std::make_unique<WindowsError>(0x20000000u, 1, "f"); },
     "Message 0x20000000 not found in the catalog."},
#else
    // The wide build carries Win32 codes and shows the platform layer's texts.
    {"Win32Text", [] { return std::make_unique<WindowsError>(5, 1, "f"); }, "Access is denied."},
    {"NoWin32Text", [] { return std::make_unique<WindowsError>(0x2345u, 1, "f"); },
     "Unknown error 0x80072345"},
#endif
};

INSTANTIATE_TEST_SUITE_P(All, ExceptionText, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsError, CodeOfAnErrnoValueSuitsTheBuild) {
#if defined(KORVEX_PAL_WIDE)
  EXPECT_EQ(windowsErrorCode(ENOENT), 2u);
  // This is the telling case: ENOENT is usually 2 already, but EACCES is commonly 13 and must be
  // translated to give 5.
  EXPECT_EQ(windowsErrorCode(EACCES), 5u);
#else
  EXPECT_EQ(windowsErrorCode(ENOENT), static_cast<std::uint32_t>(ENOENT));
#endif
}

TEST(Exception, ACaughtCopyKeepsEveryField) {
  try {
    throw StrCodeCvtError(2, 17, 42, "string.cpp");
  } catch (const StrErrorBase& caught) {
    // The cast back to the thrown type makes the copy complete; copying through the StrErrorBase
    // reference would slice off the derived part. A wrong dynamic type would throw std::bad_cast
    // and fail the test.
    const StrCodeCvtError copy = dynamic_cast<const StrCodeCvtError&>(caught);
    EXPECT_EQ(copy.getText(), caught.getText());
    EXPECT_EQ(copy.code(), 2);
    EXPECT_EQ(copy.offset(), 17u);
    EXPECT_TRUE(copy.hasOffset());
    EXPECT_EQ(copy.sourceLine(), 42);
    EXPECT_EQ(copy.sourceFile(), "string.cpp");
  }
}

TEST(Exception, ConversionErrorHasNoOffsetAndNullFileIsEmpty) {
  const StrCvtError error(1, 7, nullptr);
  // hasOffset separates an error without a position from one at offset 0.
  EXPECT_FALSE(error.hasOffset());
  // A null file name must read back as an empty string, with the line number kept.
  EXPECT_EQ(error.sourceFile(), "");
  EXPECT_EQ(error.sourceLine(), 7);
}

}  // namespace
}  // namespace KORVEX_PAL_NAMESPACE
