// The registry the session serves from the file its fixture names.
#include <gtest/gtest.h>

#include "installer/msi_support/session_test_fixture.h"
#include "platform/registry_file.h"
#include "platform/win32_errors.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace msiu::test {
namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

class RegistrySession : public SessionTest {
 protected:
  // Writes a good and a broken registry file each time, but the session sees neither unless the
  // given [System] lines name it. The same key is stored in the 64-bit and the 32-bit place with
  // different WebUrl values, so the value read tells which view was used.
  void OpenWith(const std::string& system) {
    korvex::test::writeFile(m_dir / "registry.reg",
                            "[HKLM\\SOFTWARE\\Tessolin\\Korvex]\n\"WebUrl\"=\"http://localhost/korvex/\"\n"
                            "\"Port\"=dword:00000050\n"
                            "[HKLM\\SOFTWARE\\WOW6432Node\\Tessolin\\Korvex]\n\"WebUrl\"=\"http://host32/korvex/\"\n");
    korvex::test::writeFile(m_dir / "broken.reg", "[HKLM\\X]\n\"a\"=nothing\n");
    Open("[System]\n" + system);
  }
  // Reads a string value of at most 256 bytes. On failure the text is empty, and the reason is
  // lost unless the caller passes code.
  std::u16string Text(session::HKEY key, std::u16string_view name, unsigned* code = nullptr) {
    std::uint8_t data[256];
    std::uint32_t type = 0, size = sizeof data;
    const unsigned result = session::regGetValue(key, name, korvex::platform::RRF_RT_REG_SZ, type, data, size);
    if (code) *code = result;
    std::u16string text;
    // Joins byte pairs, low byte first, and leaves out the terminator: for "ab" the size is 6, so
    // i = 0 and 2 pass the test and i = 4 does not.
    for (std::uint32_t i = 0; result == 0 && i + 3 < size; i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    return text;
  }
  session::HKEY OpenKey(std::u16string_view path, unsigned access) {
    session::HKEY key = 0;
    EXPECT_EQ(session::regOpenKey(session::HKEY_LOCAL_MACHINE, path, access, key), 0u);
    return key;
  }
  korvex::test::TempDir m_dir;
};

TEST_F(RegistrySession, ViewsFollowTheFlagElseTheProcesssOwn) {
  OpenWith("Registry=" + (m_dir / "registry.reg").string() + "\nView=32\n");
  const std::u16string key = u"SOFTWARE\\Tessolin\\Korvex";
  // View=32 makes the 32-bit view the default, so no flag leads to the WOW6432Node key and
  // KEY_WOW64_64KEY to the plain one.
  EXPECT_EQ(Text(OpenKey(key, 0), u"WebUrl"), u"http://host32/korvex/");
  EXPECT_EQ(Text(OpenKey(key, session::KEY_WOW64_64KEY), u"WebUrl"), u"http://localhost/korvex/");
  unsigned code = 0;
  Text(OpenKey(key, session::KEY_WOW64_64KEY), u"Port", &code);
  // Port is a dword while Text asks for strings only, so the type mismatch is reported instead of
  // a converted value.
  EXPECT_EQ(code, win32::ERROR_INVALID_DATA);
  // A key below an open one, and enumeration through the handle.
  session::HKEY tessolin = OpenKey(u"SOFTWARE\\Tessolin", session::KEY_WOW64_64KEY);
  session::HKEY korvex = 0;
  ASSERT_EQ(session::regOpenKey(tessolin, u"korvex", 0, korvex), 0u);
  std::u16string name;
  // Index 1 exists only in the 64-bit key, as the 32-bit one has a single value. Finding Port
  // therefore shows that the child key opened with no flag stayed in its parent's view. It was
  // also found as "korvex", in another case than in the file.
  ASSERT_EQ(session::regEnumValue(korvex, 1, name), 0u);
  EXPECT_EQ(name, u"Port");
  EXPECT_EQ(session::regCloseKey(korvex), 0u);
  EXPECT_EQ(session::regEnumValue(korvex, 0, name), win32::ERROR_INVALID_HANDLE);
  session::HKEY missing = 0;
  EXPECT_EQ(session::regOpenKey(session::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nobody", 0, missing),
            win32::ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistrySession, NoFileHasNoKeysAndABrokenOneIsNamed) {
  OpenWith("");
  session::HKEY key = 0;
  // With no Registry line the registry is empty, and even SOFTWARE is not found.
  EXPECT_EQ(session::regOpenKey(session::HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, key), win32::ERROR_FILE_NOT_FOUND);
  OpenWith("Registry=" + (m_dir / "broken.reg").string() + "\n");
  EXPECT_EQ(session::regOpenKey(session::HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, key), win32::ERROR_INVALID_DATA);
  ASSERT_FALSE(m_log.empty());
  // The entry without a valid value is on the second line of the file, and the log must point
  // there.
  EXPECT_NE(m_log.back().find("broken.reg:2: "), std::string::npos) << m_log.back();
}

}  // namespace
}  // namespace msiu::test
