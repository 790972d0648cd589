/*
 * Takes a cache index, stored as a cdb file, through its life: building, reading back, judging
 * whether a found file is still current, and failing. A build runs removeAndRecreate, put and
 * finishCreate, after which the same object reads; openOrCreate takes up a finished file instead.
 * Outcomes show as a message number with its text, and isValid tells whether the object may still
 * rebuild the index. The tests share a fixture with a temporary directory, where records can also
 * be written directly to stage outdated files.
 */
#include "kxparser/common/kx_cdb_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cdb/cdb_writer.h"
#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_timeutils.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// Sets the limit in the constructor, before a record is put, so that a few short records can reach
// it.
class SmallLimitCdbFile : public kx_cdb_file {
 public:
  SmallLimitCdbFile(const std::string& index, std::uint64_t limit)
      : kx_cdb_file(index.c_str(), "1.0", nullptr) {
    setSizeLimit(limit);
  }
};

// Gives the text an index holds under =0.5, with a day below ten padded by a blank, so expected
// stamps can be compared as strings.
std::string asctimeUtc(std::int64_t seconds) {
  kxparser_internal::CTimeUtils time;
  return time.formatAsctime(time.toUtc(seconds));
}

class KxCdbFileTest : public ::testing::Test {
 protected:
  // These are 12 bytes, the size the tests expect under =0.4.
  void SetUp() override { korvex::test::writeFile(m_source, "source bytes"); }

