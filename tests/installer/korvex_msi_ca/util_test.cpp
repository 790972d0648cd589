/*
 * Checks the helpers that custom actions share: the virtual directory name check, directory ids,
 * the web address, the logging of parser errors and the search for the data directory. The first
 * two tests call their functions directly, while the others go through Run, because properties and
 * the log belong to a session. Results leave the action body through captured variables and are
 * compared as UTF-8. Tests that check the log after more than one call clear m_log in between, so
 * that a line from an earlier call cannot satisfy a later check.
 */
#include "installer/korvex_msi_ca/util.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/session_test_fixture.h"
#include "kxparser/common/kx_errs.h"
#include "pal/pal_exception.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace msiu::test {
namespace {

namespace fs = std::filesystem;
using korvex::test::readFile;
using korvex::test::TempDir;
using korvex::test::writeFile;

TEST(CheckVDirName, RefusesAnEmptyNameAndTheListedCharacters) {
  const std::string refused =
      "The Korvex virtual directory name cannot contain spaces or any of the following:  "
      "<>#%\"{}|\\^[]`;=?/";
  const struct {
    const char16_t* name;
    std::string error;
  } cases[] = {
      {u"", "The Korvex virtual directory name must be specified."},
      {u"kor vex", refused},
      {u"korvex/cgi", refused},
      {u"korvex?", refused},
      {u"100%", refused},
      {u"Korvex_2-test", ""},
  };
  for (const auto& c : cases) {
    // Starts empty for each name, so an accepted name compares equal to the empty error in its
    // row.
    std::string error;
    try {
      korvexca::CheckVDirName(c.name);
    } catch (const MSIError& e) {
      error = Utf8(e.GetText());
      EXPECT_EQ(e.GetHResult(), korvex::platform::win32::E_INVALIDARG);
    }
    EXPECT_EQ(error, c.error) << Utf8(c.name);
  }
}

// The id is the prefix for the kind, two underscores and the name. A character that is not allowed
// in an id is written as its hex code between dots, so the space in "NCBI nr" becomes ".20.".
// Kinds 0, 2 and 3 are shown here, and 4 is past the end and raises the assertion as an exception.
TEST(SeqDirectoryIds, JoinThePrefixOfTheKindAndTheEscapedName) {
  EXPECT_EQ(korvexca::GetSeqDirectoryId(2, u"SwissProt"), u"SeqDBIncomingDir__SwissProt");
  EXPECT_EQ(korvexca::GetSeqDirectoryId(0, u"NCBI nr"), u"SeqDBDir__NCBI.20.nr");
  EXPECT_EQ(korvexca::GetSeqDirectoryIdPrefix(3), u"SeqDBOldDir");
  try {
    korvexca::GetSeqDirectoryIdPrefix(4);
    ADD_FAILURE() << "kind 4 accepted";
  } catch (const WIDE_CHAR_PAL::AssertFailure& failure) {
    EXPECT_EQ(Utf8(failure.getText()), "Assert Failure: Unexpected directory id prefix type");
  }
}

class SharedFunctions : public SessionTest {
 protected:
  // Sets the property and reads it back within one action. The path is fixed to "korvex", so only
  // host, port and scheme vary.
  std::string WebUrl(std::u16string_view host, std::uint16_t port, bool secure) {
    std::u16string url;
    EXPECT_EQ(Run(u"SetUrl",
                  [&] {
                    korvexca::SetWebURLProperty(host, port, u"korvex", secure);
                    url = GetProperty(u"KORVEX_WEB_URL", false);
                  }),
              kActionSucceeded);
    return Utf8(url);
  }
};

TEST_F(SharedFunctions, WebAddressLeavesOutTheSchemesDefaultPort) {
  EXPECT_EQ(WebUrl(u"host", 8080, false), "http://host:8080/korvex");
  EXPECT_EQ(WebUrl(u"host", 80, false), "http://host/korvex");
  EXPECT_EQ(WebUrl(u"host", 443, true), "https://host/korvex");
  EXPECT_EQ(WebUrl(u"host", 80, true), "https://host:80/korvex");
  EXPECT_EQ(WebUrl(u"host", 0, true), "https://host/korvex");
  EXPECT_EQ(WebUrl(u"fe80::1", 8443, true), "https://[fe80::1]:8443/korvex");
}

TEST_F(SharedFunctions, ParserMessagesAreLoggedInOrderWithTheirRepeats) {
  tessolin::kx_errs errors(3, true);
  // Starts at -1 so that the 0 expected below can only come from the call.
  int count = -1;
  Run(u"LogErrors", [&] { count = korvexca::LogParserErrors(errors); });
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(m_log.empty());

  // A run of one number keeps its first entry and folds the rest into the
  // second.
  for (int i = 0; i < 3; ++i) errors.addMessage(6147);
  errors.addMessage(6146);
  m_log.clear();
  Run(u"LogErrors", [&] { count = korvexca::LogParserErrors(errors); });
  // Four messages were added but three entries remain: the first 6147, a second 6147 that stands
  // for two repeats, and 6146.
  EXPECT_EQ(count, 3);
  ASSERT_EQ(m_log.size(), 3u);
  EXPECT_EQ(m_log[0], "LogErrors:  kxparser [1:6147] -- Failed to determine the hostname");
  EXPECT_EQ(m_log[1], "LogErrors:  kxparser [1:6147] -- Failed to determine the hostname "
                      "(Error repeated 2 times)");
  EXPECT_TRUE(m_log[2].starts_with("LogErrors:  kxparser [1:6146] -- ")) << m_log[2];
  // Logging leaves the list as it was. A null list counts as no errors, and the cast selects the
  // overload that takes a pointer.
  EXPECT_EQ(errors.count(), 3);
  EXPECT_EQ(korvexca::LogParserErrors(static_cast<const tessolin::kx_errs*>(nullptr)), 0);
}

// The data directory and its link target for configuration files and
// directories laid out under a web root.
class DataDirectory : public SessionTest {
 protected:
  void SetUp() override {
    Open(std::string("[Properties]\nKORVEX_WEB_ROOT_DIR=") + m_root.path().string() + "/\n");
  }
  struct Paths {
    std::string directory, target;
  };
  // Without withConfig the file is not written, but its path is still passed on. The assignment to
  // paths comes after the call, so if the call throws, both strings stay empty.
  Paths Find(const std::string& configText = "", bool withConfig = true) {
    const fs::path config = m_root / "korvex.dat";
    if (withConfig) writeFile(config, configText);
    Paths paths;
    Run(u"FindData", [&] {
      std::u16string directory, target;
      korvexca::GetDataDirectoryPaths(Utf16(config.string()), directory, target);
      paths = {Utf8(directory), Utf8(target)};
    });
    return paths;
  }
  bool Logged(const std::string& text) const {
    for (const auto& line : m_log)
      if (line == "FindData:  In GetDataDirectoryPaths(), " + text) return true;
    return false;
  }
  // Starts from the korvex.dat in the source tree so that the rest of the file stays realistic,
  // and swaps only the one value. If that default were changed in the file, find would return npos
  // and replace would throw std::out_of_range.
  static std::string WithRelPath(const std::string& value) {
    std::string text = readFile(korvex::test::sourceTreePath("config/korvex.dat"));
    const std::string key = "InterFileRelPath ../data";
    return text.replace(text.find(key), key.size(), "InterFileRelPath " + value);
  }
  TempDir m_root;
};

// A leading "../" is taken off and the rest is put under the web root, so "../results/" gives root
// + "results/". A backslash form is not recognised as such a prefix and is appended whole. The
// closing slash is added when missing and not doubled when present.
TEST_F(DataDirectory, FollowsTheConfigurationFileUnderTheWebRoot) {
  const std::string root = m_root.path().string() + "/";
  const struct {
    const char* name;
    bool withConfig;
    std::string config;
    std::string directory;
  } cases[] = {
      {"no file", false, "", root + "data/"},
      {"forward slashes", true, WithRelPath("../data"), root + "data/"},
      {"backslash kept whole", true, WithRelPath("..\\data"), root + "..\\data/"},
      {"other directory", true, WithRelPath("../results/"), root + "results/"},
  };
  for (const auto& c : cases) {
    // Removes the file of the previous case; removing a file that is not there is no error.
    fs::remove(m_root / "korvex.dat");
    m_log.clear();
    const Paths paths = Find(c.config, c.withConfig);
    EXPECT_EQ(paths.directory, c.directory) << c.name;
    EXPECT_EQ(paths.target, "") << c.name;
    EXPECT_TRUE(Logged("directory: " + c.directory + " does not exist")) << c.name;
  }
}

TEST_F(DataDirectory, AFileReadWithAnErrorIsLoggedAndFallsBack) {
  // A directory where the file should be is an error of the reader.
  fs::create_directory(m_root / "korvex.dat");
  // Passes false so that Find does not try to write a file over the directory just made.
  EXPECT_EQ(Find("", false).directory, m_root.path().string() + "/data/");
  bool parserLine = false;
  for (const auto& line : m_log) parserLine |= line.starts_with("FindData:  kxparser [1:");
  EXPECT_TRUE(parserLine);
  EXPECT_TRUE(Logged("using configuration file: " + (m_root / "korvex.dat").string()));
}

TEST_F(DataDirectory, AnOrdinaryDirectoryHasNoTargetAndALinkItsResolvedOne) {
  fs::create_directory(m_root / "data");
  Paths paths = Find(WithRelPath("../data"));
  EXPECT_EQ(paths.target, "");
  // 0x10 is the directory attribute; the link below adds the reparse point attribute 0x400 and so
  // gives 0x410.
  EXPECT_TRUE(Logged("data directory attribs are: 0x10"));

  TempDir elsewhere;
  fs::create_directory(elsewhere / "store");
  // The plain directory has to go first, since a link cannot be created under a name in use.
  fs::remove(m_root / "data");
  fs::create_directory_symlink(elsewhere / "store", m_root / "data");
  m_log.clear();
  paths = Find(WithRelPath("../data"));
  // The temporary directory may itself lie behind a link, so the expected target is resolved the
  // same way as the reported one.
  const std::string target = fs::canonical(elsewhere / "store").string() + "/";
  EXPECT_EQ(paths.target, target);
  EXPECT_TRUE(Logged("data directory attribs are: 0x410"));
  EXPECT_TRUE(Logged("data directory appears to be a directory symlink"));
  EXPECT_TRUE(Logged("Found SymLink: " + paths.directory + " => " + target + "."));
}

TEST_F(DataDirectory, OnlyAMissingWebRootThrows) {
  // Replaces the session from SetUp with one that lacks the web root. The missing property throws
  // inside the body, so Find returns empty paths.
  Open("[Properties]\nOTHER=1\n");
  EXPECT_EQ(Find("", false).directory, "");
  EXPECT_EQ(LastActionLine(), "FindData:  Property \"KORVEX_WEB_ROOT_DIR\" does not exist  (0x80070057)");
}

}  // namespace
}  // namespace msiu::test
