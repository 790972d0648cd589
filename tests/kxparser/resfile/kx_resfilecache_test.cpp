/*
 * Checks the index file that lets a results file be read without parsing it whole again. First
 * come the building blocks, the compact keys and the signature text whose digest names the cache
 * directory. Then come the index's place on disk, its reuse by a second reader, and the fallback
 * to memory when it cannot be stored. The last test builds an index by hand: removeAndRecreate()
 * first, then putOffset(), then finishCreate(), after which a reader opens it. Reading from memory
 * is the reference that the cached answers are compared with.
 */
#include "kxparser/resfile/kx_resfilecache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/resfile_test_support.h"
#include "support/test_data.h"

namespace tessolin::test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Builds a string from byte values, zero bytes included; a C string literal would end at the first
// zero.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(ResfileCacheKey, KeysAreBuiltByteByByte) {
  // The first character is the section number as one digit, going on with letters after 9: 10 is
  // A, 15 is F, 27 is R. Section 7 instead starts with q and the query number. Numbers are stored
  // as bytes, highest first and without leading zeros: 12 is 0C, 256 is 01 00, and 0 takes no
  // byte, so q0_p1 has nothing before its dot. Known names shrink to = and a character, and other
  // names stay in lower case. "qmass" without anything after it is not shortened.
  const struct {
    int section;
    int query;
    const char* key;
    std::string expected;
  } kCases[] = {
      {3, 0, "qmass12", "3=4" + bytes({0x0C})},
      {5, 0, "q1_p2_terms", "5=3" + bytes({0x01}) + "." + bytes({0x02}) + "=k"},
      {7, 5, "mass_min", "q" + bytes({0x05}) + "=a"},
      {7, 5, "Title", "q" + bytes({0x05}) + "=h"},
      {7, 5, "scans", "q" + bytes({0x05}) + "scans"},
      {3, 0, "qmass", "3qmass"},
      {3, 0, "qmassX", "3=4x"},
      {5, 0, "q0_p1", "5=3." + bytes({0x01})},
      {3, 0, "QEXP256", "3=5" + bytes({0x01, 0x00})},
      {3, 0, "qintensity3", "3=6" + bytes({0x03})},
      {5, 0, "qmatch7", "5=7" + bytes({0x07})},
      {5, 0, "qplughole1", "5=8" + bytes({0x01})},
      {3, 0, "query46", "3=9" + bytes({0x2E})},
      {7, 256, "Ions1", "q" + bytes({0x01, 0x00}) + "=g"},
      {7, 1, "num_vals", "q" + bytes({0x01}) + "=e"},
      {0, 0, "TOL", "0tol"},
      {6, 0, "\"P02769\"", "6\"P02769\""},
      {15, 0, "\"AbC\"_tax", "F\"AbC\"_tax"},
      {27, 0, "Parameters", "Rparameters"},
      {10, 0, "=1", "A=1"},
      {7, 3, "=2", "q" + bytes({0x03}) + "=2"},
      {1, 0, "_primary_nl", "1=j"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(kx_resfilecache::makeKey(c.section, c.query, c.key), c.expected);
  }
  // Letter case counts only in the proteins sections.
  EXPECT_EQ(kx_resfilecache::makeKey(3, 0, "QMASS1"), kx_resfilecache::makeKey(3, 0, "qmass1"));
  // Accessions that differ only in case must stay separate entries, or one protein would answer
  // for the other.
  EXPECT_NE(kx_resfilecache::makeKey(6, 0, "\"A\""), kx_resfilecache::makeKey(6, 0, "\"a\""));
}