  // A file with exactly these records, as an older writer might have left it.
  void writeRaw(const Records& records) {
    const int fd = ::open(m_index.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    korvex::cdb::cdb_writer writer;
    korvex::cdb::cdb_writer_start(writer, fd);
    for (const auto& [key, value] : records)
      ASSERT_EQ(
          korvex::cdb::cdb_writer_add(writer, key.data(), key.size(), value.data(), value.size()),
          0);
    // Finishing writes the hash tables and the header that lookups start from, so it must come
    // before the close.
    ASSERT_EQ(korvex::cdb::cdb_writer_finish(writer), 0);
    ::close(fd);
  }

  // Builds the index through the object with one owner record.
  void create(const char* version, const char* source) {
    kx_cdb_file file(m_index.c_str(), version, source);
    ASSERT_TRUE(file.removeAndRecreate());
    ASSERT_TRUE(file.put("owner", "value"));
    ASSERT_TRUE(file.finishCreate());
    ASSERT_TRUE(file.isOpen()) << file.lastText();
  }

  std::int64_t sourceTime() { return kx_filesystem::lastModified(m_source.string(), nullptr); }

  // Must stay the first member: both paths below are built from it, and members are initialised in
  // the order of declaration.
  korvex::test::TempDir m_dir;
  std::filesystem::path m_index = m_dir / "index.cdb";
  std::filesystem::path m_source = m_dir / "source.txt";
};

TEST_F(KxCdbFileTest, CreatesStampsAndReadsBack) {
  kx_cdb_file file(m_index.c_str(), "1.7", m_source.c_str());
  // Even with true nothing is created here. The call only reports that the file is missing and
  // leaves the object valid, so that the caller can go on to removeAndRecreate.
  EXPECT_FALSE(file.openOrCreate(true));
  EXPECT_EQ(file.lastNumber(), 35);
  EXPECT_EQ(file.lastText(), "Cache file " + m_index.string() + " is missing or cannot be opened");
  ASSERT_TRUE(file.isValid());

  ASSERT_TRUE(file.removeAndRecreate());
  EXPECT_TRUE(file.isOk());
  EXPECT_EQ(file.count(), 0) << "removeAndRecreate clears the list";
  EXPECT_FALSE(file.isOpen());
  EXPECT_TRUE(file.put("key", "first"));
  EXPECT_TRUE(file.put("key", "second"));
  // The length 3 carries the value past its NUL byte; a length measured from the text would stop
  // after the a.
  EXPECT_TRUE(file.put("bin", std::string("a\0b", 3).c_str(), 0, 3));
  EXPECT_EQ(file.exists("key"), 1);
  EXPECT_EQ(file.exists("nokey"), 0);
  ASSERT_TRUE(file.finishCreate());
  ASSERT_TRUE(file.isOpen()) << file.lastText();
  EXPECT_EQ(file.count(), 0);

  EXPECT_EQ(file.getString("key", 0), "first");
  EXPECT_EQ(file.getString("key", 1), "second");
  // Values under one key are numbered from 0 in the order they were put; a number past the last
  // gives an empty string, just as a missing key does.
  EXPECT_EQ(file.getString("key", 2), "");
  EXPECT_EQ(file.getString("missing", 0), "");
  EXPECT_EQ(file.getString("bin", 0), std::string("a\0b", 3));
  // The stamps the object adds itself: =0.2 the version, =0.4 the source's size, =0.5 its
  // modification time in UTC, =0.6 the mark of exact dates. =0.3, the size limit marker, stays
  // empty in a file that kept within the limit.
  EXPECT_EQ(file.getString("=0.2", 0), "1.7");
  EXPECT_EQ(file.getString("=0.6", 0), "1");
  EXPECT_EQ(file.getString("=0.4", 0), "12");
  EXPECT_EQ(file.getString("=0.5", 0), asctimeUtc(sourceTime()));
  EXPECT_EQ(file.getString("=0.3", 0), "");
  EXPECT_FALSE(file.put("late", "x")) << "records are refused once the file is finished";

  // The same file opens again as current, and reopening by the object works too.
  kx_cdb_file again(m_index.c_str(), "1.7", m_source.c_str());
  EXPECT_TRUE(again.openOrCreate(false)) << again.lastText();
  EXPECT_EQ(again.getString("key", 1), "second");
  again.close();
  EXPECT_FALSE(again.isOpen());
  EXPECT_EQ(again.getString("key", 0), "");
}

TEST_F(KxCdbFileTest, IntegersUseTheFewestBytes) {
  struct Case {
    std::uint64_t value;
    std::size_t bytes;
  };
  // High zero bytes are dropped, though 0 still takes one byte: 0xFFFF needs two, 0x10000 three.
  const std::vector<Case> ints32 = {{0, 1},       {0xFF, 1},       {0x100, 2},     {0xFFFF, 2},
                                    {0x10000, 3}, {0x01000000, 4}, {0xFFFFFFFF, 4}};
  const std::vector<Case> ints64 = {
      {0, 1}, {0x100000000ull, 5}, {0x00FFFFFFFFFFFFFFull, 7}, {0xFFFFFFFFFFFFFFFFull, 8}};
  kx_cdb_file file(m_index.c_str(), "", "");
  ASSERT_TRUE(file.removeAndRecreate());
  for (std::size_t i = 0; i < ints32.size(); ++i)
    ASSERT_TRUE(file.putInt32(("i" + std::to_string(i)).c_str(),
                              static_cast<std::uint32_t>(ints32[i].value)));
  for (std::size_t i = 0; i < ints64.size(); ++i)
    ASSERT_TRUE(file.putInt64(("o" + std::to_string(i)).c_str(), ints64[i].value));
  ASSERT_TRUE(file.finishCreate());

  for (std::size_t i = 0; i < ints32.size(); ++i) {
    const std::string key = "i" + std::to_string(i);
    EXPECT_EQ(file.getString(key.c_str(), 0).size(), ints32[i].bytes) << ints32[i].value;
    EXPECT_EQ(static_cast<std::uint32_t>(file.getInt(key.c_str())), ints32[i].value);
    EXPECT_EQ(file.getOffset(key.c_str()), ints32[i].value);
  }
  for (std::size_t i = 0; i < ints64.size(); ++i) {
    const std::string key = "o" + std::to_string(i);
    EXPECT_EQ(file.getString(key.c_str(), 0).size(), ints64[i].bytes) << ints64[i].value;
    EXPECT_EQ(file.getOffset(key.c_str()), ints64[i].value);
  }
  // An absent key reads as 0 without a message, so these getters cannot tell it from a stored 0;
  // exists can.
  EXPECT_EQ(file.getInt("absent"), 0);
  EXPECT_EQ(file.getOffset("absent"), 0u);
  EXPECT_TRUE(file.isOk());
  EXPECT_EQ(file.count(), 0);

  // A value wider than the getter is reported and cut to the getter's width.
  EXPECT_EQ(static_cast<std::uint32_t>(file.getInt("o1")), 0u);
  // o1 holds 0x100000000, five bytes long, whose low four bytes are all zero, hence the 0 above.
  EXPECT_EQ(file.lastNumber(), 40);
  EXPECT_EQ(file.lastText(), "Value in cdb cache file (" + m_index.string() +
                                 ") is corrupt: Length of integer > 4 bytes");
}

TEST_F(KxCdbFileTest, OffsetLongerThanEightBytesIsReported) {
  // The version record is needed for the open below to succeed; without it the file counts as
  // incomplete.
  writeRaw({{"big", "123456789"}, {"=0.2", "1.0"}});
  kx_cdb_file file(m_index.c_str(), "1.0", "");
  ASSERT_TRUE(file.openOrCreate(false));
  // Bytes are read lowest first: '1' (0x31) ends up in the lowest place, '8' (0x38) in the
  // highest, and the ninth character is dropped.
  EXPECT_EQ(file.getOffset("big"), 0x3837363534333231ull);
  EXPECT_EQ(file.lastNumber(), 40);
  EXPECT_NE(file.lastText().find("Length of offset > 8 bytes"), std::string::npos);
}

TEST_F(KxCdbFileTest, EmptySourceAndVersionSkipTheirChecks) {
  create("", "");
  kx_cdb_file file(m_index.c_str(), "", "");
  ASSERT_TRUE(file.openOrCreate(false));
  EXPECT_EQ(file.getString("=0.4", 0), "unknown");
  EXPECT_EQ(file.getString("=0.5", 0), "unknown");
  EXPECT_EQ(file.getString("=0.2", 0), "");
  // With a version text wanted, the same file is incomplete.
  kx_cdb_file versioned(m_index.c_str(), "1.0", "");
  EXPECT_FALSE(versioned.openOrCreate(false));
  EXPECT_EQ(versioned.lastNumber(), 48);
}

TEST_F(KxCdbFileTest, OutdatedFilesGiveTheirMessage) {
  const std::int64_t now = sourceTime();
  const std::string date = asctimeUtc(now);
  const std::string size = "12";
  struct Case {
    const char* name;
    Records records;
    int whenRecreating;  // 0: the file is current
    int otherwise;
  };
  // Without =0.6 a date that is off by exactly 3600 seconds either way still passes; 1 or 7200
  // seconds do not. With =0.6 set to 1 the same hour makes the file outdated. The message number
  // also depends on whether the caller means to recreate: 53 if so, 54 if not.
  const std::vector<Case> cases = {
      {"current", {{"=0.5", date}, {"=0.6", "1"}, {"=0.4", size}, {"=0.2", "1.0"}}, 0, 0},
      {"no version record", {{"=0.5", date}, {"=0.4", size}}, 47, 48},
      {"other version", {{"=0.5", date}, {"=0.4", size}, {"=0.2", "0.9"}}, 45, 46},
      {"size changed", {{"=0.5", date}, {"=0.6", "1"}, {"=0.4", "13"}, {"=0.2", "1.0"}}, 53, 54},
      {"date changed", {{"=0.5", asctimeUtc(now - 1)}, {"=0.4", size}, {"=0.2", "1.0"}}, 53, 54},
      {"an hour earlier, old file",
       {{"=0.5", asctimeUtc(now - 3600)}, {"=0.4", size}, {"=0.2", "1.0"}},
       0,
       0},
      {"an hour later, old file",
       {{"=0.5", asctimeUtc(now + 3600)}, {"=0.4", size}, {"=0.2", "1.0"}},
       0,
       0},
      {"an hour off, exact dates",
       {{"=0.5", asctimeUtc(now - 3600)}, {"=0.6", "1"}, {"=0.4", size}, {"=0.2", "1.0"}},
       53,
       54},
      {"two hours off, old file",
       {{"=0.5", asctimeUtc(now - 7200)}, {"=0.4", size}, {"=0.2", "1.0"}},
       53,
       54},
      {"blank date", {{"=0.5", ""}, {"=0.6", "1"}, {"=0.4", size}, {"=0.2", "1.0"}}, 53, 54},
      {"old size limit marker",
       {{"=0.3", "4Gb"}, {"=0.2", "1.0"}, {"=0.5", date}, {"=0.4", size}},
       44,
       42},
  };
  for (const Case& c : cases) {
    for (bool recreate : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (recreate ? ", recreate" : ", keep"));
      writeRaw(c.records);
      kx_cdb_file file(m_index.c_str(), "1.0", m_source.c_str());
      const int expected = recreate ? c.whenRecreating : c.otherwise;
      EXPECT_EQ(file.openOrCreate(recreate), expected == 0);
      EXPECT_EQ(file.lastNumber(), expected) << file.lastText();
      EXPECT_EQ(file.isOpen(), expected == 0);
      // Of these outcomes only 42 makes the object unusable. It comes from the size limit marker
      // when the file is kept; the same 4Gb marker with recreation gives 44, and the index may be
      // rebuilt.
      EXPECT_EQ(file.isValid(), expected != 42);
    }
  }
}

