// Mklink and its deferred entries through msi-host on real links.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/shared_msi_ca/shared_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

class LinkActions : public SharedActions {
 protected:
  // Both targets hold known text, so a test can prove that a link works by reading through it.
  void SetUp() override {
    writeFile(m_dir / "target.txt", "through the link\n");
    fs::create_directory(m_dir / "folder");
    writeFile(m_dir / "folder" / "inside.txt", "inside\n");
  }
  ProgramRun Link(const fs::path& link, const fs::path& target, bool failLater = false) {
    std::vector<std::string> arguments = {"MklinkPath=" + link.string(), "MklinkTargetPath=" + target.string(),
                                          "Mklink"};
    // An execute entry after the link that fails: the script is rolled back.
    if (failLater) arguments.insert(arguments.end() - 1, "WaitForProcessExit=incomplete");
    // The data was inserted before the action name, and the entry itself goes after it. The order
    // is then WaitForProcessExit=incomplete, Mklink, WaitForProcessExit, so the link entry has run
    // by the time the failure comes.
    if (failLater) arguments.push_back("WaitForProcessExit");
    return Run(arguments);
  }
};

TEST_F(LinkActions, SchedulesItsThreeEntriesWithLinkAndTarget) {
  const ProgramRun run = Link(m_dir / "link", m_dir / "target.txt");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The rollback, execute and commit entries all get the same "link|target" text.
  const std::string data = (m_dir / "link").string() + "|" + (m_dir / "target.txt").string();
  for (const char* entry : {"MklinkRollback", "MklinkExec", "MklinkCommit"})
    EXPECT_EQ(PropertyOf(run, entry), data) << entry;
  EXPECT_TRUE(Logged(run, "MklinklDeferred:  Creating link file:" + (m_dir / "link").string() +
                              " with target=" + (m_dir / "target.txt").string()))
      << run.output;
}

TEST_F(LinkActions, LinksToAFileAndToAFolderAsGiven) {
  // Characters a command interpreter would act on are only characters here.
  const fs::path fileLink = m_dir / "a & b link";
  ASSERT_EQ(Link(fileLink, m_dir / "target.txt").exitCode, 0);
  // read_symlink gives the stored target without resolving it, so this checks that the path was
  // written as given; the read after it checks that the link can be followed.
  EXPECT_EQ(fs::read_symlink(fileLink), m_dir / "target.txt");
  EXPECT_EQ(readFile(fileLink), "through the link\n");
  const fs::path folderLink = m_dir / "folder link";
  ASSERT_EQ(Link(folderLink, m_dir / "folder").exitCode, 0);
  EXPECT_EQ(readFile(folderLink / "inside.txt"), "inside\n");
}

TEST_F(LinkActions, AMissingTargetOrAnOccupiedPathIsLoggedNotFatal) {
  ProgramRun run = Link(m_dir / "link", m_dir / "missing");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Logged(run, "MklinklDeferred:  Unable to create link file:" + (m_dir / "link").string() +
                              " because target doesn't exist. target=" + (m_dir / "missing").string()))
      << run.output;
  // symlink_status does not follow the link. A plain exists would look at the missing target and
  // report false even if a dangling link had been made.
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "link")));

  writeFile(m_dir / "occupied", "mine\n");
  run = Link(m_dir / "occupied", m_dir / "target.txt");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The system's refusal to put a link over an existing file is passed on as text, and the file
  // keeps its contents.
  EXPECT_TRUE(Logged(run, "MklinklDeferred:  Output from calling mklink: File exists")) << run.output;
  EXPECT_EQ(readFile(m_dir / "occupied"), "mine\n");
}

TEST_F(LinkActions, RollbackRemovesTheLinkButNeverAFileAtItsPath) {
  ProgramRun run = Link(m_dir / "link", m_dir / "target.txt", true);
  EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
  EXPECT_TRUE(Logged(run, "Rolling back the installation.")) << run.output;
  // Asks about the link itself, because its target still exists either way.
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "link")));

  // The link cannot be made here, which is not fatal, so the script goes on to the failing entry
  // and is rolled back. The rollback then finds an ordinary file at the link's path and must leave
  // it alone.
  writeFile(m_dir / "planted", "mine\n");
  run = Link(m_dir / "planted", m_dir / "target.txt", true);
  EXPECT_TRUE(Logged(run, "Rolling back the installation.")) << run.output;
  EXPECT_EQ(readFile(m_dir / "planted"), "mine\n");
  EXPECT_FALSE(fs::is_symlink(m_dir / "planted"));
}

TEST_F(LinkActions, IncompleteDataFails) {
  // Sets the execute entry's data by hand, without the "|" and the target, and runs the entry
  // without Mklink. Malformed data fails the run, unlike a missing target, which is only logged.
  const ProgramRun run = Run({"MklinkExec=only one", "MklinkExec"});
  EXPECT_EQ(run.exitCode, 1603 & 0xFF);
  EXPECT_TRUE(Logged(run, "MklinklDeferred:  Missing or incomplete CA data  (0x80070057)")) << run.output;
}

}  // namespace
}  // namespace korvex::test
