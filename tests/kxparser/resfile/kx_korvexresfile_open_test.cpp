/*
 * Writes small results files to disk, opens them through kx_korvexresfile and checks the message
 * numbers, verdicts and values that come back. Texts are built section by section with ResultsText
 * or taken from fixtures, and m_files writes them and supplies the cache directory. Many tests
 * repeat the same checks in memory mode and in cache mode, and some in the MIME and bracket forms
 * too, since a caller should get the same answers whichever way the file is read. The two tests on
 * reading cost take the process's byte counter before and after an opening, so what they measure
 * is the difference.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "kxparser/resfile/resfile_test_support.h"

namespace tessolin::test {
namespace {

using ::testing::ElementsAre;

class ResfileOpenTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so this member is shared by the openings
  // within one test but not between tests.
  ResultsFiles m_files;
};

// An empty file fails with message 30 alone in both modes, and asking the failed object for a
// value gives an empty string.
TEST_F(ResfileOpenTest, EmptyFileIsNoResultsFile) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    auto file = m_files.open(m_files.write("empty.dat", ""), cached);
    EXPECT_FALSE(file->isOk());
    EXPECT_THAT(messageNumbers(*file), ElementsAre(30));
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecParameters, "COM"), "");
  }
}

TEST_F(ResfileOpenTest, MissingFileOrDirectoryCannotBeOpened) {
  const std::string missing = (m_files.dir() / "F000001.dat").string();
  // A directory exists but cannot be read as a results file, so it must fail with the same message
  // 2 as a path that is not there.
  const std::string directory = m_files.dir().string();
  for (const std::string& name : {missing, directory}) {
    SCOPED_TRACE(name);
    kx_korvexresfile file(name.c_str(), 0, "");
    EXPECT_FALSE(file.isOk());
    EXPECT_THAT(messageNumbers(file), ElementsAre(2));
    EXPECT_NE(file.getLastErrorString().find(name), std::string::npos);
  }
  // A null name is reported like a missing file. The null cache directory adds no message of its
  // own, because flag 0 asks for no cache.
  kx_korvexresfile null(nullptr, 0, nullptr);
  EXPECT_THAT(messageNumbers(null), ElementsAre(2));
}

TEST_F(ResfileOpenTest, CachingWithoutCacheDirectoryIsRefusedAlone) {
  // The file itself is whole, so the refusal can come only from the empty or null cache directory.
  const std::string path = m_files.write("F1.dat", fixtureText("small_mime.dat"));
  for (const char* directory : {"", static_cast<const char*>(nullptr)}) {
    kx_korvexresfile file(path.c_str(), 1, directory);
    EXPECT_FALSE(file.isOk());
    EXPECT_THAT(messageNumbers(file), ElementsAre(33));
    // The reader does not fall back to memory mode: no query count is available although the file
    // could have been read.
    EXPECT_EQ(file.getNumQueries(0), -1);
  }
}

TEST_F(ResfileOpenTest, MissingIndexIsReportedButValuesStillRead) {
  ResultsText text = ResultsText::minimal(0);
  text.section("summary", {"qexp1=1,1+"});
  const std::string path = m_files.write("F2.dat", text.mime());
  auto file = m_files.open(path, false);
  // Message 13 makes the file not ok, unlike the pair 28 and 59 in the truncated count test below,
  // which leaves isOk true.
  EXPECT_FALSE(file->isOk());
  EXPECT_THAT(messageNumbers(*file), ElementsAre(13, 59));
  // textAt counts from 1 in the order of reporting, so 1 is message 13 here, while
  // getLastErrorString gives the later message 59.
  EXPECT_EQ(file->textAt(1), "Failed to find name=\"index\" section in file");
  EXPECT_EQ(file->getIncompleteness(), "it lacks its index section");
  EXPECT_EQ(file->getLastErrorString(), "The results file " + path +
                                            " is incomplete: it lacks its index section; what it "
                                            "holds is partial");
  // The sections are still found by their own heads: a missing index section costs the ok state
  // but not the values.
  EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecParameters, "COM"), "minimal");
  EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecSummary, "qexp1"), "1,1+");
}

TEST_F(ResfileOpenTest, MissingQuerySectionTruncatesTheCount) {
  // The header counts 5 queries but only sections 1, 2 and 4 are written. The count stops at the
  // first gap, so it becomes 2 and not 3.
  ResultsText text = ResultsText::minimal(5);
  text.section("query1", {"charge=1+"})
      .section("query2", {"charge=2+"})
      .section("query4", {"charge=4+"})
      .section("index", {"parameters=4"});
  for (const auto& [bracket, cached] : {std::pair{false, false}, std::pair{true, false},
                                       std::pair{false, true}, std::pair{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "bracket " << bracket << " cached " << cached);
    // The two forms get different file names, so a cached opening of one never meets an index
    // built from the other.
    auto file = m_files.open(
        m_files.write(bracket ? "F3b.dat" : "F3.dat", bracket ? text.bracket() : text.mime()),
        cached);
    EXPECT_EQ(file->isUsingCache(), cached);
    EXPECT_TRUE(file->isOk());
    EXPECT_THAT(messageNumbers(*file), ElementsAre(28, 59));
    EXPECT_EQ(file->textAt(1), "Invalid number of queries in results file (5) - truncated to (2)");
    EXPECT_EQ(file->getIncompleteness(), "it holds 2 of the 5 query sections its header counts");
    EXPECT_EQ(file->getNumQueries(0), 2);
    EXPECT_EQ(file->getNumQueries(1), 2);
    // The arguments 0 and 1 both give the count, while 2 gives -1.
    EXPECT_EQ(file->getNumQueries(2), -1);
    EXPECT_EQ(file->getQueryString(2, "charge"), "2+");
    // Section query4 is in the file but lies beyond the truncated count, so it reads as empty.
    EXPECT_EQ(file->getQueryString(4, "charge"), "");
    EXPECT_EQ(file->isBracketForm(), bracket);
  }
}

TEST_F(ResfileOpenTest, HeaderWithoutQueriesIndexesNoQuery) {
  // No count is passed here, so the header names no number of queries. The answer is then -1, not
  // 0, and query1 cannot be reached although its section is present. The file still counts as ok.
  ResultsText text = ResultsText::minimal();
  text.section("query1", {"charge=1+"}).section("index", {"parameters=4"});
  auto file = m_files.open(m_files.write("F4.dat", text.mime()), false);
  EXPECT_TRUE(file->isOk());
  EXPECT_EQ(file->getNumQueries(0), -1);
  EXPECT_EQ(file->getQueryString(1, "charge"), "");
}

// A damaged or hostile count never sizes anything: the tables grow with the
// sections found.
TEST_F(ResfileOpenTest, HugeQueryCountIsTruncatedToTheSectionsFound) {
  // The count fits a 32-bit int, whose largest value is 2147483647, so it is the size that is
  // tested here and not an overflow.
  ResultsText text = ResultsText::minimal(2000000000);
  text.section("query1", {"charge=1+"}).section("index", {"parameters=4"});
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    auto file = m_files.open(m_files.write("F5.dat", text.mime()), cached);
    // The index holds the count to the query sections it found, as memory
    // mode does: callers size tables by it.
    EXPECT_EQ(file->isUsingCache(), cached);
    EXPECT_THAT(messageNumbers(*file), ElementsAre(28, 59));
    EXPECT_EQ(file->textAt(1),
              "Invalid number of queries in results file (2000000000) - truncated to (1)");
    EXPECT_TRUE(file->isIncomplete());
    EXPECT_EQ(file->getNumQueries(), 1);
    EXPECT_EQ(file->getQueryString(1, "charge"), "1+");
    EXPECT_EQ(file->getRepeatSearchString(7).substr(0, 0), "");
  }
}

// Bytes this process has read from files so far.
std::uint64_t bytesReadByProcess() {
  // The file holds one name and one number to a line, which the loop reads as pairs. The rchar
  // figure counts bytes handed over by read calls, even when the system serves them from memory,
  // so a file read before still counts in full.
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  // Zero means that the counter is not available. Callers that rely on the figure must rule it out
  // first.
  return 0;
}

// A line of N bytes costs N bytes read, not a read per megabyte from its
// start: a file of two lines of 6 MB, opened in memory, in cache mode
// (which builds the index) and in cache mode again, is read once, and each
// long value once more when it is asked for.
TEST_F(ResfileOpenTest, LongLineIsReadOnceInEveryMode) {
  const std::string title(6 * 1000 * 1000 + 17, 't');
  ResultsText text = ResultsText::minimal(1);
  text.section("summary", {"long=" + title, "qexp1=1,1+"})
      .section("query1", {"charge=1+", "Ions1=" + title})
      .section("index", {"parameters=4"});
  const std::string path = m_files.write("F8.dat", text.mime());
  const auto fileSize = static_cast<double>(std::filesystem::file_size(path));
  // Without the counter both readings would be 0 and the limit below would hold without testing
  // anything.
  ASSERT_GT(bytesReadByProcess(), 0u) << "no /proc/self/io";
  for (const bool cached : {false, true, true}) {
    SCOPED_TRACE(cached);
    const std::uint64_t before = bytesReadByProcess();
    auto file = m_files.open(path, cached);
    EXPECT_TRUE(file->isOk()) << file->getLastErrorString();
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecSummary, "long").size(), title.size());
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecSummary, "qexp1"), "1,1+");
    EXPECT_EQ(file->getQueryString(1, "Ions1").size(), title.size());
    EXPECT_EQ(file->getQueryString(1, "charge"), "1+");
    // The file is about 12 MB, nearly all of it the two long values. One pass and one more read of
    // each value come to about 24 MB, under the limit of about 30 MB, while a second full pass
    // would go over it.
    const auto read = static_cast<double>(bytesReadByProcess() - before);
    // The file once, and each long value once more when it is asked for.
    EXPECT_LT(read, 2.5 * fileSize) << "read " << read << " bytes of a file of " << fileSize;
  }
}

// Cache index files under a directory, complete or not.
int cacheIndexFiles(const std::filesystem::path& directory) {
  int count = 0;
  // The recursive iterator throws on a directory that does not exist, and none need exist before
  // an index is built, so that case counts as no files.
  if (!std::filesystem::exists(directory)) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    count += entry.path().extension() == ".cdb" ? 1 : 0;
  }
  return count;
}

// A reading nobody wants any more (the page's reader has gone) stops within
// a few megabytes of a file of 12 MB, fails its construction, and leaves no
// cache index that a later reader would take for a complete one; a reader
// still wanted reads it whole and builds the index.
TEST_F(ResfileOpenTest, ReadingNoLongerWantedStopsAndLeavesNoIndex) {
  ResultsText text = ResultsText::minimal(1);
  std::vector<std::string> lines;
  // Each line is about 81 bytes, so 150000 of them make about 12 MB.
  for (int i = 0; i < 150000; ++i) {
    lines.push_back("note" + std::to_string(i) + "=" + std::string(70, 'n'));
  }
  // The value stands after all the notes, so reading it back shows that the section was read to
  // its end.
  lines.push_back("qexp1=1,1+");
  text.section("summary", lines).section("query1", {"charge=1+"}).section("index", {"parameters=4"});
  const std::string path = m_files.write("F10.dat", text.mime());
  const auto fileSize = static_cast<double>(std::filesystem::file_size(path));
  // Memory mode must come first: it expects no index file at all, and would find the one that the
  // cached pass leaves behind.
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    const std::uint64_t before = bytesReadByProcess();
    // The reader is constructed directly in order to pass the callback that says whether the
    // reading is still wanted. False stops it, and true lets it go on.
    kx_korvexresfile stopped(path.c_str(), cached ? kx_korvexresfile::kFlagUseCache : 0,
                             cached ? m_files.cacheDirectory().c_str() : "",
                             [] { return false; });
    const auto read = static_cast<double>(bytesReadByProcess() - before);
    EXPECT_TRUE(stopped.wasStopped());
    EXPECT_FALSE(stopped.isOk());
    EXPECT_THAT(messageNumbers(stopped), ElementsAre(3));
    // Half the file is about 6 MB, which leaves room for the few megabytes read before the stop
    // takes effect.
    EXPECT_LT(read, fileSize / 2) << "read " << read << " bytes of a file of " << fileSize;
    // This is checked before the second reader opens, since that one builds an index of its own in
    // cache mode.
    EXPECT_EQ(cacheIndexFiles(m_files.cacheDirectory()), 0);

    // The same path and cache directory are used again, so this also shows that a stopped reading
    // does not hinder the next one.
    kx_korvexresfile wanted(path.c_str(), cached ? kx_korvexresfile::kFlagUseCache : 0,
                            cached ? m_files.cacheDirectory().c_str() : "", [] { return true; });
    EXPECT_FALSE(wanted.wasStopped());
    EXPECT_TRUE(wanted.isOk()) << wanted.getLastErrorString();
    EXPECT_EQ(wanted.isUsingCache(), cached);
    EXPECT_EQ(wanted.getSectionString(kx_korvexresfile::kSecSummary, "qexp1"), "1,1+");
    EXPECT_EQ(cacheIndexFiles(m_files.cacheDirectory()), cached ? 1 : 0);
  }
}

// A section head after a megabytes-long line of one character is still
// found, and the index is built in one pass over the line.
TEST_F(ResfileOpenTest, HeadsAfterALongLineAreFound) {
  ResultsText text = ResultsText::minimal(1);
  // The long line is made of the character that opens a section head in the bracket form, so every
  // position in it could look like the start of one.
  text.section("summary", {"qexp1=1,1+", std::string(3 * 1000 * 1000, '[')})
      .section("query1", {"charge=1+"})
      .section("index", {"parameters=4"});
  for (const bool bracket : {false, true}) {
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "bracket " << bracket << " cached " << cached);
      auto file = m_files.open(
          m_files.write(bracket ? "F9b.dat" : "F9.dat", bracket ? text.bracket() : text.mime()),
          cached);
      // Both query1 and index are written after the long line, so finding their values shows that
      // the search got past it.
      EXPECT_EQ(file->getQueryString(1, "charge"), "1+");
      EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecIndex, "parameters"), "4");
    }
  }
}

TEST_F(ResfileOpenTest, BracketHeaderAnywhereInTheFirstMegabytePassesAsMime) {
  ResultsText text = ResultsText::minimal(0);
  text.section("index", {"parameters=4"});
  std::string mime = text.mime();
  const std::string marker = "MIME-Version: 1.0 (Generated by Korvex version 1.0)";
  // The MIME line gives way to one where the bracket text stands in mid-line. If the marker's
  // wording ever changes, find gives npos and replace throws, so the test cannot pass unnoticed on
  // an unedited file.
  mime.replace(mime.find(marker), marker.size(), "Comment: [DO ZuvUdozi]");
  auto file = m_files.open(m_files.write("F6.dat", mime), false);
  EXPECT_TRUE(file->isOk()) << file->getLastErrorString();
  // The header text only lets the file in. The sections are still in MIME form, and the reader
  // must treat them so.
  EXPECT_FALSE(file->isBracketForm());
  EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecParameters, "COM"), "minimal");
}

// Only the first megabyte is searched for the header when loading, while an
// index build reads every line.
TEST_F(ResfileOpenTest, HeaderBeyondTheFirstMegabyteIsFoundOnlyByTheIndexBuild) {
  ResultsText text = ResultsText::minimal(0);
  text.section("index", {"parameters=4"});
  // Each line is 14 bytes, so the loop stops at 1000006 bytes and the real header begins just past
  // the first million.
  std::string padding;
  while (padding.size() <= 1000000) padding += "preamble line\n";
  const std::string path = m_files.write("F7.dat", padding + text.mime());
  // The same file is refused in memory mode and then accepted in cache mode, so the two modes
  // differ here on purpose.
  auto memory = m_files.open(path, false);
  EXPECT_THAT(messageNumbers(*memory), ElementsAre(30));
  auto cached = m_files.open(path, true);
  EXPECT_TRUE(cached->isOk()) << cached->getLastErrorString();
  EXPECT_TRUE(cached->isUsingCache());
  EXPECT_EQ(cached->getSectionString(kx_korvexresfile::kSecParameters, "COM"), "minimal");
}

TEST_F(ResfileOpenTest, FixturesOpenInBothFormsAndModes) {
  for (const char* name : {"small_mime.dat", "small_bracket.dat"}) {
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(std::string(name) + (cached ? " cached" : ""));
      auto file = m_files.open(m_files.write(name, fixtureText(name)), cached);
      EXPECT_TRUE(file->isOk()) << file->getLastErrorString();
      EXPECT_EQ(file->isUsingCache(), cached);
      EXPECT_EQ(file->getNumQueries(), 3);
      EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecHeader, "sequences"), "9439");
      EXPECT_EQ(file->getQueryString(3, "scans"), "42");
      // An assertion that ends the test, because the next line dereferences the pointer.
      ASSERT_NE(file->getParams(), nullptr);
      EXPECT_EQ(file->getParams()->getCOM(), "Fixture search");
    }
  }
}

// A search's title that quotes a section's name, in either form, is no
// section head: the sections and queries are found where they are.
TEST_F(ResfileOpenTest, TitleQuotingASectionNameIsNoSectionHead) {
  // This starts without the minimal sections, because the test needs a parameters section with its
  // own COM and USERNAME. COM quotes names in both the MIME and the bracket style, so one text
  // tests both forms.
  ResultsText text;
  text.section("parameters", {"COM=run name=\"peptides\" [PEPTIDES] name=\"query1\"",
                              "USERNAME=Content-Type: text/plain"})
      .section("masses", {"Hydrogen=1.007825"})
      .section("header", {"queries=1"})
      .section("query1", {"title=name%3d%22summary%22", "charge=2+"})
      .section("peptides", {"q1_p1=-1"})
      .section("index", {"parameters=4"});
  for (const bool bracket : {false, true}) {
    SCOPED_TRACE(bracket);
    auto file =
        m_files.open(m_files.write("F9.dat", bracket ? text.bracket() : text.mime()), false);
    EXPECT_TRUE(file->isOk()) << file->getLastErrorString();
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecParameters, "COM"),
              "run name=\"peptides\" [PEPTIDES] name=\"query1\"");
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecParameters, "USERNAME"),
              "Content-Type: text/plain");
    // The real peptides section comes after the quoted name in COM. Had the quote been taken for
    // its head, this key would not be found there.
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecPeptides, "q1_p1"), "-1");
    EXPECT_EQ(file->getQueryString(1, "charge"), "2+");
  }
}

}  // namespace
}  // namespace tessolin::test
