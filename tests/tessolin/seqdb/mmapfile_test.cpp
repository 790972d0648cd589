/*
 * Checks the memory-mapped file class in its two ways of working: one view of the whole file, and
 * windows mapped on demand as getPointer asks for ranges. The fixture writes a file whose bytes
 * tell their own offset, so a test can prove that a returned pointer leads to the right place and
 * not merely that it is not null. Further tests cover copies of an open object and failures to
 * open, each failure run in a sandbox of its own so that its messages can be counted.
 */
#include "tessolin/seqdb/mmapfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

constexpr int kReportAll = 0;

// Mapped bytes have no terminating NUL, so the length must be given.
std::string text(const void* at, std::size_t length) {
  return std::string(static_cast<const char*>(at), length);
}

class MemoryMappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_granule = sysconf(_SC_PAGESIZE);
    // Every byte says where it is: byte i holds 'a' + i % 26.
    std::string bytes(static_cast<std::size_t>(3 * m_granule + 100), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    korvex::test::writeFile(path(), bytes);
    m_size = static_cast<std::int64_t>(bytes.size());
  }

  std::string path() const { return (m_sandbox.root() / "db.s00").string(); }
  static char expectedAt(std::int64_t offset) { return static_cast<char>('a' + offset % 26); }

  korvex::test::EngineSandbox m_sandbox;
  std::int64_t m_granule = 0;
  std::int64_t m_size = 0;
};

TEST_F(MemoryMappedFileTest, WholeViewReadOnlyWithBoundsOnEveryOffset) {
  CMemoryMappedFile file;
  int error = -1;
  ASSERT_TRUE(file.open(path().c_str(), true, &error, 0, 0, 0, true));
  // Started at -1, so 0 shows that a successful open sets the error number and does not just leave
  // it alone.
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(file.isOpen());
  EXPECT_TRUE(file.isReadOnly());
  EXPECT_EQ(file.getFileSize(), m_size);
  EXPECT_EQ(file.getViewLength(), m_size);

  const struct {
    std::int64_t offset;
    bool inside;
  } kCases[] = {{0, true}, {m_size - 1, true}, {m_size, false}, {m_size + 1, false}, {-1, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset);
    const void* at = file.getPointer(c.offset, 1);
    EXPECT_EQ(at != nullptr, c.inside);
    if (at != nullptr) {
      EXPECT_EQ(*static_cast<const char*>(at), expectedAt(c.offset));
    }
  }
}

TEST_F(MemoryMappedFileTest, ReadWriteViewWritesTheFileAndReopens) {
  CMemoryMappedFile file;
  int error = -1;
  ASSERT_TRUE(file.open(path().c_str(), false, &error, 0, 0, 0, true));
  EXPECT_FALSE(file.isReadOnly());
  std::memcpy(file.getPointer(10, 4), "JOB1", 4);
  file.close();
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.getPointer(0, 1), nullptr);
  // Read through ordinary file access after close, which shows that the change reached the file
  // and not only a private copy of the page.
  EXPECT_EQ(korvex::test::readFile(path()).substr(10, 4), "JOB1");

  ASSERT_TRUE(file.open(path().c_str(), true, &error, 0, 0, 0, true));
  EXPECT_EQ(text(file.getPointer(10, 4), 4), "JOB1");
}

TEST_F(MemoryMappedFileTest, AnEmptyFileOpensWithNothingToPointAt) {
  const std::string empty = (m_sandbox.root() / "empty.control").string();
  korvex::test::writeFile(empty, "");
  CMemoryMappedFile file;
  int error = -1;
  // The system refuses a mapping of length zero, yet opening an empty file has to succeed;
  // afterwards even a range of no bytes yields null.
  ASSERT_TRUE(file.open(empty.c_str(), false, &error, 0, 0, 0, true));
  EXPECT_EQ(file.getFileSize(), 0);
  EXPECT_EQ(file.getPointer(0, 0), nullptr);
  EXPECT_EQ(file.getPointer(0, 8), nullptr);
}

TEST_F(MemoryMappedFileTest, WindowsMoveOnlyWhenARangeLeavesThem) {
  CMemoryMappedFile file;
  int error = -1;
  const int extra = 100;
  ASSERT_TRUE(
      file.open(path().c_str(), true, &error, CMemoryMappedFile::kWindowsOnDemand, 0, extra, true));
  // In this mode open maps nothing; the first getPointer creates the first window.
  EXPECT_EQ(file.getViewLength(), 0);

  const char* first = static_cast<const char*>(file.getPointer(5, 10));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, expectedAt(5));
  EXPECT_EQ(file.getWindowStart(), 0);
  // The window starts at offset 0, the page border below 5, and its length is one page plus the
  // extra 100 plus the 5 bytes in front of the offset: 4096 + 100 + 5 = 4201.
  EXPECT_EQ(file.getViewLength(), m_granule + extra + 5);

  // Inside the window: the same view.
  const std::int64_t windowEnd = file.getViewLength();
  // Offset 4200 is the last byte of the window, so the address must be first + 4195, counted from
  // offset 5. An equal address means that nothing was mapped again.
  EXPECT_EQ(file.getPointer(windowEnd - 1, 1), first + windowEnd - 1 - 5);
  // One byte past it: a new window aligned to the granule.
  const char* moved = static_cast<const char*>(file.getPointer(windowEnd, 1));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(*moved, expectedAt(windowEnd));
  // Offset 4201 lies outside, and the new window starts at 4201 - 4201 % 4096 = 4096. The byte has
  // been checked before the next call, which may move the window again.
  EXPECT_EQ(file.getWindowStart(), windowEnd - windowEnd % m_granule);

  // A range running past the end of the file: a window cut at the end.
  const char* tail = static_cast<const char*>(file.getPointer(m_size - 3, 1000));
  ASSERT_NE(tail, nullptr);
  const std::string lastThree = {expectedAt(m_size - 3), expectedAt(m_size - 2),
                                 expectedAt(m_size - 1)};
  EXPECT_EQ(text(tail, 3), lastThree);
  EXPECT_EQ(file.getWindowStart() + file.getViewLength(), m_size);
  EXPECT_EQ(file.getPointer(m_size, 1), nullptr);
}

