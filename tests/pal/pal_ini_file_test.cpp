/*
 * Checks how an INI table is parsed, changed and written, by going between byte strings and tables
 * in both directions. readIni and writtenIni wrap string streams imbued with a UTF-8 conversion,
 * so the expected texts are exact bytes, while sections, keys and values are compared as UTF-16.
 * Failures go through caughtIniError, which hands the thrown error back for its code, line number
 * or text to be compared. Parameterised suites cover single lines, malformed lines and stored
 * values, and two small stream buffers make a read or a write fail at a chosen point.
 */
#include "pal/pal_ini_file.h"

#if defined(KORVEX_PAL_WIDE)

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {
namespace {

std::locale utf8Locale() { return withUtf8Conversion(std::locale::classic()); }

IniFile readIni(const std::string& bytes) {
  std::istringstream input(bytes);
  input.imbue(utf8Locale());
  return IniFile(input);
}

std::string writtenIni(const IniFile& table) {
  std::ostringstream output;
  output.imbue(utf8Locale());
  table.Write(output);
  return output.str();
}

// Returns the error by value so that the caller can compare several of its properties after the
// catch. If the action throws nothing, the test is marked as failed and an error built from zeros
// is returned, so that the caller's comparisons still run. An exception of another type passes
// through.
template <typename Action>
IniFileError caughtIniError(const Action& action) {
  try {
    action();
  } catch (const IniFileError& error) {
    return error;
  }
  ADD_FAILURE() << "no IniFileError";
  return IniFileError(0, 0, KORVEX_PAL_HERE);
}

TEST(IniFileOrder, KeysAndSectionsAreWrittenByLowerCasedNameWithPrefixesFirst) {
  IniFile table(utf8Locale());
  for (const char16_t* key :
       {u"SiteName", u"SiteBindingCount", u"SiteBinding[1]@Port", u"SiteBinding[10]@Port",
        u"SiteBinding[0]@Protocol", u"SiteBinding[0]@Address"})
    table.SetValue(u"MACHINE/WEBROOT/APPHOST/Default Web Site", key, u"v");
  table.SetValue(u"MACHINE/WEBROOT/APPHOST", u"Sites", u"");
  // Names compare by lower-cased character, not by number: "SiteBinding[10]" precedes
  // "SiteBinding[1]" because '0' (0x30) is below ']' (0x5D). '[' (0x5B) also sorts before the 'c'
  // (0x63) of "sitebindingcount", whereas upper-casing would reverse that, since 'C' is 0x43. One
  // blank line separates sections and none follows the last.
  EXPECT_EQ(writtenIni(table),
            "[MACHINE/WEBROOT/APPHOST]\n"
            "Sites=\n"
            "\n"
            "[MACHINE/WEBROOT/APPHOST/Default Web Site]\n"
            "SiteBinding[0]@Address=v\n"
            "SiteBinding[0]@Protocol=v\n"
            "SiteBinding[10]@Port=v\n"
            "SiteBinding[1]@Port=v\n"
            "SiteBindingCount=v\n"
            "SiteName=v\n");
}

// The second header reopens the first section instead of starting another. The later value wins,
// but the spelling of the first occurrence is what gets written.
TEST(IniFileOrder, NamesDifferingInCaseAreOneEntryNamedAsFirstStored) {
  const IniFile table = readIni("[Site]\nKey=1\n[SITE]\nKEY=2\n");
  EXPECT_EQ(writtenIni(table), "[Site]\nKey=2\n");
  EXPECT_EQ(table.GetValue(u"site", u"key", u"none"), u"2");
}

TEST(IniFileWrite, AnEmptyTableWritesNothing) { EXPECT_EQ(writtenIni(IniFile(utf8Locale())), ""); }

struct IniLineCase {
  const char* name;
  std::string text;
  std::u16string section, key, value;
};

class IniFileParse : public testing::TestWithParam<IniLineCase> {};

TEST_P(IniFileParse, StoresTheLine) {
  const IniFile table = readIni(GetParam().text);
  // The default text differs from every stored value in the cases, so a missing key cannot be
  // confused with a key whose value is empty.
  EXPECT_EQ(table.GetValue(GetParam().section, GetParam().key, u"<absent>"), GetParam().value);
}

// A line is cut at its first '=', so "a=b=c" gives the value "b=c". A header runs to the bracket
// that ends the line, so "[a]b]" names the section "a]b", and blanks inside the brackets are kept.
// "[x]" comes before "[]" to show that an empty header really switches to the section with the
// empty name, the same one that receives keys placed before any header.
const IniLineCase kIniLineCases[] = {
    {"BlanksTrimmed", "[s]\n \t key \t=  value x \n", u"s", u"key", u"value x"},
    {"EmptyValue", "[s]\na=\n", u"s", u"a", u""},
    {"EmptyKey", "[s]\n=b\n", u"s", u"", u"b"},
    {"ValueHoldsEquals", "[s]\na=b=c\n", u"s", u"a", u"b=c"},
    {"CommentCharactersInsideALine", "[s]\na=b;c#d\n", u"s", u"a", u"b;c#d"},
    {"EmptySectionHeader", "[x]\n[]\na=1\n", u"", u"a", u"1"},
    {"SectionHoldsBracket", "[a]b]\nk=1\n", u"a]b", u"k", u"1"},
    {"SectionNameUntrimmed", "[ a ]\nk=1\n", u" a ", u"k", u"1"},
    {"KeysBeforeAnyHeader", "k=1\n[s]\n", u"", u"k", u"1"},
    {"CommentsAndBlankLinesSkipped", "; c\n# c\n\n   \n[s]\nk=1\n", u"s", u"k", u"1"},
    {"CrBeforeLfDropped", "[s]\r\nk=1\r\n", u"s", u"k", u"1"},
    {"LastLineWithoutLf", "[s]\nk=1", u"s", u"k", u"1"},
    {"Utf8Text", "[s]\nk=Caf\xC3\xA9 \xF0\x9F\x98\x80\n", u"s", u"k", u"Caf\u00E9 \U0001F600"},
    {"AbsentKey", "[s]\nk=1\n", u"s", u"other", u"<absent>"},
    {"AbsentSection", "[s]\nk=1\n", u"t", u"k", u"<absent>"},
};

INSTANTIATE_TEST_SUITE_P(All, IniFileParse, testing::ValuesIn(kIniLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct IniLineErrorCase {
  const char* name;
  std::string text;
  std::u16string message;
};

class IniFileParseError : public testing::TestWithParam<IniLineErrorCase> {};

TEST_P(IniFileParseError, NamesTheLine) {
  const IniFileError error = caughtIniError([&] { readIni(GetParam().text); });
  EXPECT_EQ(error.getText(), GetParam().message);
}

const IniLineErrorCase kIniLineErrorCases[] = {
    {"TextAfterHeader", "[a] x\n", u"Not a valid INI file format (line 1)"},
    {"UnclosedHeader", "k=1\n[a\n", u"Not a valid INI file format (line 2)"},
    {"NoEquals", "[a]\n\nkey\n", u"Not a valid INI file format (line 3)"},
    {"AfterComment", "; comment\nbad line\n", u"Not a valid INI file format (line 2)"},
};

INSTANTIATE_TEST_SUITE_P(All, IniFileParseError, testing::ValuesIn(kIniLineErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives its text, then fails as a disk read would.
class IniFailingReadBuffer : public std::streambuf {
 public:
  // The whole text is the get area, so underflow is reached only after the last character has been
  // consumed. The pointers refer to m_text, which must therefore not be changed afterwards.
  explicit IniFailingReadBuffer(std::string text) : m_text(std::move(text)) {
    setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
  }

 protected:
  // The input functions of std::istream catch this exception and set badbit, so the reader has to
  // tell a failed stream from a finished one. Returning end of file here would look like a normal
  // last line without a line feed.
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string m_text;
};

TEST(IniFileRead, AStreamThatFailsGivesTheNumberOfTheUnreadLine) {
  IniFailingReadBuffer buffer("[s]\nk=1\nk2=");
  std::istream input(&buffer);
  input.imbue(utf8Locale());
  const IniFileError error = caughtIniError([&] { IniFile table(input); });
  EXPECT_EQ(error.code(), 1);
  EXPECT_EQ(error.lineNumber(), 3u);
}

// Parsing replaces the contents and does not merge: the section stored beforehand is gone from the
// output.
TEST(IniFileRead, ParseEmptiesTheTableFirst) {
  IniFile table(utf8Locale());
  table.SetValue(u"old", u"k", u"1");
  std::istringstream input("[new]\nk=2\n");
  input.imbue(utf8Locale());
  table.Parse(input);
  EXPECT_EQ(writtenIni(table), "[new]\nk=2\n");
}

struct IniSetValueCase {
  const char* name;
  std::u16string section, key, value;
  int code;  // 0: stored
};

class IniFileSetValue : public testing::TestWithParam<IniSetValueCase> {};

TEST_P(IniFileSetValue, RefusesWhatCouldNotBeReadBack) {
  IniFile table(utf8Locale());
  const IniSetValueCase& c = GetParam();
  if (c.code == 0) {
    table.SetValue(c.section, c.key, c.value);
    EXPECT_EQ(table.GetValue(c.section, c.key, u"<absent>"), c.value);
    return;
  }
  const IniFileError error = caughtIniError([&] { table.SetValue(c.section, c.key, c.value); });
  EXPECT_EQ(error.code(), c.code);
  // No stream is involved when a value is set, so the error carries line number 0.
  EXPECT_EQ(error.lineNumber(), 0u);
  // The refused call must leave nothing behind, not even an empty section.
  EXPECT_EQ(writtenIni(table), "");
}

// Code 4 refuses the section, 5 the key and 6 the value. Each refused text would be read back
// differently: outer blanks are trimmed, a key starting with '#' or ';' becomes a comment, and
// "x\nSiteName=other" would turn into a second entry. An empty key is refused here although the
// parser accepts a line such as "=b".
const IniSetValueCase kIniSetValueCases[] = {
    {"KeyLeadingBlank", u"s", u" k", u"v", 5},
    {"KeyTrailingBlank", u"s", u"k ", u"v", 5},
    {"KeyHoldsEquals", u"s", u"a=b", u"v", 5},
    {"KeyHash", u"s", u"#k", u"v", 5},
    {"KeyBracket", u"s", u"[k", u"v", 5},
    {"KeySemicolon", u"s", u";k", u"v", 5},
    {"KeyEmpty", u"s", u"", u"v", 5},
    {"KeyLineFeed", u"s", u"a\nb", u"v", 5},
    {"ValueTrailingBlank", u"s", u"k", u"v ", 6},
    {"ValueLeadingBlank", u"s", u"k", u" v", 6},
    {"ValueLineFeed", u"s", u"k", u"x\nSiteName=other", 6},
    {"ValueCarriageReturn", u"s", u"k", u"x\ry", 6},
    {"SectionLineFeed", u"a\nb", u"k", u"v", 4},
    {"SectionCarriageReturn", u"a\rb", u"k", u"v", 4},
    {"ValueSpecialCharacters", u"s", u"k", u"a=b;c#d", 0},
    {"EmptySectionAndValue", u"", u"k", u"", 0},
    {"SectionWithBrackets", u"a]b[", u"k", u"v", 0},
};

INSTANTIATE_TEST_SUITE_P(All, IniFileSetValue, testing::ValuesIn(kIniSetValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Accepts a number of bytes, then fails as a full disk would.
class IniFailingWriteBuffer : public std::streambuf {
 public:
  explicit IniFailingWriteBuffer(std::size_t capacity) : m_capacity(capacity) {}

 protected:
  // No put area is ever set, so every character arrives here and the count is exact. not_eof keeps
  // an accepted character from being mistaken for the failure result.
  int_type overflow(int_type c) override {
    if (m_written == m_capacity) return traits_type::eof();
    ++m_written;
    return traits_type::not_eof(c);
  }

 private:
  std::size_t m_capacity;
  std::size_t m_written = 0;
};

TEST(IniFileWrite, AStreamThatFailsGivesTheNumberOfTheFailedLine) {
  IniFile table(utf8Locale());
  table.SetValue(u"a", u"k", u"1");
  table.SetValue(u"b", u"k", u"2");
  IniFailingWriteBuffer buffer(std::string("[a]\nk=1\n\n[").size());
  std::ostream output(&buffer);
  output.imbue(utf8Locale());
  const IniFileError error = caughtIniError([&] { table.Write(output); });
  EXPECT_EQ(error.getText(), u"Failed to write to stream (line 4)");
}

TEST(IniFileWrite, ATableWrittenAndReadBackIsEqual) {
  IniFile table(utf8Locale());
  table.SetValue(u"MACHINE/WEBROOT/APPHOST", u"Sites", u"Caf\u00E9 \u65E5\u672C\tSecond");
  table.SetValue(u"MACHINE/WEBROOT/APPHOST/Caf\u00E9 \u65E5\u672C", u"SiteName",
                 u"Caf\u00E9 \u65E5\u672C");
  table.SetValue(u"", u"k", u"a=b;c");
  table.SetValue(u"x", u"Empty", u"");
  const std::string bytes = writtenIni(table);
  EXPECT_EQ(bytes.find("\xEF\xBB\xBF"), std::string::npos);  // no byte-order mark
  EXPECT_NE(bytes.find("SiteName=Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n"), std::string::npos);
  EXPECT_EQ(bytes.back(), '\n');
  // The last line ends in one line feed, without the blank line that stands between sections.
  EXPECT_NE(bytes.substr(bytes.size() - 2), "\n\n");
  const IniFile back = readIni(bytes);
  // Tables are compared through their written bytes, which works because the output order depends
  // on the names and not on the order of insertion.
  EXPECT_EQ(writtenIni(back), bytes);
  EXPECT_EQ(back.GetValue(u"machine/webroot/apphost", u"SITES", u""),
            u"Caf\u00E9 \u65E5\u672C\tSecond");
}

}  // namespace
}  // namespace KORVEX_PAL_NAMESPACE

#endif