TEST(ResfileCacheKey, SignatureHoldsEightSizeBytesFromFourGigabytesOn) {
  // The signature is the file name, the time with a two-digit day, a line end and the size, lowest
  // byte first: 0x01020304 becomes 4, 3, 2, 1.
  const std::string small = kx_resfilecache::signatureText("F1.dat", 0, 0x01020304);
  EXPECT_EQ(small, "F1.datThu Jan 01 00:00:00 1970\n" + bytes({4, 3, 2, 1}));
  // The largest 32-bit value already takes eight bytes. The nine characters compared are the line
  // end and those eight.
  const std::string limit = kx_resfilecache::signatureText("F1.dat", 0, 4294967295ull);
  EXPECT_EQ(limit.substr(limit.size() - 9), "\n" + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  const std::string large = kx_resfilecache::signatureText("F1.dat", 0, 0x0102030405ull);
  EXPECT_EQ(large.substr(large.size() - 9), "\n" + bytes({5, 4, 3, 2, 1, 0, 0, 0}));
}

class ResfileCacheTest : public ::testing::Test {
 protected:
  // The limit is static and would carry over into later tests; this also runs when a test stopped
  // early at an ASSERT.
  void TearDown() override { kx_resfilecache::setSizeLimitForNewCaches(0); }
  ResultsFiles m_files;
};

TEST_F(ResfileCacheTest, IndexLivesInADigestDirectoryUnderTheFormattedPattern) {
  const std::string path = m_files.write("F001234.dat", fixtureText("small_mime.dat"));
  // 1709946000 seconds is 01:00:00 UTC on 9 March 2024, so the pattern's %Y/%m becomes 2024/03.
  const fs::file_time_type march = fs::file_time_type::clock::from_sys(
      std::chrono::sys_seconds{std::chrono::seconds{1709946000}});
  fs::last_write_time(path, march);
  const std::string pattern = m_files.cacheDirectory() + "/%Y/%m";
  // The constructor only works out the names. The directory appears with createDirectoryAndOpen(),
  // as the two checks around that call show.
  kx_resfilecache cache(1, pattern.c_str(), path.c_str(), nullptr);
  const std::string signature = kx_resfilecache::signatureText(
      "F001234.dat", kx_filesystem::lastModified(path, nullptr), fs::file_size(path));
  EXPECT_NE(signature.find("Sat Mar 09 01:00:00 2024\n"), std::string::npos);
  // Name, time and size all enter the digest, so a results file that changes in one of them gets
  // another directory, and its old index is not picked up.
  const std::string directory =
      m_files.cacheDirectory() + "/2024/03/" + kx_parserutils::md5Text(signature, true);
  EXPECT_EQ(cache.getCacheDirectory(), directory);
  EXPECT_EQ(cache.getCacheFileName(), directory + "/F001234.dat.cdb");
  EXPECT_FALSE(fs::exists(directory));
  cache.createDirectoryAndOpen();
  EXPECT_TRUE(fs::is_directory(directory));

  std::string name;
  // The static function must give the name the cache object uses, so callers can find the index
  // without opening the results file. It refuses when the flag is 0 or the pattern is empty.
  EXPECT_TRUE(kx_korvexresfile::getCacheFileName(path.c_str(), 1, pattern.c_str(), &name));
  EXPECT_EQ(name, cache.getCacheFileName());
  EXPECT_FALSE(kx_korvexresfile::getCacheFileName(path.c_str(), 0, pattern.c_str(), &name));
  EXPECT_FALSE(kx_korvexresfile::getCacheFileName(path.c_str(), 1, "", &name));
}

TEST_F(ResfileCacheTest, MissingResultsFileGetsNoCacheAndNoDirectory) {
  const std::string missing = (m_files.dir() / "F000009.dat").string();
  kx_korvexresfile file(missing.c_str(), 1, m_files.cacheDirectory().c_str());
  // The missing file is the single message; trying to cache it must add no second one.
  EXPECT_THAT(messageNumbers(file), ::testing::ElementsAre(2));
  EXPECT_FALSE(fs::exists(m_files.cacheDirectory()));
  kx_resfilecache cache(1, "", missing.c_str(), nullptr);
  EXPECT_EQ(cache.getCacheFileName(), "");
}

TEST_F(ResfileCacheTest, SecondReaderUsesTheFirstOnesIndexUnchanged) {
  const std::string path = m_files.write("F000200.dat", fixtureText("small_mime.dat"));
  // Parsed without an index, this reader supplies the expected values below.
  auto memory = m_files.open(path, false);
  auto first = m_files.open(path, true);
  ASSERT_TRUE(first->isUsingCache());
  std::string cacheFile;
  kx_korvexresfile::getCacheFileName(path.c_str(), 1, m_files.cacheDirectory().c_str(), &cacheFile);
  ASSERT_TRUE(fs::exists(cacheFile));
  // Time and content are both kept, so a rewrite of the same bytes would show up too.
  const auto written = fs::last_write_time(cacheFile);
  const std::string stored = korvex::test::readFile(cacheFile);

  auto second = m_files.open(path, true);
  EXPECT_TRUE(second->isUsingCache());
  EXPECT_THAT(messageNumbers(*second), IsEmpty());
  EXPECT_EQ(fs::last_write_time(cacheFile), written);
  EXPECT_EQ(korvex::test::readFile(cacheFile), stored);
  // Every key of every section and query reads the same in all three.
  for (int section = 0; section < kx_korvexresfile::kNumSections; ++section) {
    // Ordinals start at 1 and an empty key ends the section. The keys are compared before the loop
    // ends, so an index holding one key too many fails as well.
    for (int ordinal = 1;; ++ordinal) {
      const std::string key = memory->getSectionKey(section, ordinal);
      EXPECT_EQ(second->getSectionKey(section, ordinal), key);
      if (key.empty()) break;
      EXPECT_EQ(second->getSectionString(section, key.c_str()),
                memory->getSectionString(section, key.c_str()))
          << section << " " << key;
    }
  }
  for (int query = 1; query <= memory->getNumQueries(); ++query) {
    EXPECT_EQ(second->getRepeatSearchString(query), memory->getRepeatSearchString(query));
    EXPECT_EQ(first->getRepeatSearchString(query), memory->getRepeatSearchString(query));
  }
}

// A store that fails must neither end the process nor leave an index that
// lacks keys: its messages move to the reader, which reads from memory.
TEST_F(ResfileCacheTest, FailedStoreLeavesNoIndexAndReadsFromMemory) {
  const std::string path = m_files.write("F000201.dat", fixtureText("small_mime.dat"));
  // Too small for this file's index, so the store breaks off partway.
  kx_resfilecache::setSizeLimitForNewCaches(2500);
  auto file = m_files.open(path, true);
  EXPECT_FALSE(file->isUsingCache());
  EXPECT_THAT(messageNumbers(*file), Contains(42));
  // The values are right despite the failure, so a caller only notices the message.
  EXPECT_EQ(file->getNumQueries(), 3);
  EXPECT_EQ(file->getQueryString(1, "title"), "Spectrum%201");
  std::string cacheFile;
  kx_korvexresfile::getCacheFileName(path.c_str(), 1, m_files.cacheDirectory().c_str(), &cacheFile);
  EXPECT_FALSE(fs::exists(cacheFile));

  // With the limit lifted the next reader builds the index, so one failure does not rule out later
  // attempts.
  kx_resfilecache::setSizeLimitForNewCaches(0);
  auto later = m_files.open(path, true);
  EXPECT_TRUE(later->isUsingCache());
  EXPECT_THAT(messageNumbers(*later), IsEmpty());
}

// Offsets past the end of the file, as a damaged index may hold: lookups
// answer empty and walks stop at the end of the file.
TEST_F(ResfileCacheTest, OffsetsPastTheEndGiveEmptyAnswers) {
  const std::string path = m_files.write("F000202.dat", fixtureText("small_mime.dat"));
  {
    // The block closes this cache before the reader below opens the same index file.
    kx_resfilecache cache(1, m_files.cacheDirectory().c_str(), path.c_str(), nullptr);
    cache.createDirectoryAndOpen();
    ASSERT_TRUE(cache.removeAndRecreate());
    const std::uint64_t size = fs::file_size(path);
    // Offsets are chosen just past the end, five bytes before it, far beyond it, and at ~0, which
    // has all 64 bits set and would be -1 as a signed number. Adding to such a value can wrap, so
    // a bounds check has to compare before it adds.
    ASSERT_TRUE(cache.putOffset(1, 0, "queries", size + 100));
    ASSERT_TRUE(cache.putOffset(0, 0, "=1", size - 5));
    ASSERT_TRUE(cache.putOffset(0, 0, "=2", size + 1000000));
    ASSERT_TRUE(cache.putOffset(0, 0, "COM", 1ull << 62));
    ASSERT_TRUE(cache.putOffset(7, 1, "=1", 1));
    ASSERT_TRUE(cache.putOffset(7, 1, "=2", ~0ull));
    ASSERT_TRUE(cache.finishCreate());
  }
  auto file = m_files.open(path, true);
  // The index must really be in use; answers from memory would not touch these offsets.
  ASSERT_TRUE(file->isUsingCache());
  // A count that cannot be read is -1, which differs from a file with no queries.
  EXPECT_EQ(file->getNumQueries(), -1);
  EXPECT_EQ(file->getSectionString(0, "COM"), "");
  EXPECT_EQ(file->getSectionString(0, "absent"), "");
  EXPECT_EQ(file->getSectionKey(0, 1), "");
  EXPECT_EQ(file->getSectionKey(0, 2), "");
  EXPECT_EQ(file->getQueryString(1, "title"), "");
  std::string value;
  EXPECT_EQ(file->getQueryKeyValue(1, 1000, nullptr, nullptr, nullptr, value), "");
}

}  // namespace
}  // namespace tessolin::test
