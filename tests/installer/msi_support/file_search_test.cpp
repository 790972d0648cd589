/*
 * Runs the file search over a small real folder tree and compares the returned paths, their order
 * and the log lines. Each search runs inside a session action, so log lines carry the action's
 * name and a thrown error shows up as a failed action. Flags choose recursion, folders among the
 * results, logging and the skipping of unmodified or versioned files. The final test checks the
 * pattern matching on its own, without a session or files.
 */
#include "installer/msi_support/file_search.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "installer/msi_support/session_test_fixture.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace msiu::test {
namespace {

namespace fs = std::filesystem;
using korvex::test::TempDir;
using korvex::test::writeFile;
using Paths = std::vector<std::u16string>;

// A tree with a.txt, c.log, sub/b.txt and sub/deep/d.txt.
class FileSearch : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    fs::create_directories(m_dir / "sub/deep");
    for (const char* name : {"a.txt", "c.log", "sub/b.txt", "sub/deep/d.txt"}) writeFile(m_dir / name, name);
  }
  std::u16string Base() const { return Utf16(m_dir.path().string()); }
  std::string Full(const std::string& relative) const { return (m_dir / relative).string(); }

  Paths Search(const Paths& includes, const Paths& excludes, unsigned flags) {
    Paths results;
    // Emptied before the run, so a test can compare the whole log with the lines of this one
    // search.
    m_log.clear();
    EXPECT_EQ(Run(u"Search", [&] { SearchFilesRecursive(Base(), u"", includes, excludes, results, flags); }),
              kActionSucceeded);
    return results;
  }

  TempDir m_dir;
};

TEST_F(FileSearch, ALevelAtATimeThenEachSubfolder) {
  Paths results;
  ASSERT_EQ(Run(u"Search", [&] { ListFiles(Base(), results, SearchRecurse); }), kActionSucceeded);
  EXPECT_EQ(results, (Paths{u"a.txt", u"c.log", u"sub/b.txt", u"sub/deep/d.txt"}));
  // The vector still holds the paths of the first call. The expected list has each path once, so
  // ListFiles must replace old contents and not append to them.
  ASSERT_EQ(Run(u"Search", [&] { ListFiles(Base(), results, SearchRecurse | SearchIncludeDirs); }),
            kActionSucceeded);
  EXPECT_EQ(results, (Paths{u"a.txt", u"c.log", u"sub", u"sub/b.txt", u"sub/deep", u"sub/deep/d.txt"}));
}

TEST_F(FileSearch, IncludeListsAlsoDecideWhichFoldersAreEntered) {
  // The folder sub does not match *.txt and is not entered, so sub/b.txt is missed although its
  // own name would match.
  EXPECT_EQ(Search({u"*.txt"}, {}, SearchRecurse), (Paths{u"a.txt"}));
  // One string can hold several patterns separated by semicolons. Here sub* matches the folder
  // and, since paths are compared relative to the base, everything below it, while *.LOG finds
  // c.log in spite of the case.
  EXPECT_EQ(Search({u"*.LOG; sub*"}, {}, SearchRecurse),
            (Paths{u"c.log", u"sub/b.txt", u"sub/deep/d.txt"}));
}

TEST_F(FileSearch, ExclusionsAreLoggedWithTheirPattern) {
  // The backslash in the pattern matches the slash in the path. An excluded folder is not entered,
  // so the log has no search line for sub/deep and d.txt is missing.
  EXPECT_EQ(Search({}, {u"*.log;sub\\deep"}, SearchRecurse | SearchLog), (Paths{u"a.txt", u"sub/b.txt"}));
  const std::vector<std::string> expected = {
      "Search:  Searching for files in: " + Full("*"),
      "Search:  Ignoring path excluded by \"*.log\": " + Full("c.log"),
      "Search:  Searching for files in: " + Full("sub/*"),
      "Search:  Ignoring path excluded by \"sub\\deep\": " + Full("sub/deep"),
  };
  EXPECT_EQ(m_log, expected);
}

