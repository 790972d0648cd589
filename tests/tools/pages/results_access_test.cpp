/*
 * Checks which results file a request may open and whose searches a viewer may see. The fixture
 * lays out a temporary installation, and resolveResultsFile takes its cgi/ and data/ folders with
 * the requested text, returning either the real path or a refusal.
 */
#include "pages/results_access.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::pages {
namespace {

namespace fs = std::filesystem;

// An installation's cgi/ and data/ with one results file, and files and
// links a request might try to reach instead.
class ResultsAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(cgi());
    fs::create_directories(data() / "20260101");
    test::writeFile(data() / "20260101" / "F000001.dat", "results");
    test::writeFile(data() / "korvex.control", "control");
    // Both files outside data/ end in .dat, so their place, not their name, must be what refuses
    // them.
    test::writeFile(m_dir.path() / "outside.dat", "secret");
    test::writeFile(m_dir.path() / "config.dat", "secret");
    // This link's own path lies inside data/ but its target does not, so a check of the path's
    // text alone would serve it.
    fs::create_symlink(m_dir.path() / "outside.dat", data() / "link_out.dat");
    fs::create_symlink(data() / "20260101" / "F000001.dat", data() / "link_in.dat");
    fs::create_directories(data() / "folder.dat");
  }
  fs::path cgi() const { return m_dir.path() / "cgi"; }
  fs::path data() const { return m_dir.path() / "data"; }

  test::TempDir m_dir;
};

TEST_F(ResultsAccess, ServesOnlyResultsFilesInsideTheDataDirectory) {
  // Requests are relative to cgi/, hence the leading "../data". Dots and links are fine as long as
  // the file they end at lies in data/.
  const struct {
    std::string requested;
    bool served;
  } cases[] = {
      {"../data/20260101/F000001.dat", true},
      {"../data/./20260101/../20260101/F000001.dat", true},
      {"../data/link_in.dat", true},
      {"", false},
      {"../outside.dat", false},
      {"../data/../outside.dat", false},
      {"../data/20260101/../../config.dat", false},
      {(m_dir.path() / "data/20260101/F000001.dat").string(), false},  // absolute
      {"../data/link_out.dat", false},
      {"../data/korvex.control", false},
      {"../data/folder.dat", false},
      {"../data/missing.dat", false},
      {"..\\data\\20260101\\F000001.dat", false},
      {std::string("../data/20260101/F000001.dat\0.x", 31), false},
  };
  for (const auto& c : cases) {
    const ResolvedFile resolved = resolveResultsFile(cgi(), data(), c.requested);
    EXPECT_EQ(resolved.ok(), c.served) << c.requested << ": " << resolved.refusal;
    if (c.served) {
      // Each served spelling must yield the one canonical path, with the link and the dot segments
      // resolved.
      EXPECT_EQ(resolved.path, fs::canonical(data() / "20260101/F000001.dat")) << c.requested;
    }
  }
}

TEST(Viewer, SeesOwnSearchesOrAllAsAdministratorOrWithoutSecurity) {
  // The first field turns security on; while it is off, user 12 sees even the searches of user 99.
  const Viewer open{false, 12};
  const Viewer user{true, 12};
  const Viewer administrator{true, Viewer::kAdministratorUserId};
  EXPECT_TRUE(open.maySee(99));
  EXPECT_TRUE(user.maySee(12));
  EXPECT_FALSE(user.maySee(13));
  // A search with user number 0 belongs to nobody else either: with security on, an ordinary user
  // is refused it.
  EXPECT_FALSE(user.maySee(0));
  EXPECT_TRUE(administrator.maySee(13));
  EXPECT_TRUE(administrator.seesEverything());
  EXPECT_FALSE(user.seesEverything());
}

}  // namespace
}  // namespace korvex::pages
