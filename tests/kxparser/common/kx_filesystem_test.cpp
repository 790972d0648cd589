/*
 * Checks kx_filesystem and kx_findfiles on real files in a temporary directory that belongs to the
 * fixture. The functions report failure in different ways, and the tests fix which does what:
 * through a kx_errs list, through a text to which they append, or through a returned code with the
 * failing part named. Several tests build a state that must fail, then check both the report and
 * that the files were left alone. The last tests look for the main configuration file, with
 * waiting and with a changed working directory.
 */
#include "kxparser/common/kx_filesystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_findfiles.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;

constexpr int kStatFailed = 0x102;
constexpr int kConfigFileMissing = 0x601;

class FileSystem : public testing::Test {
 protected:
  // Builds the name as a string, the form in which it also appears in the expected messages.
  std::string path(const std::string& relative) const { return (m_dir / relative).string(); }
  void write(const std::string& relative, const std::string& bytes = "x") {
    korvex::test::writeFile(m_dir / relative, bytes);
  }

  korvex::test::TempDir m_dir;
  kx_errs m_errors;
};

TEST_F(FileSystem, PathTestsAndSizes) {
  write("a.txt", "12345");
  EXPECT_TRUE(kx_filesystem::exists(path("a.txt")));
  EXPECT_FALSE(kx_filesystem::isDirectory(path("a.txt")));
  EXPECT_TRUE(kx_filesystem::isDirectory(m_dir.path().string()));
  EXPECT_FALSE(kx_filesystem::exists(path("none")));
  // The list stays empty on success, so the two entries expected further down come from the
  // missing file alone.
  EXPECT_EQ(kx_filesystem::fileSize(path("a.txt"), &m_errors), 5);
  EXPECT_EQ(m_errors.count(), 0);

  EXPECT_EQ(kx_filesystem::fileSize(path("none"), &m_errors), 0);
  EXPECT_EQ(kx_filesystem::lastModified(path("none"), &m_errors), 0);
  // Both calls report the same number and still make two entries, since a list folds only from the
  // third repeat on.
  ASSERT_EQ(m_errors.count(), 2);
  EXPECT_EQ(m_errors.numberAt(1), kStatFailed);
  EXPECT_EQ(m_errors.textAt(1), "Failed to stat '" + path("none") + "'");
  // lastModified adds the system's explanation after the closing quote, while the text from
  // fileSize ends there. Only the fixed beginning is compared.
  EXPECT_EQ(m_errors.textAt(2).rfind("Failed to stat '" + path("none") + "'. ", 0), 0u);
}

// One look answers what the separate questions do.
TEST_F(FileSystem, StatusAgreesWithTheSeparateQuestions) {
  write("a.txt", "12345");
  fs::create_directory(m_dir / "sub");
  // The empty name is included because it must act like a missing file in both ways of asking.
  for (const std::string& name : {path("a.txt"), path("sub"), path("none"), std::string()}) {
    SCOPED_TRACE(name);
    const kx_filesystem::Status status = kx_filesystem::status(name);
    EXPECT_EQ(status.exists, kx_filesystem::exists(name));
    EXPECT_EQ(status.directory, kx_filesystem::isDirectory(name));
    // A null list is accepted and means that failures are not reported; the size of a missing file
    // is then just 0.
    EXPECT_EQ(status.size, kx_filesystem::fileSize(name, nullptr));
    EXPECT_EQ(status.modified, kx_filesystem::lastModified(name, nullptr));
  }
  EXPECT_EQ(kx_filesystem::status(path("a.txt")).size, 5);
}

TEST_F(FileSystem, LastModifiedIsInSecondsSince1970) {
  write("a.txt");
  // The clock of std::filesystem need not count from 1970. A missing conversion would be off by
  // far more than the 120 seconds allowed here for differences between clocks.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_NEAR(static_cast<double>(kx_filesystem::lastModified(path("a.txt"), &m_errors)),
              static_cast<double>(now), 120.0);
}

TEST(DirectoryOf, TakesTheTextBeforeTheLastSeparator) {
  // Both kinds of slash count as separators, and the last one of either kind decides. A name
  // without any gives an empty string, not a dot.
  EXPECT_EQ(kx_filesystem::directoryOf("a/b\\c.txt"), "a/b");
  EXPECT_EQ(kx_filesystem::directoryOf("c.txt"), "");
  EXPECT_EQ(kx_filesystem::directoryOf("a/"), "a");
}

TEST_F(FileSystem, CreateDirectoryTreeMakesEveryMissingParent) {
  fs::create_directory(m_dir / "x");
  // Filled beforehand to show that a successful call clears it.
  std::string failed = "stale";
  EXPECT_EQ(kx_filesystem::createDirectoryTree(path("x/y/z"), failed), 0);
  EXPECT_EQ(failed, "");
  EXPECT_TRUE(fs::is_directory(m_dir / "x/y/z"));
  EXPECT_EQ(kx_filesystem::createDirectoryTree(path("x/y/z"), failed), 0);
  // Beside one that exists: only the last part is new.
  EXPECT_EQ(kx_filesystem::createDirectoryTree(path("x/y/w"), failed), 0);
  EXPECT_TRUE(fs::is_directory(m_dir / "x/y/w"));
}

