/*
 * Parses a registry export and checks its lookups, sizes, order and refusals against the results
 * and error codes of the Windows registry calls. The fixture parses kFile afresh for each test. A
 * key is first opened in a 64-bit or 32-bit view, and the number that comes back is then passed to
 * getValue, enumKey or enumValue. The last test uses no file: it asks queryPerformanceData for a
 * block, first with too little room and then with enough.
 */
#include "platform/registry_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/win32_errors.h"

namespace korvex::platform {
namespace {

namespace win32 = korvex::platform::win32;

// A raw string, so the backslashes are the file's own and the parser has to undo \" and \\. The
// number in hex(n) is the registry type: 1 for a string, 4 for a dword. The last three values of
// the first key have bytes that do not suit their type, for SizeRules. The enumeration test relies
// on the order of keys and values here.
constexpr char kFile[] = R"(Windows Registry Editor Version 5.00
; the product's saved settings, both views
[HKEY_LOCAL_MACHINE\SOFTWARE\Tessolin\Korvex]
@="default"
"WebUrl"="http://localhost/korvex/"
"Quoted"="a \"b\" c\\d"
"Count"=dword:0000001f
"Home"=expand:"%ProgramFiles%\\Korvex"
"Names"=multi:"one","two"
"Odd"=hex(1):41,00,42
"NoNul"=hex(1):41,00
"Short"=hex(4):01,02

[HKLM\SOFTWARE\WOW6432Node\Tessolin\Korvex]
"WebUrl"="http://localhost:8080/korvex/"
)";

// The length of data depends on code: the value's bytes on success, the size needed (with contents
// of no meaning) on ERROR_MORE_DATA, and empty for any other code.
struct Read {
  unsigned code;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
};

class RegistryFileTest : public testing::Test {
 protected:
  RegistryFile m_file = RegistryFile::parse(kFile, "test.reg");