TEST_F(FileSearch, SkipsFilesNeverRewrittenAndFilesWithAVersion) {
  const fs::path untouched = m_dir / "untouched.txt";
  writeFile(untouched, "");
  // Plain stat has no portable birth time, so statx is used. Its mask tells whether the file
  // system supplied one.
  struct statx times {};
  ASSERT_EQ(::statx(AT_FDCWD, untouched.c_str(), 0, STATX_BTIME | STATX_MTIME, &times), 0);
  if ((times.stx_mask & STATX_BTIME) == 0) GTEST_SKIP() << "no birth times on this file system";
  // Every other file is written later than it was made.
  const timespec later[2] = {{0, UTIME_OMIT}, {times.stx_btime.tv_sec + 5, 0}};
  // Moves the modification time five seconds past the birth of the untouched file and leaves the
  // access time alone. The files below sub need no change, because the searches in this test do
  // not recurse.
  for (const char* name : {"a.txt", "c.log"}) ::utimensat(AT_FDCWD, Full(name).c_str(), later, 0);
  if (times.stx_mtime.tv_sec != times.stx_btime.tv_sec || times.stx_mtime.tv_nsec != times.stx_btime.tv_nsec) {
    GTEST_SKIP() << "creating an empty file changed its time";
  }
  EXPECT_EQ(Search({}, {}, SearchSkipUnchanged | SearchLog), (Paths{u"a.txt", u"c.log"}));
  EXPECT_EQ(m_log.back(), "Search:  Ignoring unmodified file: " + untouched.string());

  // A tab separates the path from its version. Only c.log has one and is skipped; a.txt is listed
  // without a version and untouched.txt is not listed, so both stay.
  Open("[Files]\nconf=" + Full("c.log") + "\t1.2.3.4\nplain=" + Full("a.txt") + "\n");
  EXPECT_EQ(Search({}, {}, SearchSkipVersioned), (Paths{u"a.txt", u"untouched.txt"}));
}

TEST_F(FileSearch, AnUnreadableFolderThrowsAndKeepsEarlierResults) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  ::chmod(Full("sub").c_str(), 0);
  Paths results;
  m_log.clear();
  // Results are added as the search goes, so the files of the top level survive the error in sub.
  // The mode is restored right after the run to let the temporary folder be removed.
  EXPECT_EQ(Run(u"Search", [&] { ListFiles(Base(), results, SearchRecurse); }), kActionFailed);
  ::chmod(Full("sub").c_str(), 0755);
  EXPECT_EQ(results, (Paths{u"a.txt", u"c.log"}));
  EXPECT_EQ(m_log.back(), "Search:  Failed to search directory: " + Full("sub/*") + "  (0x80070005)");
}

TEST_F(FileSearch, ALinkToAFolderIsReportedButNotEntered) {
  // The link points back to the top of the tree, so entering it would repeat the search inside
  // itself. It appears as sub/loop with nothing below it.
  fs::create_directory_symlink(m_dir.path(), m_dir / "sub/loop");
  Paths results;
  ASSERT_EQ(Run(u"Search", [&] { ListFiles(Base(), results, SearchRecurse | SearchIncludeDirs); }),
            kActionSucceeded);
  EXPECT_EQ(results, (Paths{u"a.txt", u"c.log", u"sub", u"sub/b.txt", u"sub/deep", u"sub/loop",
                            u"sub/deep/d.txt"}));
}

TEST(PathMatchSpec, WildcardsIgnoreCaseAndTakeLists) {
  EXPECT_TRUE(PathMatchSpec(u"sub/B.TXT", u"*.txt"));
  EXPECT_TRUE(PathMatchSpec(u"a.cfg", u"*.txt; a.???"));
  // As on Windows, *.* also matches a name without a dot.
  EXPECT_TRUE(PathMatchSpec(u"README", u"*.*"));
  EXPECT_FALSE(PathMatchSpec(u"a.txt.bak", u"*.txt"));
  EXPECT_TRUE(PathMatchSpec(u"sub\\b.txt", u"sub/*"));
}

}  // namespace
}  // namespace msiu::test
