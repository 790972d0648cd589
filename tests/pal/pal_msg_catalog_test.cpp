/*
 * Checks how message texts are found by number, first in a catalog file chosen by language and
 * then among the system's error texts. The fixture writes small catalog files into a temporary
 * directory, and CatalogInDirectory overrides getDirectory to point the catalog there. Because the
 * language comes from the locale variables, these are cleared before a test sets its own.
 */
#include "pal/pal_msg_catalog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace KORVEX_PAL_NAMESPACE {
namespace {

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      // The value is copied before unsetenv runs, since the pointer from getenv may not outlive a
      // change to the environment.
      if (value) m_saved[i] = value;
      unsetenv(kNames[i]);
    }
  }
  ~LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) {
      // An empty optional means the variable was not set, which is restored as such and not as an
      // empty value.
      if (m_saved[i])
        setenv(kNames[i], m_saved[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  void set(const char* name, const char* value) { setenv(name, value, 1); }

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> m_saved[3];
};

class CatalogInDirectory : public MsgCatalog {
 public:
  CatalogInDirectory(std::string baseName, std::filesystem::path directory)
      : MsgCatalog(std::move(baseName)), m_directory(std::move(directory)) {}

 protected:
  std::string getDirectory() const override { return m_directory.string() + "/"; }

 private:
  std::filesystem::path m_directory;
};

// Numbers the system does not know give a fixed sentence with the number in lower-case
// hexadecimal.
TEST(MsgCatalog, WithoutBaseNameGivesTheSystemText) {
  MsgCatalog catalog{std::string()};
  EXPECT_FALSE(catalog.ensureLoaded());
  EXPECT_EQ(catalog.getMessage(ENOENT), asciiText(std::strerror(ENOENT)));
  EXPECT_EQ(catalog.getMessage(0x20000000u),
            asciiText("Message 0x20000000 not found in the catalog."));
  EXPECT_EQ(catalog.getMessage(0xFFFFFFFFu),
            asciiText("Message 0xffffffff not found in the catalog."));
}

class MsgCatalogFiles : public testing::Test {
 protected:
  void SetUp() override { m_environment.set("LC_ALL", "de_DE.UTF-8"); }
  void write(const std::string& name, const std::string& bytes) {
    korvex::test::writeFile(m_dir / name, bytes);
  }

  LocaleEnvironment m_environment;
  korvex::test::TempDir m_dir;
};

// The German locale would need msg0407.msg, which is absent, so msg0809.msg is used. Message
// numbers are hexadecimal with or without "0x", and trailing blanks and the carriage return are
// dropped from the text.
TEST_F(MsgCatalogFiles, FallsBackToTheBritishFileThenToTheSystem) {
  write("msg0809.msg", "# British texts\n1f4\tDisk full  \r\n\n0x1F5\tSecond\n");
  CatalogInDirectory catalog("msg", m_dir.path());
  EXPECT_TRUE(catalog.ensureLoaded());
  EXPECT_EQ(catalog.getMessage(0x1f4), asciiText("Disk full"));
  EXPECT_EQ(catalog.getMessage(0x1f5), asciiText("Second"));
  EXPECT_EQ(catalog.getMessage(ENOENT), asciiText(std::strerror(ENOENT)));
}

TEST_F(MsgCatalogFiles, PrefersTheUsersLanguage) {
  write("msg0809.msg", "10\tbritish\n");
  write("msg0407.msg", "10\tdeutsch \xC3\xA4\n");
  CatalogInDirectory catalog("msg", m_dir.path());
#if defined(KORVEX_PAL_WIDE)
  EXPECT_EQ(catalog.getMessage(0x10), u"deutsch \u00e4");
#else
  EXPECT_EQ(catalog.getMessage(0x10), "deutsch \xC3\xA4");
#endif
}

// One bad line rejects the whole file, including the valid line before it. The later getMessage
// call finds the corrected file without an explicit ensureLoaded, so a failed load is not
// remembered.
TEST_F(MsgCatalogFiles, AMalformedFileIsNotUsedAndLoadingIsRetried) {
  write("msg0407.msg", "10000\tfine\nnot a message line\n");
  CatalogInDirectory catalog("msg", m_dir.path());
  EXPECT_FALSE(catalog.ensureLoaded());
  EXPECT_EQ(catalog.getMessage(0x10000), asciiText("Message 0x10000 not found in the catalog."));
  write("msg0407.msg", "10000\tfine\n");
  EXPECT_EQ(catalog.getMessage(0x10000), asciiText("fine"));
}

struct LanguageCase {
  const char* lcAll;
  const char* lang;
  std::uint16_t id;
};

TEST(MsgCatalogLanguage, ComesFromTheLocaleVariables) {
  // The encoding and modifier after '.' or '@' do not matter. An empty LC_ALL counts as unset, so
  // LANG decides in the "es_ES" row. "C", an unknown language and no variables at all give 0x0409.
  const LanguageCase cases[] = {
      {"de_DE.UTF-8", nullptr, 0x0407},
      {"en_GB", nullptr, 0x0809},
      {"fr_CA.UTF-8@euro", nullptr, 0x0c0c},
      {"pt_BR", nullptr, 0x0416},
      {"C", nullptr, 0x0409},
      {nullptr, "ja_JP.UTF-8", 0x0411},
      {"", "es_ES", 0x0c0a},
      {nullptr, nullptr, 0x0409},
      {"xx_YY", nullptr, 0x0409},
  };
  for (const auto& c : cases) {
    LocaleEnvironment environment;
    if (c.lcAll) environment.set("LC_ALL", c.lcAll);
    if (c.lang) environment.set("LANG", c.lang);
    EXPECT_EQ(MsgCatalog::userLanguageId(), c.id)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace KORVEX_PAL_NAMESPACE
