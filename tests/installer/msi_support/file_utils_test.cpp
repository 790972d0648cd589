/*
 * Exercises copying, moving, path handling, temporary files and deferred edits on real files. File
 * operations run inside a session action, so a thrown error becomes a failed action with a log
 * line to compare, while the path functions are called directly. A deferred edit goes through its
 * entries in order: execute prepares the edit and tells whether to write, the test writes the new
 * content as a caller would, and commit or rollback finishes.
 */
#include "installer/msi_support/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "installer/msi_support/deferred_file_edit.h"
#include "installer/msi_support/session_test_fixture.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace msiu::test {
namespace {

namespace fs = std::filesystem;
using korvex::test::readFile;
using korvex::test::TempDir;
using korvex::test::writeFile;


class FileOperations : public SessionTest {
 protected:
  TempDir m_dir;
  // The error the body threw, as the frame logs it.
  std::string FailureOf(const std::function<void()>& body) {
    // Without this, the last action line could come from an earlier run in the same test.
    m_log.clear();
    EXPECT_EQ(Run(u"FileAction", body), kActionFailed);
    return LastActionLine();
  }
};

TEST_F(FileOperations, CopyOntoItselfIsLoggedWithCanonicalPathsAndIgnored) {
  fs::create_directory(m_dir / "a");
  writeFile(m_dir / "x.txt", "x");
  const std::string base = m_dir.path().string();
  // The first path becomes the second once a/.. is removed. The log shows both in their reduced
  // form, and the copy line comes before the test for equal paths, hence two lines in all.
  EXPECT_EQ(Run(u"FileAction", [&] { CopyFile(Utf16((m_dir / "a/../x.txt").string()), Utf16((m_dir / "x.txt").string()), false); }),
            kActionSucceeded);
  ASSERT_EQ(m_log.size(), 2u);
  EXPECT_EQ(m_log[0], "FileAction:  Copying file \"" + base + "/x.txt\" to \"" + base + "/x.txt\"");
  EXPECT_EQ(m_log[1], "FileAction:  Copy file ignored - source and destination are the same.");
  EXPECT_EQ(readFile(m_dir / "x.txt"), "x");
}

TEST_F(FileOperations, CaseMattersForTheSamePathTest) {
  writeFile(m_dir / "x.txt", "x");
  // X.TXT is a different file where names are case-sensitive, so a comparison that ignored case
  // would drop this copy without an error.
  EXPECT_EQ(Run(u"FileAction", [&] { CopyFile(Utf16((m_dir / "x.txt").string()), Utf16((m_dir / "X.TXT").string()), false); }),
            kActionSucceeded);
  EXPECT_EQ(readFile(m_dir / "X.TXT"), "x");
}

TEST_F(FileOperations, CopyWithoutOverwriteRefusesAnExistingTarget) {
  writeFile(m_dir / "a.txt", "new");
  writeFile(m_dir / "b.txt", "old");
  const std::string base = m_dir.path().string();
  // The code at the end is the Windows error 80 (0x50, file exists) in HRESULT form. The target
  // must keep its old content after the refusal.
  EXPECT_EQ(FailureOf([&] { CopyFile(Utf16((m_dir / "a.txt").string()), Utf16((m_dir / "b.txt").string()), false); }),
            "FileAction:  Failed to copy \"" + base + "/a.txt\" to \"" + base +
                "/b.txt\".  Reason: The file already exists.  (0x80070050)");
  EXPECT_EQ(readFile(m_dir / "b.txt"), "old");
  EXPECT_EQ(Run(u"FileAction", [&] { CopyFile(Utf16((m_dir / "a.txt").string()), Utf16((m_dir / "b.txt").string()), true); }),
            kActionSucceeded);
  EXPECT_EQ(readFile(m_dir / "b.txt"), "new");
}

TEST_F(FileOperations, MoveRefusesAnExistingTargetUnlessReplacing) {
  writeFile(m_dir / "a.txt", "new");
  writeFile(m_dir / "b.txt", "old");
  EXPECT_NE(FailureOf([&] { MoveFile(Utf16((m_dir / "a.txt").string()), Utf16((m_dir / "b.txt").string()), false); })
                .find("Failed to move"),
            std::string::npos);
  EXPECT_EQ(readFile(m_dir / "b.txt"), "old");
  EXPECT_EQ(Run(u"FileAction", [&] { MoveFile(Utf16((m_dir / "a.txt").string()), Utf16((m_dir / "b.txt").string()), true); }),
            kActionSucceeded);
  EXPECT_EQ(readFile(m_dir / "b.txt"), "new");
  // A move that replaces its target must still remove the source.
  EXPECT_FALSE(fs::exists(m_dir / "a.txt"));
}

TEST_F(FileOperations, MoveAcrossFileSystemsCopiesThenRemovesTheSource) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // /dev/shm is normally a memory file system of its own, so a plain rename to the temporary
  // folder cannot work and the move has to copy and delete. The process id keeps test runs at the
  // same time apart.
  const fs::path source = fs::path("/dev/shm") / ("korvex-move-" + std::to_string(::getpid()));
  writeFile(source, "moved");
  ::chmod(source.c_str(), 0640);
  EXPECT_EQ(Run(u"FileAction", [&] { MoveFile(Utf16((source).string()), Utf16((m_dir / "m.txt").string()), false); }),
            kActionSucceeded);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(readFile(m_dir / "m.txt"), "moved");
  // Read and write for the owner and read for the group is the 0640 set on the source, so the
  // copying route has to carry the mode over.
  EXPECT_EQ(fs::status(m_dir / "m.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

struct SplitCase {
  const char16_t* path;
  bool strip;
  const char16_t* directory;
  const char16_t* fileName;
  // The expected return value. In these cases it is true exactly when a directory is left after
  // any stripping, so //x gives false although it has separators.
  bool found;
};

TEST(SplitPath, SplitsAtTheLastSeparatorOfEitherKind) {
  // Without strip the separator stays at the end of the directory. With strip all trailing
  // separators go, so /opt//x gives /opt and //x gives an empty directory.
  const SplitCase cases[] = {
      {u"C:\\dir\\file.ext", false, u"C:\\dir\\", u"file.ext", true},
      {u"file.ext", false, u"", u"file.ext", false},
      {u"/opt/korvex/x.conf", false, u"/opt/korvex/", u"x.conf", true},
      {u"/opt//x", true, u"/opt", u"x", true},
      {u"//x", true, u"", u"x", false},
  };
  for (const SplitCase& c : cases) {
    // Starts with a wrong value to show that the directory is overwritten even when the path has
    // no separator.
    std::u16string directory = u"junk";
    std::u16string fileName;
    EXPECT_EQ(SplitPath(c.path, directory, fileName, c.strip), c.found) << Utf8(c.path);
    EXPECT_EQ(directory, c.directory) << Utf8(c.path);
    EXPECT_EQ(fileName, c.fileName) << Utf8(c.path);
  }
}

TEST(CanonicalizePath, RemovesDotPartsAndUsesForwardSlashes) {
  // The work is done on the text alone, so none of these paths has to exist. A part followed by ..
  // cancels out, a leading .. of a relative path stays because nothing precedes it, and one at the
  // root is dropped. Doubled slashes merge, while a trailing slash is kept.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"C:\\a\\..\\x.txt", u"C:/x.txt"}, {u"/t/a/../x.txt", u"/t/x.txt"},
      {u"/t/./b//c/", u"/t/b/c/"},        {u"../a/./b", u"../a/b"},
      {u"/../x", u"/x"},
  };
  for (const auto& [in, out] : cases) {
    std::u16string path = in;
    CanonicalizePath(path);
    EXPECT_EQ(path, out) << Utf8(in);
  }
}

TEST(PathTexts, SlashesAndBlanks) {
  EXPECT_EQ(ToBackslashes(u"a/b\\c"), u"a\\b\\c");
  EXPECT_EQ(ToForwardSlashes(u"a/b\\c"), u"a/b/c");
  // Only the space character is refused; the tab in the next line passes.
  EXPECT_THROW(CheckNoSpacesInPath(u"/opt/Program Files"), MSIError);
  EXPECT_NO_THROW(CheckNoSpacesInPath(u"/opt/Program\tFiles"));
}

TEST(TempFiles, ANewEmptyPrivateFileInTheTemporaryDirectory) {
  EXPECT_EQ(GetTempBaseDir(true), u"/var/tmp");
  // The call creates the file as well as naming it, so the name is already taken when the caller
  // gets it. Mode 0600 keeps other users out of a file in a shared folder, and removing it is left
  // to the caller.
  const std::string path = Utf8(GetTempFileName(false));
  EXPECT_EQ(fs::path(path).parent_path().string(), Utf8(GetTempBaseDir(false)));
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("tsl"));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  fs::remove(path);
}

// The three entries of a deferred edit of F, as a configuration action runs
// them: commit keeps the old F as F.bak, rollback restores it.
TEST_F(FileOperations, DeferredEditCommitsOrRollsBack) {
  const fs::path file = m_dir / "korvex.conf";
  for (const DeferredEntry ending : {DeferredEntry::Commit, DeferredEntry::Rollback}) {
    writeFile(file, "old\n");
    // The commit pass leaves a .bak behind, which would make the rollback pass fail its check that
    // none exists.
    fs::remove(m_dir / "korvex.conf.bak");
    EXPECT_EQ(Run(u"Edit", [&] {
                // The result of the execute entry tells the caller whether to write the new
                // content.
                if (RunFileEditEntry(DeferredEntry::Execute, Utf16((file).string()))) writeFile(file, "new\n");
                RunFileEditEntry(ending, Utf16((file).string()));
              }),
              kActionSucceeded);
    // Whichever way the edit ends, the working copy must be gone, or a later edit could find it.
    EXPECT_FALSE(fs::exists(m_dir / "korvex.conf.tmp"));
    if (ending == DeferredEntry::Commit) {
      EXPECT_EQ(readFile(file), "new\n");
      EXPECT_EQ(readFile(m_dir / "korvex.conf.bak"), "old\n");
    } else {
      EXPECT_EQ(readFile(file), "old\n");
      EXPECT_FALSE(fs::exists(m_dir / "korvex.conf.bak"));
    }
  }
  // Without a copy there is nothing to commit or roll back.
  EXPECT_EQ(Run(u"Edit", [&] { RunFileEditEntry(DeferredEntry::Rollback, Utf16((file).string())); }),
            kActionSucceeded);
  EXPECT_EQ(readFile(file), "old\n");
}

// A first installation writes the file anew: commit keeps it, rollback
// removes it, and neither leaves a marker behind.
TEST_F(FileOperations, ADeferredEditOfAFileThatMayBeMissingWritesItAnewOrRemovesIt) {
  const fs::path path = m_dir / "nodelist.txt";
  const std::u16string file = Utf16(path.string());
  // Without the third argument a missing file is an error already in the execute entry, so the
  // action fails.
  EXPECT_EQ(Run(u"Edit", [&] { RunFileEditEntry(DeferredEntry::Execute, file); }), kActionFailed);
  for (const DeferredEntry ending : {DeferredEntry::Commit, DeferredEntry::Rollback}) {
    fs::remove(path);
    bool write = false;
    EXPECT_EQ(Run(u"Edit", [&] {
                // The true accepts a missing file and is passed to the ending as well. With no old
                // content to restore, rollback has to delete what was written.
                write = RunFileEditEntry(DeferredEntry::Execute, file, true);
                if (write) writeFile(path, "new\n");
                RunFileEditEntry(ending, file, true);
              }),
              kActionSucceeded);
    EXPECT_TRUE(write);
    EXPECT_EQ(fs::exists(path), ending == DeferredEntry::Commit);
    // Commit leaves no .bak here, unlike an edit of an existing file, because there was no old
    // version to keep.
    for (const char* left : {"nodelist.txt.tmp", "nodelist.txt.new", "nodelist.txt.bak"})
      EXPECT_FALSE(fs::exists(m_dir / left)) << left;
  }
}

}  // namespace
}  // namespace msiu::test