TEST_F(FileSystem, CreateDirectoryTreeNamesThePartThatFailed) {
  write("file");
  std::string failed;
  // The regular file stands where a directory is needed, so creating "file/sub" fails first. That
  // part is reported, not the full path that was asked for.
  EXPECT_EQ(kx_filesystem::createDirectoryTree(path("file/sub/deeper"), failed), ENOTDIR);
  EXPECT_EQ(failed, path("file/sub"));
  fs::create_directory(m_dir / "locked");
  fs::permissions(m_dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // The superuser may write in spite of the missing permission, and the call would then succeed,
  // so this part runs only where the right is really missing.
  if (::access(path("locked").c_str(), W_OK) != 0) {  // not when run with every right
    EXPECT_EQ(kx_filesystem::createDirectoryTree(path("locked/sub"), failed), EACCES);
    EXPECT_EQ(failed, path("locked/sub"));
  }
  fs::permissions(m_dir / "locked", fs::perms::owner_all);
}

TEST_F(FileSystem, MoveFileReplacesTheDestination) {
  write("from", "new");
  write("to", "old");
  std::string errorText;
  EXPECT_TRUE(kx_filesystem::moveFile(path("from"), path("to"), errorText));
  EXPECT_EQ(errorText, "");
  EXPECT_FALSE(fs::exists(m_dir / "from"));
  EXPECT_EQ(korvex::test::readFile(m_dir / "to"), "new");
}

TEST_F(FileSystem, AFailedMoveAppendsItsTextAndKeepsTheDestination) {
  write("to", "old");
  // The function appends to this text and does not reset it. A caller that reuses the string has
  // to clear it, as is done before the second move below.
  std::string errorText = "before";
  EXPECT_FALSE(kx_filesystem::moveFile(path("missing"), path("to"), errorText));
  EXPECT_EQ(errorText, "before (rename " + path("missing") + " to " + path("to") +
                           " failed, return value: -1, errno: " + std::to_string(ENOENT) + " [" +
                           std::strerror(ENOENT) + "])");
  EXPECT_EQ(korvex::test::readFile(m_dir / "to"), "old");

  write("from");
  errorText.clear();
  EXPECT_FALSE(kx_filesystem::moveFile(path("from"), path("nodir/to"), errorText));
  EXPECT_TRUE(errorText.ends_with("])")) << errorText;
}

TEST_F(FileSystem, MoveIntoDirectoryCreatesItFirst) {
  write("from", "data");
  std::string errorText;
  EXPECT_TRUE(
      kx_filesystem::moveIntoDirectory(path("d/e"), path("from"), path("d/e/to"), errorText));
  EXPECT_EQ(korvex::test::readFile(m_dir / "d/e/to"), "data");

  write("blocker");
  write("from2");
  // The directory cannot be created below a regular file. The move is then not tried, and the
  // source file stays where it was.
  EXPECT_FALSE(kx_filesystem::moveIntoDirectory(path("blocker/x"), path("from2"),
                                                path("blocker/x/to"), errorText));
  // errorText is still empty after the successful move, so the appended text begins with its own
  // blank.
  EXPECT_EQ(errorText.rfind(" (createDirectory " + path("blocker/x") + " failed", 0), 0u)
      << errorText;
  EXPECT_TRUE(fs::exists(m_dir / "from2"));
}

TEST_F(FileSystem, MoveAllFilesLeavesTheTaxonomyFilesInPlace) {
  for (const char* name : {"nodes.dmp", "names.dmp", "gi_taxid.bin", "speclist.txt"}) {
    write(std::string("from/") + name);
  }
  fs::create_directory(m_dir / "to");
  std::string errorText;
  EXPECT_TRUE(kx_filesystem::moveAllFiles(path("from"), path("to"), errorText,
                                          {"nodes.dmp", "speclist.txt"}));
  EXPECT_EQ(errorText, "");
  std::set<std::string> left, moved;
  for (const auto& entry : fs::directory_iterator(m_dir / "from")) {
    left.insert(entry.path().filename().string());
  }
  for (const auto& entry : fs::directory_iterator(m_dir / "to")) {
    moved.insert(entry.path().filename().string());
  }
  // The names given in the last argument are matched exactly and stay behind; the others are
  // moved.
  EXPECT_EQ(left, (std::set<std::string>{"nodes.dmp", "speclist.txt"}));
  EXPECT_EQ(moved, (std::set<std::string>{"names.dmp", "gi_taxid.bin"}));

  // A source directory that does not exist counts as nothing to move and gives true, so a mistyped
  // path goes unnoticed here.
  EXPECT_TRUE(kx_filesystem::moveAllFiles(path("nowhere"), path("to"), errorText));
}

TEST_F(FileSystem, MoveAllFilesGoesOnAfterAFailureAndListsIt) {
  write("from/a");
  write("from/b");
  std::string errorText;
  EXPECT_FALSE(kx_filesystem::moveAllFiles(path("from"), path("missing"), errorText));
  // One line of text per file: two line feeds show that the second file was tried after the first
  // had failed.
  EXPECT_EQ(std::count(errorText.begin(), errorText.end(), '\n'), 2);
}

TEST_F(FileSystem, FindFilesMatchesWildcardsAndReturnsDotEntries) {
  write("a.dat");
  write("b.dat");
  write("c.txt");
  kx_findfiles finder;
  finder.open(m_dir.path().string(), "*.dat");
  std::set<std::string> names;
  std::string name;
  while (finder.next(name)) names.insert(name);
  finder.close();
  EXPECT_EQ(names, (std::set<std::string>{"a.dat", "b.dat"}));

  // The same finder can be opened again after close. The pattern "*" also returns the entries for
  // the directory itself and its parent, which a caller that walks a tree must skip.
  finder.open(m_dir.path().string(), "*");
  names.clear();
  while (finder.next(name)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.dat", "b.dat", "c.txt"}));

  // The question mark takes "c" and the star takes "x". Matching respects case.
  EXPECT_TRUE(kx_findfiles::matches("?.t*t", "c.txt"));
  EXPECT_FALSE(kx_findfiles::matches("*.DAT", "a.dat"));
}

TEST_F(FileSystem, GrantAccessWithAnUnknownGroupChangesNothing) {
  write("f");
  const auto before = fs::status(m_dir / "f").permissions();
  kx_findfiles holder;
  std::string failure;
  // The second group is tried when the first is unknown, and the failure text names the second.
  // The code 3 stands for a failed group lookup.
  EXPECT_EQ(kx_filesystem::grantAccess(holder, path("f"), true, "no-such-group-kx",
                                       "no-such-group-kx2", true, &failure),
            3);
  EXPECT_EQ(failure, "getgrnam_r for group no-such-group-kx2");
  EXPECT_EQ(fs::status(m_dir / "f").permissions(), before);
  // The file is examined before the group is looked up, so a missing path gives 2 whatever the
  // group is.
  EXPECT_EQ(kx_filesystem::grantAccess(holder, path("missing"), true, "g", "", true, &failure), 2);
  EXPECT_EQ(failure, "stat for group g");
  EXPECT_NE(holder.lastError(), 0);
}

TEST_F(FileSystem, LocateMainConfigFileFindsAGivenPathThatAppearsWhileWaiting) {
  const std::string target = path("korvex.dat");
  // The file appears 200 ms after the search may have begun, so a single look would usually miss
  // it. The last argument of locateMainConfigFile bounds the wait and must outlast this delay.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    korvex::test::writeFile(target, "Databases\nend\n");
  });
  const std::string found = kx_filesystem::locateMainConfigFile(target.c_str(), &m_errors, 30);
  // Joined before any check, because destroying a thread that is still joinable ends the process.
  // The thread also refers to target, which has to live until it is done.
  writer.join();
  EXPECT_EQ(found, target);
  EXPECT_EQ(m_errors.count(), 0);
}