TEST_F(KxCdbFileTest, ChangedMessageNamesBothStates) {
  create("1.0", m_source.c_str());
  const std::string stored = asctimeUtc(sourceTime());
  // With the source gone its present date and size are empty, which leaves the double blanks in
  // the text expected below.
  std::filesystem::remove(m_source);
  kx_cdb_file file(m_index.c_str(), "1.0", m_source.c_str());
  EXPECT_FALSE(file.openOrCreate(true));
  EXPECT_EQ(file.lastNumber(), 53);
  EXPECT_EQ(file.lastText(), m_source.string() + " changed.  (was " + stored +
                                 "),  bytes (was 12). Re-creating the cache file");
  EXPECT_TRUE(file.isValid());
}

TEST_F(KxCdbFileTest, DayWithBlankOrZeroComparesEqual) {
  // 5 March 2024, 10:00:00 UTC: a one-digit day.
  const auto when = std::chrono::sys_seconds{std::chrono::seconds{1709632800}};
  std::filesystem::last_write_time(m_source, std::chrono::file_clock::from_sys(when));
  const std::string blank = asctimeUtc(1709632800);
  ASSERT_EQ(blank, "Tue Mar  5 10:00:00 2024");
  std::string zero = blank;
  // Position 8 is the blank before the 5, so the text becomes "Mar 05".
  zero[8] = '0';
  for (const std::string& stored : {blank, zero}) {
    writeRaw({{"=0.5", stored}, {"=0.6", "1"}, {"=0.4", "12"}, {"=0.2", "1.0"}});
    kx_cdb_file file(m_index.c_str(), "1.0", m_source.c_str());
    EXPECT_TRUE(file.openOrCreate(false)) << stored << ": " << file.lastText();
  }
}

