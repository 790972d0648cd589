/*
 * Reads configuration text through kx_configsource and checks both the lines it hands out and the
 * messages it leaves in a kx_errs list. The usual path is open, then readAll, which calls getLine
 * until it returns false, then a look at the list. Sources hold a pointer to the fixture's list,
 * so messages from several opens within one test add up there. Remote addresses go to a fetcher
 * object passed to the constructor, and FakeFetcher takes that place so that no network is used.
 * Path classification is checked separately from a table of cases.
 */
#include "kxparser/common/kx_configsource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_remotefetcher.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

constexpr int kOpenFailed = 0x100;
constexpr int kLineTooLong = 0x10A;
constexpr int kHttpFailed = 0x901;

// Drains the source into a vector. The size is the whole capacity given to getLine, terminator
// included, so 10 leaves room for 9 characters. The buffer is reused for each line, so the text is
// copied out before the next call overwrites it.
std::vector<std::string> readAll(kx_configsource& source, int size = 100) {
  std::vector<std::string> lines;
  std::vector<char> buffer(size);
  int length = 0;
  char* start = nullptr;
  while (source.getLine(buffer.data(), size, &length, &start)) lines.emplace_back(start);
  return lines;
}

class ConfigSource : public testing::Test {
 protected:
  // Returns the full path by value. In open(write(...).c_str(), 1) that string dies at the end of
  // the statement, so the pointer is good only during the call.
  std::string write(const std::string& name, const std::string& bytes) {
    korvex::test::writeFile(m_dir / name, bytes);
    return (m_dir / name).string();
  }

  korvex::test::TempDir m_dir;
  // Shared by the sources of a test and reached through a pointer. The sources are locals of the
  // test body and are gone before this member is destroyed.
  kx_errs m_errors;
};

TEST_F(ConfigSource, CrLfAndLfLinesReadAlikeAndALastLineNeedsNoLineFeed) {
  kx_configsource lf(&m_errors);
  kx_configsource crlf(&m_errors);
  ASSERT_TRUE(lf.open(write("lf", "a 1\n  b 2\n\nc 3").c_str(), 1));
  // The empty third line must survive as an empty string. With CR LF it consists of a lone
  // carriage return, which has to go as well.
  ASSERT_TRUE(crlf.open(write("crlf", "a 1\r\n  b 2\r\n\r\nc 3").c_str(), 1));
  const std::vector<std::string> expected = {"a 1", "b 2", "", "c 3"};
  EXPECT_EQ(readAll(lf), expected);
  EXPECT_EQ(readAll(crlf), expected);
  EXPECT_EQ(m_errors.count(), 0);
}

TEST_F(ConfigSource, GetLineReportsTheLengthBeforeTheLineFeed) {
  kx_configsource source(&m_errors);
  ASSERT_TRUE(source.open(write("f", "\tab\ncd").c_str(), 1));
  char buffer[16];
  int length = -1;
  char* start = nullptr;
  ASSERT_TRUE(source.getLine(buffer, sizeof buffer, &length, &start));
  // The length counts the leading tab, which start skips: "\tab" has length 3 while the text at
  // start has 2 characters. Code that needs the length of the visible text cannot use this value.
  EXPECT_EQ(length, 3);
  EXPECT_STREQ(start, "ab");
  ASSERT_TRUE(source.getLine(buffer, sizeof buffer, &length, &start));
  EXPECT_EQ(length, 2);
  EXPECT_FALSE(source.getLine(buffer, sizeof buffer, &length, &start));
}

TEST_F(ConfigSource, AnOverlongLineIsCutWithAWarningNamingItAndReadingGoesOn) {
  kx_configsource source(&m_errors);
  const std::string path = write("long", "first\n" + std::string(30, 'x') + "\nlast\n");
  ASSERT_TRUE(source.open(path.c_str(), 1));
  // With a buffer of 10 the line of 30 keeps 9 characters. The other 21 are thrown away up to the
  // line feed, otherwise they would come back as further lines before "last".
  const std::vector<std::string> expected = {"first", std::string(9, 'x'), "last"};
  EXPECT_EQ(readAll(source, 10), expected);
  ASSERT_EQ(m_errors.count(), 1);
  // Entries in the list are numbered from 1.
  EXPECT_EQ(m_errors.numberAt(1), kLineTooLong);
  EXPECT_EQ(m_errors.severityAt(1), 2);
  // The line number also starts at 1, and the text closes with the part that was kept.
  EXPECT_EQ(m_errors.textAt(1),
            "Line 2 of " + path +
                " is longer than 9 characters; the rest of it was ignored: " + std::string(9, 'x'));
}