TEST_F(MemoryMappedFileTest, CopiesShareTheWholeViewAndMapTheirOwnWindows) {
  CMemoryMappedFile whole;
  int error = -1;
  ASSERT_TRUE(whole.open(path().c_str(), true, &error, 0, 0, 0, true));
  const void* start = whole.getPointer(0, 1);
  {
    CMemoryMappedFile copy(whole);
    EXPECT_TRUE(copy.isCopy());
    EXPECT_EQ(copy.getPointer(0, 1), start);
    copy.close();
  }
  // Closing the copy must not unmap the view it shared, so the owner reads its last byte once
  // more.
  EXPECT_EQ(*static_cast<const char*>(whole.getPointer(m_size - 1, 1)), expectedAt(m_size - 1));

  CMemoryMappedFile windowed;
  ASSERT_TRUE(
      windowed.open(path().c_str(), true, &error, CMemoryMappedFile::kWindowsOnDemand, 0, 0, true));
  const void* ownerWindow = windowed.getPointer(2 * m_granule, 1);
  CMemoryMappedFile copy(windowed);
  const char* copyWindow = static_cast<const char*>(copy.getPointer(1, 1));
  ASSERT_NE(copyWindow, nullptr);
  EXPECT_EQ(*copyWindow, expectedAt(1));
  copy.close();
  // The copy mapped the first page while the owner's window stood at the third. An unchanged
  // address shows that neither the copy's window nor its close moved the owner's.
  EXPECT_EQ(windowed.getPointer(2 * m_granule, 1), ownerWindow);
}

// Address space the child may still take: enough for its own work, not for
// a view of a gigabyte.
void limitAddressSpace() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  // The first number in statm is the process's size in pages. The limit allows 64 MiB more than
  // that, so mapping the 1 GiB file must fail. Hard and soft limit are both lowered, which is why
  // this runs only inside a sandbox.
  const rlim_t limit =
      static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE))) +
      (64u << 20);
  const rlimit bound{limit, limit};
  setrlimit(RLIMIT_AS, &bound);
}

TEST_F(MemoryMappedFileTest, OpenFailuresSetAndReportTheirMessages) {
  const std::string missing = (m_sandbox.root() / "missing.t00").string();
  const std::string directory = m_sandbox.root().string();
  const std::string large = (m_sandbox.root() / "large.i00").string();
  korvex::test::writeFile(large, "x");
  std::filesystem::resize_file(large, 1ull << 30);  // sparse: takes no disk

  // The same path can fail with different numbers: a directory gives 49 by default but 47 when the
  // mapping is made here.
  const struct {
    const char* name;
    std::string path;
    int flags;
    bool limitMemory;
    int expected;
  } kCases[] = {
      {"missing file", missing, 0, false, 47},
      {"missing file, mapping made here", missing, CMemoryMappedFile::kCreateMappingHere, false,
       47},
      {"not a file: no mapping of it", directory, 0, false, 49},
      {"not a file, mapping made here", directory, CMemoryMappedFile::kCreateMappingHere, false,
       47},
      {"no room for the view", large, 0, true, 50},
  };
  for (const auto& c : kCases) {
    for (const bool report : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (report ? ", reported" : ", quiet"));
      korvex::test::EngineSandbox sandbox;
      const auto outcome = sandbox.run([&] {
        if (c.limitMemory) limitAddressSpace();
        CMemoryMappedFile file;
        int error = 0;
        EXPECT_FALSE(file.open(c.path.c_str(), false, &error, c.flags, 0, 0, report));
        // The error number is set whether or not the failure is reported; the report argument
        // decides only about the log.
        EXPECT_EQ(error, c.expected);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.getPointer(0, 1), nullptr);
      });
      ASSERT_EQ(outcome.exitCode, kReportAll) << outcome.output;
      EXPECT_EQ(sandbox.timesLogged(c.expected), report ? 1 : 0) << sandbox.errorLog();
      // The sum over all three messages shows that no second one was logged beside the expected
      // one.
      EXPECT_EQ(sandbox.timesLogged(47) + sandbox.timesLogged(49) + sandbox.timesLogged(50),
                report ? 1 : 0);
      if (report) {
        EXPECT_NE(sandbox.errorLog().find(c.path), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace tessolin