  Read read(std::u16string_view key, std::u16string_view name, std::uint32_t types = RRF_RT_ANY,
            RegistryView view = RegistryView::k64, std::uint32_t room = 256) const {
    const auto opened = m_file.openKey(key, view);
    // EXPECT, since ASSERT cannot be used in a function that returns a value; value_or(0) below
    // lets the call go on after a key that failed to open.
    EXPECT_TRUE(opened.has_value());
    Read result{0, 0, std::vector<std::uint8_t>(room)};
    // Goes in as the room available and comes back as the size used or needed.
    std::uint32_t size = room;
    result.code = m_file.getValue(opened.value_or(0), name, types, result.type, result.data.data(), size);
    result.data.resize(result.code == win32::ERROR_SUCCESS ? size : 0);
    if (result.code == win32::ERROR_MORE_DATA) result.data.resize(size);  // the size needed
    return result;
  }
};

// Low byte first, then a two-byte terminator: "one" becomes 6f 00 6e 00 65 00 00 00.
std::vector<std::uint8_t> utf16z(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

TEST_F(RegistryFileTest, ValuesKeepTheirTypesAndWindowsBytes) {
  const std::u16string key = u"SOFTWARE\\Tessolin\\Korvex";
  EXPECT_EQ(read(key, u"WebUrl").data, utf16z(u"http://localhost/korvex/"));
  // Value names ignore case; the empty name on the next line reads the value written as @.
  EXPECT_EQ(read(key, u"webURL").type, REG_SZ);
  EXPECT_EQ(read(key, u"").data, utf16z(u"default"));
  EXPECT_EQ(read(key, u"Quoted").data, utf16z(u"a \"b\" c\\d"));
  EXPECT_EQ(read(key, u"Count").data, (std::vector<std::uint8_t>{0x1f, 0, 0, 0}));
  EXPECT_EQ(read(key, u"Home").type, REG_EXPAND_SZ);
  // A multi-string holds each text with its own terminator and one more at the end: 8 + 8 + 2 = 18
  // bytes here.
  std::vector<std::uint8_t> names = utf16z(u"one");
  const auto two = utf16z(u"two");
  names.insert(names.end(), two.begin(), two.end());
  names.insert(names.end(), {0, 0});
  EXPECT_EQ(read(key, u"Names").data, names);
}

TEST_F(RegistryFileTest, SizeRules) {
  const std::u16string key = u"software\\TESSOLIN\\korvex";
  struct Case {
    const char16_t* name;
    std::uint32_t types;
    std::uint32_t room;
    unsigned code;
  } cases[] = {
      {u"Missing", RRF_RT_ANY, 256, win32::ERROR_FILE_NOT_FOUND},
      {u"Count", RRF_RT_REG_SZ, 256, win32::ERROR_INVALID_DATA},  // wrong type
      {u"Odd", RRF_RT_REG_SZ, 256, win32::ERROR_INVALID_DATA},    // odd length
      {u"NoNul", RRF_RT_REG_SZ, 256, win32::ERROR_INVALID_DATA},  // no terminator
      {u"Short", RRF_RT_REG_DWORD, 256, win32::ERROR_INVALID_DATA},
      {u"WebUrl", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, 256, win32::ERROR_SUCCESS},
      {u"WebUrl", RRF_RT_REG_SZ, 49, win32::ERROR_MORE_DATA},
      {u"WebUrl", RRF_RT_REG_SZ, 50, win32::ERROR_SUCCESS},  // 24 characters and NUL
  };
  for (const Case& c : cases) {
    const Read result = read(key, c.name, c.types, RegistryView::k64, c.room);
    EXPECT_EQ(result.code, c.code) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    if (c.code == win32::ERROR_MORE_DATA) {
      // (24 characters + 1 terminator) * 2 bytes = 50, so a room of 49 is one byte short and the
      // size needed is reported.
      EXPECT_EQ(result.data.size(), 50u);
    }
  }
  // Without a buffer the size is told.
  std::uint32_t type = 0, size = 0;
  // A null buffer with size 0 counts as success, not as ERROR_MORE_DATA.
  EXPECT_EQ(m_file.getValue(*m_file.openKey(key, RegistryView::k64), u"Count", RRF_RT_REG_DWORD, type, nullptr, size), 0u);
  EXPECT_EQ(size, 4u);
}

TEST_F(RegistryFileTest, TheThirtyTwoBitViewReadsTheWow64Node) {
  EXPECT_EQ(read(u"SOFTWARE\\Tessolin\\Korvex", u"WebUrl", RRF_RT_REG_SZ, RegistryView::k32).data,
            utf16z(u"http://localhost:8080/korvex/"));
  // Count stands only under the 64-bit key, so the 32-bit view must not fall back to it.
  EXPECT_EQ(read(u"SOFTWARE\\Tessolin\\Korvex", u"Count", RRF_RT_ANY, RegistryView::k32).code,
            win32::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(m_file.openKey(u"SOFTWARE\\Nobody", RegistryView::k64));
}

TEST_F(RegistryFileTest, EnumeratesSubkeysAndValuesInTheFilesOrder) {
  const std::size_t software = *m_file.openKey(u"SOFTWARE", RegistryView::k64);
  std::u16string name;
  // SOFTWARE has no section of its own in the file; it exists as the parent of the two that have
  // one, and its subkeys come in the order those appear.
  ASSERT_EQ(m_file.enumKey(software, 0, name), 0u);
  EXPECT_EQ(name, u"Tessolin");
  ASSERT_EQ(m_file.enumKey(software, 1, name), 0u);
  EXPECT_EQ(name, u"WOW6432Node");
  EXPECT_EQ(m_file.enumKey(software, 2, name), win32::ERROR_NO_MORE_ITEMS);
  const std::size_t korvex = *m_file.openKey(u"SOFTWARE\\Tessolin\\Korvex", RegistryView::k64);
  ASSERT_EQ(m_file.enumValue(korvex, 1, name), 0u);
  EXPECT_EQ(name, u"WebUrl");
  // The key has nine values, the default at 0 and "Short" at 8, so index 10 lies past the end.
  EXPECT_EQ(m_file.enumValue(korvex, 10, name), win32::ERROR_NO_MORE_ITEMS);
}

TEST(RegistryFile, RefusesWhatItCannotHoldNamingTheLine) {
  // In turn: a value before any key, a root other than the local machine, an unknown type word, an
  // unclosed quote, a dword of nine digits, and a name given twice in different case.
  for (const char* text : {"\"a\"=\"b\"\n", "[HKEY_CURRENT_USER\\X]\n", "[HKLM\\X]\n\"a\"=word:1\n",
                           "[HKLM\\X]\n\"a\"=\"b\n", "[HKLM\\X]\n\"a\"=dword:123456789\n",
                           "[HKLM\\X]\n\"a\"=\"1\"\n\"A\"=\"2\"\n"}) {
    EXPECT_THROW(RegistryFile::parse(text, "bad.reg"), std::runtime_error) << text;
  }
  try {
    RegistryFile::parse("[HKLM\\X]\n\n\"a\"=nothing\n", "bad.reg");
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("bad.reg:3: ", 0), 0u) << error.what();
  }
}

TEST(PerformanceData, TheProcessValueReportsItsSizeAndThenFits) {
  std::uint32_t size = 16;
  std::vector<std::uint8_t> small(size);
  ASSERT_EQ(queryPerformanceData(u"230", small.data(), size), win32::ERROR_MORE_DATA);
  ASSERT_GT(size, 88u);
  // Room to spare for processes started meanwhile.
  std::vector<std::uint8_t> block(size * 2);
  // The first call left the size needed in size, so it must be set to the new buffer's room before
  // the second.
  size = static_cast<std::uint32_t>(block.size());
  ASSERT_EQ(queryPerformanceData(u"230", block.data(), size), 0u);
  // The block starts with PERF in UTF-16, two bytes a letter, which puts P at 0 and F at 6.
  EXPECT_EQ(block[0], 'P');
  EXPECT_EQ(block[6], 'F');
  std::uint32_t other = 0;
  EXPECT_EQ(queryPerformanceData(u"238", nullptr, other), win32::ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace korvex::platform