TEST_F(ConfigSource, ALineThatExactlyFillsTheBufferIsNotCut) {
  kx_configsource source(&m_errors);
  // Nine characters and the terminator fill the 10 bytes exactly. The line feed needs no room of
  // its own, so this must not count as overlong.
  ASSERT_TRUE(source.open(write("fit", "123456789\nnext").c_str(), 1));
  EXPECT_EQ(readAll(source, 10), (std::vector<std::string>{"123456789", "next"}));
  EXPECT_EQ(m_errors.count(), 0);
}

TEST_F(ConfigSource, AMissingFileIsMessage0x100AndASecondOpenDropsTheFirst) {
  kx_configsource source(&m_errors);
  ASSERT_TRUE(source.open(write("present", "line\n").c_str(), 1));
  const std::string missing = (m_dir / "missing").string();
  EXPECT_FALSE(source.open(missing.c_str(), 1));
  // The first file still had an unread line. Its absence shows that a failed second open does not
  // leave the source reading the old file.
  EXPECT_TRUE(readAll(source).empty());
  ASSERT_EQ(m_errors.count(), 1);
  EXPECT_EQ(m_errors.numberAt(1), kOpenFailed);
  // Comparing rfind(text, 0) with 0 is a test for a prefix. What follows is the system's own
  // explanation, which differs between platforms.
  EXPECT_EQ(m_errors.textAt(1).rfind("Failed to open file " + missing + " for r. ", 0), 0u)
      << m_errors.textAt(1);
}

// Paths a fetched korvex.dat may name: none is read, none is waited on.
TEST_F(ConfigSource, OnlyARegularFileOpens) {
  const std::string fifo = (m_dir / "fifo").string();
  // A plain blocking open of a FIFO for reading waits until a writer appears, and here none does.
  // If the file type were not dealt with in time, the test would hang rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } kPaths[] = {{"/dev/zero", "it is not a regular file (a device)"},
                {"/dev/null", "it is not a regular file (a device)"},
                {fifo, "it is not a regular file (a FIFO)"},
                {m_dir.path().string(), "it is a directory"}};
  for (const auto& path : kPaths) {
    SCOPED_TRACE(path.path);
    // The list outlives each round of the loop, and the checks below expect exactly one entry at
    // index 1.
    m_errors.clear();
    kx_configsource source(&m_errors);
    EXPECT_FALSE(source.open(path.path.c_str(), 1));
    EXPECT_TRUE(readAll(source).empty());
    ASSERT_EQ(m_errors.count(), 1);
    EXPECT_EQ(m_errors.numberAt(1), kOpenFailed);
    EXPECT_EQ(m_errors.textAt(1), "Failed to open file " + path.path + " for r. " + path.reason);
  }
}

// A line end that never comes ends the source after a bounded skip.
TEST_F(ConfigSource, ALineWithoutEndIsSkippedOnlyUpToTheCap) {
  std::string bytes = "first\n";
  // The line is 100 bytes longer than the cap, so skipping stops before its line feed and the text
  // after it is not reached. The kept piece consists of NUL bytes, so readAll sees it as an empty
  // string.
  bytes.append(static_cast<std::size_t>(kx_configsource::kMaxSkippedBytes) + 100, '\0');
  bytes += "\nnever read\n";
  kx_configsource source(&m_errors);
  ASSERT_TRUE(source.open(write("endless", bytes).c_str(), 1));
  EXPECT_EQ(readAll(source, 10), (std::vector<std::string>{"first", ""}));
  ASSERT_EQ(m_errors.count(), 1);
  EXPECT_EQ(m_errors.numberAt(1), kLineTooLong);
}

struct PathCase {
  const char* path;
  int kind;
};

