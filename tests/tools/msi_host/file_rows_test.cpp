// msi-host's carrying out of RemoveFile and MoveFile rows on a real folder:
// removals before moves, each row only when its component's state asks for
// it, wildcards in the names, and copies where a row does not move.
#include "msi_host/file_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;
namespace session = installer_session;

// Both tests share this tree and log. Each test gets a fresh folder, so it may change the tree
// before calling carryOut(), which reads the paths only when called.
class FileRows : public testing::Test {
 protected:
  void SetUp() override {
    // Each file's text is its own name, so a test can tell where a moved or copied file came from:
    // old/copied.txt must read "copy.txt".
    for (const char* name : {"a.stats", "b.stats", "keep.fasta", "copy.txt", "stay.fasta"})
      writeFile(m_dir / "current" / name, name);
    writeFile(m_dir / "old" / "previous.fasta", "previous");
  }
  // Runs even when an ASSERT ends the test early, so the session opened by carryOut() does not
  // stay open for the next test.
  void TearDown() override { session::closeSession(); }

  unsigned carryOut() {
    const std::string current = (m_dir / "current").string();
    const std::string old = (m_dir / "old").string();
    // A component's pair is its present state and the one asked for: 2 is absent, 3 installed
    // locally, -1 no action. Only Installing (2 to 3) is being installed, so r1, r2, m1 and m2
    // apply. r3 has install mode 2, removal on uninstall, and r4 and m3 belong to other
    // components. *.STATS must match a.stats despite its case, and the empty DestName in m1 keeps
    // the source's name.
    const std::string fixture =
        "[Properties]\nCUR=" + current + "/\nOLD=" + old + "/\n"
        "[Components]\nInstalling=2 3\t" + current + "/\nRemoving=3 2\t" + current + "/\n"
        "Unchanged=3 -1\t" + current + "/\n"
        "[Table:RemoveFile]\nFileKey*\tComponent_\tFileName\tDirProperty\tInstallMode\n"
        "r1\tInstalling\t*.STATS\tCUR\t1\n"
        "r2\tInstalling\t*\tOLD\t1\n"
        "r3\tInstalling\tstay.fasta\tCUR\t2\n"
        "r4\tRemoving\tstay.fasta\tCUR\t1\n"
        "[Table:MoveFile]\nFileKey*\tComponent_\tSourceName\tDestName\tSourceFolder\tDestFolder\tOptions\n"
        "m1\tInstalling\tkeep.*\t\tCUR\tOLD\t1\n"
        "m2\tInstalling\tcopy.txt\tcopied.txt\tCUR\tOLD\t0\n"
        "m3\tUnchanged\tstay.fasta\t\tCUR\tOLD\t1\n";
    // Both callbacks append to m_log, which the tests search and print on failure.
    const auto handle = session::openSession(session::parseFixture(fixture, "rows"),
                                             [this](const std::string& line) { m_log += line + "\n"; });
    return msi_host::carryOutFileRows(handle, [this](const std::string& line) { m_log += line + "\n"; });
  }

  TempDir m_dir;
  std::string m_log;
};

TEST_F(FileRows, RemovalsThenMovesForTheComponentsBeingInstalled) {
  ASSERT_EQ(carryOut(), 0u) << m_log;
  const fs::path current = m_dir / "current";
  const fs::path old = m_dir / "old";
  EXPECT_FALSE(fs::exists(current / "a.stats"));
  EXPECT_FALSE(fs::exists(current / "b.stats"));
  // r2 matches every name in the old folder, so if the moves ran first it would also delete the
  // newly arrived keep.fasta and copied.txt.
  EXPECT_FALSE(fs::exists(old / "previous.fasta")) << "the old folder is cleared before the moves";
  EXPECT_EQ(readFile(old / "keep.fasta"), "keep.fasta");
  EXPECT_FALSE(fs::exists(current / "keep.fasta"));
  // m2 has option 0, a copy, so the source must still be there; m1 has option 1 and its source
  // must be gone.
  EXPECT_EQ(readFile(old / "copied.txt"), "copy.txt");
  EXPECT_TRUE(fs::exists(current / "copy.txt"));
  // Removal on uninstall only, a component that is not being installed, and
  // one with no action: left alone.
  EXPECT_TRUE(fs::exists(current / "stay.fasta"));
  EXPECT_NE(m_log.find("Moving file: " + (current / "keep.fasta").string() + " to " +
                       (old / "keep.fasta").string() + ".\n"),
            std::string::npos)
      << m_log;
}

// With a plain file at the path of the old folder, old/keep.fasta cannot be created, so the move
// in m1 has to fail.
TEST_F(FileRows, AFileThatCannotMoveFailsTheRun) {
  fs::remove_all(m_dir / "old");
  writeFile(m_dir / "old", "a file where the folder should be");
  EXPECT_EQ(carryOut(), 1603u);
  EXPECT_NE(m_log.find(" failed: "), std::string::npos) << m_log;
  // A failed move must not lose the source file.
  EXPECT_TRUE(fs::exists(m_dir / "current" / "keep.fasta"));
}

}  // namespace
}  // namespace korvex::test