TEST_F(KxCdbFileTest, SizeLimitIsReportedOnceAndMarksTheFile) {
  // The estimate starts at 2048 and a record costs key + value + 24 bytes.
  SmallLimitCdbFile file(m_index.string(), 2048 + 2 * 30);
  ASSERT_TRUE(file.removeAndRecreate());
  EXPECT_TRUE(file.put("k1", "valu"));
  EXPECT_TRUE(file.put("k2", "valu"));
  // Each record costs 2 + 4 + 24 = 30. k1 makes 2078 and k2 2108, which equals the limit and is
  // still accepted; k3 would make 2138.
  EXPECT_FALSE(file.put("k3", "valu"));
  EXPECT_EQ(file.count(), 1);
  EXPECT_EQ(file.lastText(), "Cannot use cache file (" + m_index.string() +
                                 ") which exceeded max size of 256TB. Try deleting the cache file "
                                 "and retrying");
  EXPECT_FALSE(file.put("k4", "v"));
  EXPECT_EQ(file.count(), 1) << "the limit is reported once per creation";
  // The build ends without an open file, yet leaves one on disk that tells later readers of the
  // limit. They get 42 even when asked to recreate, and do not build their way to the same limit
  // again.
  file.finishCreate();
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(file.isValid());

  kx_cdb_file reader(m_index.c_str(), "1.0", "");
  EXPECT_FALSE(reader.openOrCreate(true));
  EXPECT_EQ(reader.lastNumber(), 42);
  EXPECT_FALSE(reader.isValid());
  EXPECT_FALSE(reader.removeAndRecreate()) << "an unusable object never rewrites the file";
  EXPECT_TRUE(std::filesystem::exists(m_index));
}