class ClassifyPath : public testing::TestWithParam<PathCase> {};

TEST_P(ClassifyPath, SaysLocalOrRemoteTextOrXml) {
  EXPECT_EQ(kx_configsource::classifyPath(GetParam().path), GetParam().kind) << GetParam().path;
}

// Kinds 1 and 2 are local, 3 and 4 remote, and the even ones are XML. Scheme and ending are
// matched without regard to case, and the ending needs no dot: "quantxml" gives 2. A null path
// gives 0, and so does "a/b".
INSTANTIATE_TEST_SUITE_P(Paths, ClassifyPath,
                         testing::Values(PathCase{nullptr, 0}, PathCase{"a/b", 0},
                                         PathCase{"/korvex/config/enzymes", 1},
                                         PathCase{"../config/unimod.XML", 2},
                                         PathCase{"quantxml", 2},
                                         PathCase{"HTTPS://server/korvex/cgi", 3},
                                         PathCase{"http://server/unimod.xml", 4}));

// Answers fetch with a fixed text and records what it was asked for. m_fileKind stays 0 until
// fetch runs, which lets a test prove that no call was made.
class FakeFetcher : public kx_remotefetcher {
 public:
  bool fetch(const char* baseUrl, int fileKind, bool, kx_errs*, std::string& text) override {
    m_baseUrl = baseUrl;
    m_fileKind = fileKind;
    text = m_text;
    return m_succeed;
  }

  // The length must be given because construction from a plain C string would stop at the embedded
  // NUL. It covers 14 bytes of lines, the NUL, the 7 of "ignored" and the literal's own
  // terminator, 23 in all.
  std::string m_text = std::string("Databases\nend\n\0ignored", 23);
  bool m_succeed = true;
  std::string m_baseUrl;
  int m_fileKind = 0;
};

TEST_F(ConfigSource, ARemotePathIsReadThroughTheFetcherUpToTheFirstNul) {
  FakeFetcher fetcher;
  // The source gets the fetcher by address, so the fetcher is declared first and destroyed last.
  kx_configsource source(&m_errors, &fetcher);
  ASSERT_TRUE(source.open("http://server/korvex/cgi/", 1));
  EXPECT_EQ(fetcher.m_baseUrl, "http://server/korvex/cgi/");
  // The second argument of open reaches the fetcher as the file kind.
  EXPECT_EQ(fetcher.m_fileKind, 1);
  EXPECT_EQ(readAll(source), (std::vector<std::string>{"Databases", "end"}));
}

TEST_F(ConfigSource, ARemotePathWithoutAFetcherFailsClearly) {
  kx_configsource source(&m_errors);
  EXPECT_FALSE(source.open("http://server/korvex/cgi/", 1));
  ASSERT_EQ(m_errors.count(), 1);
  EXPECT_EQ(m_errors.numberAt(1), kHttpFailed);
  EXPECT_FALSE(m_errors.isOk());
}

TEST_F(ConfigSource, AnUnknownRemoteKindFetchesNothingAndSaysNothing) {
  FakeFetcher fetcher;
  kx_configsource source(&m_errors, &fetcher);
  EXPECT_FALSE(source.open("http://server/korvex/cgi/", 9));
  EXPECT_EQ(fetcher.m_fileKind, 0);
  // The list stays empty here, so a caller learns of this failure from the return value alone.
  EXPECT_EQ(m_errors.count(), 0);
}

TEST_F(ConfigSource, OpenFileReportsItsFailureWithPathAndMode) {
  const std::string path = write("data.txt", "42\n");
  std::FILE* file = kx_parserutils::openFile(path.c_str(), "r", &m_errors);
  ASSERT_NE(file, nullptr);
  // The caller owns the returned FILE and has to close it.
  std::fclose(file);
  const std::string missing = (m_dir / "none" / "x").string();
  EXPECT_EQ(kx_parserutils::openFile(missing.c_str(), "r", &m_errors), nullptr);
  ASSERT_EQ(m_errors.count(), 1);
  EXPECT_EQ(m_errors.textAt(1).rfind("Failed to open file " + missing + " for r. ", 0), 0u);
}

}  // namespace
}  // namespace tessolin