TEST_F(FileSystem, LocateMainConfigFileGivesUpWith0x601) {
  // A wait of 0 gives up at once. Failure shows as an empty path together with an error in the
  // list.
  EXPECT_EQ(kx_filesystem::locateMainConfigFile(path("none.dat").c_str(), &m_errors, 0), "");
  ASSERT_EQ(m_errors.count(), 1);
  EXPECT_EQ(m_errors.numberAt(1), kConfigFileMissing);
  EXPECT_EQ(m_errors.textAt(1),
            "Cannot find Korvex configuration file '" + path("none.dat") + "'.");
  EXPECT_FALSE(m_errors.isOk());
}

// The working directory belongs to the whole process, so it is changed only for the life of one
// test. The destructor here runs before that of the base class, so the process has left the
// temporary directory by the time m_dir goes.
class InWorkingDirectory : public FileSystem {
 protected:
  InWorkingDirectory() : m_previous(fs::current_path()) {
    fs::create_directories(m_dir / "cgi");
    fs::current_path(m_dir / "cgi");
  }
  ~InWorkingDirectory() override { fs::current_path(m_previous); }

  fs::path m_previous;
};

TEST_F(InWorkingDirectory, LocateMainConfigFileUsesTheDefaultBesideTheEngine) {
  EXPECT_EQ(kx_filesystem::locateMainConfigFile(nullptr, &m_errors, 0), "");
  ASSERT_EQ(m_errors.count(), 1);
  // The message shows the normalised absolute path, which tells a reader where the relative
  // default was looked for.
  EXPECT_EQ(m_errors.textAt(1), "Cannot find Korvex configuration file '" +
                                    (m_dir / "config/korvex.dat").lexically_normal().string() +
                                    "'.");

  write("config/korvex.dat");
  // The returned path stays relative, so it holds only as long as the working directory does not
  // change.
  EXPECT_EQ(kx_filesystem::locateMainConfigFile(nullptr, &m_errors, 0), "../config/korvex.dat");
}

}  // namespace
}  // namespace tessolin