TEST_F(KxCdbFileTest, FileUnderConstructionIsLeftAlone) {
  kx_cdb_file creator(m_index.c_str(), "1.0", "");
  ASSERT_TRUE(creator.removeAndRecreate());
  ASSERT_TRUE(creator.put("k", "v"));

  kx_cdb_file reader(m_index.c_str(), "1.0", "");
  EXPECT_FALSE(reader.openOrCreate(true));
  EXPECT_EQ(reader.lastNumber(), 49);
  EXPECT_FALSE(reader.isValid());
  EXPECT_FALSE(reader.removeAndRecreate());
  // A fresh object is needed: reader is already invalid and would refuse whether or not the lock
  // stood in the way.
  kx_cdb_file rebuilder(m_index.c_str(), "1.0", "");
  EXPECT_FALSE(rebuilder.removeAndRecreate()) << "must not remove a file another task builds";
  EXPECT_EQ(rebuilder.lastNumber(), 49);

  // Another process meets the same lock.
  const pid_t child = ::fork();
  // The child answers through its exit status, as a failed expectation there would not reach the
  // parent. _exit skips destructors and test cleanup, so the copy of creator in the child is not
  // torn down; 49 fits the eight bits of a status.
  if (child == 0) {
    kx_cdb_file other(m_index.c_str(), "1.0", "");
    const bool opened = other.openOrCreate(false);
    ::_exit(opened ? 0 : other.lastNumber());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 49);

  ASSERT_TRUE(creator.finishCreate());
  EXPECT_TRUE(creator.isOpen());
  kx_cdb_file later(m_index.c_str(), "1.0", "");
  EXPECT_TRUE(later.openOrCreate(false));
  EXPECT_EQ(later.getString("k", 0), "v");
}

// The group (granted to the web server's account elsewhere) shares the file;
// no umask makes it open to every account.
TEST_F(KxCdbFileTest, GroupSharesWhatOneBuildsAndOthersNever) {
  namespace fs = std::filesystem;
  // The group bits come out as those of mode 0660 less the umask: 022 takes away group write, 077
  // all of the group's access. Others get nothing even under umask 0.
  const struct {
    mode_t umask;
    fs::perms group;
  } cases[] = {
      {0, fs::perms::group_read | fs::perms::group_write},
      {002, fs::perms::group_read | fs::perms::group_write},
      {022, fs::perms::group_read},
      {077, fs::perms::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    // The umask belongs to the whole process, so it is put back before the assertion, which could
    // leave the test early.
    const mode_t previous = ::umask(c.umask);
    kx_cdb_file file(m_index.c_str(), "1.0", "");
    const bool built = file.removeAndRecreate() && file.finishCreate();
    ::umask(previous);
    ASSERT_TRUE(built);
    const fs::perms perms = fs::status(m_index).permissions();
    EXPECT_EQ(perms & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(perms & fs::perms::group_all, c.group);
    EXPECT_EQ(perms & fs::perms::others_all, fs::perms::none);
  }
}

// The file is written beside its name and bears it only once complete; what
// a killed writer left beside (no lock on it any more) is replaced.
TEST_F(KxCdbFileTest, FileBearsItsNameOnlyWhenComplete) {
  const std::filesystem::path beside = m_index.string() + kx_cdb_file::kBuildSuffix;
  korvex::test::writeFile(beside, "left by a writer that was killed");
  kx_cdb_file file(m_index.c_str(), "1.0", "");
  ASSERT_TRUE(file.removeAndRecreate());
  ASSERT_TRUE(file.put("k", "v"));
  EXPECT_FALSE(std::filesystem::exists(m_index));
  EXPECT_TRUE(std::filesystem::exists(beside));
  ASSERT_TRUE(file.finishCreate());
  EXPECT_FALSE(std::filesystem::exists(beside));
  kx_cdb_file reader(m_index.c_str(), "1.0", "");
  ASSERT_TRUE(reader.openOrCreate(false)) << reader.lastText();
  EXPECT_EQ(reader.getString("k", 0), "v");
}

TEST_F(KxCdbFileTest, AbandonedCreationIsNeitherUsedNorComplete) {
  // A finished index stands here first, so the checks at the end also show that giving up a
  // rebuild does not bring the old file back.
  writeRaw({{"=0.2", "1.0"}});
  kx_cdb_file first(m_index.c_str(), "1.0", "");
  ASSERT_TRUE(first.removeAndRecreate());
  kx_cdb_file second(m_index.c_str(), "1.0", "");
  EXPECT_FALSE(second.openOrCreate(true));
  EXPECT_EQ(second.lastNumber(), 49);
  first.close();  // abandons the creation
  EXPECT_FALSE(first.put("k", "v"));
  EXPECT_EQ(first.exists("k"), 0);

  kx_cdb_file third(m_index.c_str(), "1.0", "");
  EXPECT_FALSE(third.openOrCreate(true)) << "an abandoned file is not complete";
  EXPECT_TRUE(third.isValid());
  EXPECT_FALSE(std::filesystem::exists(m_index)) << "nothing is left of it";
  EXPECT_FALSE(std::filesystem::exists(m_index.string() + kx_cdb_file::kBuildSuffix));
}

// An index that cannot be made names the system's reason with its path.
TEST_F(KxCdbFileTest, ACreationThatFailsNamesTheReason) {
  const std::filesystem::path nowhere = m_dir / "missing" / "index.cdb";
  kx_cdb_file file(nowhere.c_str(), "1.0", "");
  EXPECT_FALSE(file.removeAndRecreate());
  EXPECT_EQ(file.lastNumber(), 37);
  EXPECT_NE(file.lastText().find(nowhere.string() + " (No such file or directory)"),
            std::string::npos)
      << file.lastText();
}

TEST_F(KxCdbFileTest, WriteFailureIsReportedOnceAndLeavesNoFile) {
  // In a child process, so that the file size limit stays there.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Ignoring the signal above makes a write past the limit fail with an error instead of ending
    // the process. The limit is 65536 bytes, and 20 values of 10000 bytes go well beyond it.
    struct rlimit limit = {64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    kx_cdb_file file(m_index.c_str(), "1.0", "");
    // Each exit status from 10 to 15 names the step that failed, since the parent checks nothing
    // else of the child.
    if (!file.removeAndRecreate()) ::_exit(10);
    const std::string value(10000, 'v');
    int refused = 0;
    for (int i = 0; i < 20; ++i)
      if (!file.put(("k" + std::to_string(i)).c_str(), value.c_str())) ++refused;
    if (refused == 0) ::_exit(11);
    if (file.count() != 1 || file.lastNumber() != 41) ::_exit(12);
    if (file.lastText().find("Error -1 (File too large)") == std::string::npos) ::_exit(13);
    if (file.finishCreate()) ::_exit(14);
    if (std::filesystem::exists(m_index)) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KxCdbFileTest, CorruptFileCannotBeInitialised) {
  // Nine bytes cannot hold the 2048-byte header a cdb file starts with.
  korvex::test::writeFile(m_index, "too short");
  kx_cdb_file file(m_index.c_str(), "1.0", "");
  EXPECT_FALSE(file.openOrCreate(true));
  EXPECT_EQ(file.lastNumber(), 39);
  EXPECT_EQ(file.lastText(),
            "Failed to initialise cache file (" + m_index.string() + "). Error code -3");
  // A corrupt file, unlike a locked one, leaves the object valid, so the rebuild below may replace
  // it.
  EXPECT_TRUE(file.isValid());
  ASSERT_TRUE(file.removeAndRecreate());
  ASSERT_TRUE(file.finishCreate());
  EXPECT_TRUE(file.isOpen());
}

}  // namespace
}  // namespace tessolin
