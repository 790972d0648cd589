/*
 * Exercises the file helpers on real files in a temporary sandbox: line reading, descriptors,
 * locks, times, directories, permissions, environment names and file search. Calls expected to
 * write to the error log, or to end the process, run in a forked child through the sandbox; the
 * test then checks the child's exit code, its output and the log it left. An expectation that
 * fails in the child shows up as a non-zero exit code, which is why that code is compared even
 * where the log is the real subject.
 */
#include "tessolin/io/file_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/common/kx_findfiles.h"
#include "kxparser/configfiles/korvexdat/kx_clusterparams.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "platform/file_lock.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

// Binary mode keeps CR and LF exactly as given. The temporary stream closes at the end of the
// statement, so the text is in the file when the function returns.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Reports land in the sandbox's logs/ when the code runs in its child; the
// files under test sit in m_dir, the sandbox's root.
class FileHelpersTest : public ::testing::Test {
 protected:
  // Has to stay declared ahead of m_dir, which is initialised from it: members are built in the
  // order of their declaration.
  korvex::test::EngineSandbox m_sandbox;
  const std::filesystem::path m_dir = m_sandbox.root();
};

// What one call of readLine gave. A gotLineEnd of 0 means that the buffer was full before the line
// ended and the next piece continues it.
struct Piece {
  std::string text;
  int gotLineEnd;
  bool operator==(const Piece&) const = default;
};

// googletest finds this through the argument's namespace and prints the pieces with it when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << "{\"" << piece.text << "\", " << piece.gotLineEnd << "}";
}

// Reads until a call reports the end of the file; that last call brings no piece and is dropped.
// Both flags start at -1, so a flag that readLine left unset would show up as a wrong value.
std::vector<Piece> readAllLines(const std::filesystem::path& path, unsigned size,
                                bool skipComments) {
  const int fd = openFileDescriptor(path.c_str(), true);
  std::vector<Piece> pieces;
  std::vector<char> buffer(size);
  for (;;) {
    int gotLineEnd = -1;
    int atEnd = -1;
    const int length =
        tessolin::readLine(fd, buffer.data(), size, &gotLineEnd, skipComments, &atEnd);
    if (atEnd == 1) break;
    EXPECT_EQ(length, static_cast<int>(std::strlen(buffer.data())));
    pieces.push_back({buffer.data(), gotLineEnd});
  }
  closeFileDescriptor(fd);
  return pieces;
}

TEST_F(FileHelpersTest, ReadLineInPieces) {
  const auto path = m_dir / "lines.txt";
  // A size of 8 leaves seven characters and the terminator, so the 16 characters of "#comment,
  // longer" come in pieces of 7, 7 and 2. The lone CR at the end of the file still ends "last" and
  // is not part of it.
  writeText(path, "first\r\nsecond\n\r\n#comment, longer\n;x\nabcdefghij\nlast\r");
  EXPECT_EQ(readAllLines(path, 8, false), (std::vector<Piece>{{"first", 1},
                                                              {"second", 1},
                                                              {"", 1},
                                                              {"#commen", 0},
                                                              {"t, long", 0},
                                                              {"er", 1},
                                                              {";x", 1},
                                                              {"abcdefg", 0},
                                                              {"hij", 1},
                                                              {"last", 1}}));
  // Skipping drops the empty line as well as those starting with '#' or ';', and a skipped line
  // goes as a whole: the later pieces of the long comment do not appear.
  EXPECT_EQ(
      readAllLines(path, 8, true),
      (std::vector<Piece>{{"first", 1}, {"second", 1}, {"abcdefg", 0}, {"hij", 1}, {"last", 1}}));
}

// The protein titles are read through a block from any line start: every
// offset, every block size (a CR LF split by a block's end included) and
// every piece size give the pieces the descriptor gives.
TEST_F(FileHelpersTest, BlockedReaderReadsTheLinesTheDescriptorReads) {
  const auto path = m_dir / "titles.fasta";
  const std::string text =
      ">sp|P1| first title\r\nMKV\r\n\n#skip\n>P2 a longer title, longer than a piece\nAC\r"
      "\n;x\n>P3\rGG\n>P4 last";
  writeText(path, text);
  // The reference result: one line from the given offset, read through a descriptor of its own so
  // that the position of fd below is not touched.
  const auto descriptorPieces = [&](std::int64_t offset, unsigned size, bool skip) {
    const int fd = openFileDescriptor(path.c_str(), true);
    seekFile(fd, offset, 0);
    std::vector<Piece> pieces;
    std::vector<char> buffer(size);
    // Comments are skipped at the first piece only. A later piece starts in the middle of a line,
    // where a '#' or ';' is ordinary text.
    for (int gotLineEnd = 0, atEnd = 0; gotLineEnd == 0 && atEnd == 0; skip = false) {
      tessolin::readLine(fd, buffer.data(), size, &gotLineEnd, skip, &atEnd);
      // Folds both flags into one number: 0 for a piece cut by the buffer, 1 for a line end, 2 for
      // the end of the file, 3 for both.
      pieces.push_back({buffer.data(), gotLineEnd + 2 * atEnd});
    }
    // The position afterwards joins the comparison, so the two readers must agree on how many
    // bytes they used and not just on the text.
    pieces.push_back({"at", static_cast<int>(seekFile(fd, 0, 1))});
    closeFileDescriptor(fd);
    return pieces;
  };
  const int fd = openFileDescriptor(path.c_str(), true);
  // A block of 1 splits every CR LF between two blocks, while 65536 takes the whole text at once.
  for (const std::size_t block : {1, 2, 3, 5, 16, 65536}) {
    // One reader serves all piece sizes and offsets of a block size, so seek is also tried
    // backwards, from the end of the text to offset 0 with an old block still loaded.
    BlockedFileReader reader(block);
    reader.attach(fd);
    for (const unsigned size : {2u, 3u, 8u, 512u}) {
      for (const bool skip : {false, true}) {
        // Runs up to and including the size of the text, so that a read starting at the end of the
        // file is compared too.
        for (std::int64_t offset = 0; offset <= static_cast<std::int64_t>(text.size()); ++offset) {
          reader.seek(offset);
          std::vector<Piece> pieces;
          std::vector<char> buffer(size);
          for (int gotLineEnd = 0, atEnd = 0, first = 1; gotLineEnd == 0 && atEnd == 0;
               first = 0) {
            tessolin::readLine(reader, buffer.data(), size, &gotLineEnd, skip && first != 0, &atEnd);
            pieces.push_back({buffer.data(), gotLineEnd + 2 * atEnd});
          }
          pieces.push_back({"at", static_cast<int>(reader.tell())});
          EXPECT_EQ(pieces, descriptorPieces(offset, size, skip))
              << "block " << block << ", piece " << size << ", offset " << offset;
        }
      }
    }
  }
  // Neither reads nor moves the descriptor's own position.
  EXPECT_EQ(seekFile(fd, 0, 1), 0);
  closeFileDescriptor(fd);
}

TEST_F(FileHelpersTest, DescriptorsWriteSeekAndRead) {
  const auto path = (m_dir / "data.bin").string();
  const int fd = openFileDescriptor(path.c_str(), false);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(writeFileDescriptor(fd, "0123456789", 10));
  // The last argument is the origin: 2 is the end, 1 the current position, 0 the start. Of ten
  // bytes, -3 from the end is 7, one further is 8, and the read of three bytes from 2 gives "234".
  EXPECT_EQ(seekFile(fd, -3, 2), 7);
  EXPECT_EQ(seekFile(fd, 1, 1), 8);
  EXPECT_EQ(seekFile(fd, 2, 0), 2);
  char buffer[4] = {};
  EXPECT_EQ(readFileDescriptor(fd, buffer, 3), 3);
  EXPECT_STREQ(buffer, "234");
  closeFileDescriptor(fd);
  EXPECT_EQ(getFileSize(path.c_str()), 10);
  // A missing file has size 0 just like an empty one; fileExists is what tells them apart.
  EXPECT_EQ(getFileSize((m_dir / "missing").c_str()), 0);
  EXPECT_TRUE(fileExists(path.c_str(), true));
  EXPECT_FALSE(fileExists((m_dir / "missing").c_str(), false));
  // Opening for writing empties the file.
  const int again = openFileDescriptor(path.c_str(), false);
  closeFileDescriptor(again);
  EXPECT_EQ(getFileSize(path.c_str()), 0);
}

TEST_F(FileHelpersTest, OpenFailures) {
  const std::string missing = (m_dir / "missing.txt").string();
  std::string errorText;
  // With a string to take the text, the failure is handed to the caller and the process goes on,
  // although the same message is fatal when openFile reports it below.
  EXPECT_EQ(openFileDescriptor(missing.c_str(), true, &errorText), -1);
  // rfind with position 0 looks at the start only, so this is a test for a prefix.
  EXPECT_EQ(errorText.rfind("Error [M00012 - Job -1 - X", 0), 0u) << errorText;
  EXPECT_NE(errorText.find("Can't open " + missing + " for \"reading\". Error "),
            std::string::npos);
  EXPECT_EQ(openFile(missing.c_str(), "rt", false), nullptr);

  // Reported, message 12 is fatal.
  const auto outcome = m_sandbox.run([&] { openFile(missing.c_str(), "rt", true); });
  // Neither 0 nor kChildFailedExitCode: the report ended the child before the body could return.
  EXPECT_EQ(outcome.exitCode, 13);
  EXPECT_NE(outcome.output.find("Can't open " + missing + " for \"rt\". Error "), std::string::npos)
      << outcome.output;
}

TEST_F(FileHelpersTest, LockIsRetriedWhileAnotherProcessHoldsIt) {
  const auto path = m_dir / "shared.log";
  writeText(path, "0123");
  // Two pipes set the order between the processes: ready tells the test that the lock is held,
  // release tells the holder that it may go on to end.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    const bool locked = lockFileRegion(fd, 0, 4, path.c_str(), true) == 0;
    // Sends 0 when the lock was not obtained, so the test stops at its check of the byte and does
    // not go on against a lock nobody holds.
    char byte = locked ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) std::_Exit(2);
    // Held until the test has seen it held, then a while into the retries.
    if (::read(release[0], &byte, 1) != 1) std::_Exit(2);
    ::usleep(300 * 1000);
    std::_Exit(0);  // the lock goes with the process
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  const int fd = ::open(path.c_str(), O_RDWR);
  // Held elsewhere right now.
  EXPECT_EQ(korvex::platform::lockFileRegion(fd, 0, 4, korvex::platform::FileLockMode::kExclusive,
                                             korvex::platform::FileLockWait::kNoWait),
            korvex::platform::FileLockResult::kBusy);
  // Must follow the check for kBusy, which could otherwise find the lock already free. The holder
  // keeps it for another 300 ms, so the first tries below normally fail and a later one succeeds.
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  // Tries enough for a holder that a busy machine keeps waiting long.
  const FileLockRetry retry{3000, std::chrono::milliseconds(100)};
  EXPECT_EQ(lockFileRegion(fd, 0, 4, path.c_str(), true, retry), 0);
  EXPECT_EQ(unlockFileRegion(fd, 0, 4, path.c_str(), true), 0);
  ::close(fd);
  int status = 0;
  ::waitpid(holder, &status, 0);
  for (const int end : {ready[0], ready[1], release[0], release[1]}) ::close(end);
}

TEST_F(FileHelpersTest, LockHeldTooLongFailsAndIsReported) {
  const auto path = m_dir / "shared.log";
  writeText(path, "0123");
  // The test process holds the lock until the child has ended, so every try of the child finds it
  // taken.
  const int holder = ::open(path.c_str(), O_RDWR);
  ASSERT_EQ(lockFileRegion(holder, 0, 4, path.c_str(), true), 0);
  const FileLockRetry retry{3, std::chrono::milliseconds(10)};
  const auto outcome = m_sandbox.run([&] {
    const int fd = ::open(path.c_str(), O_RDWR);
    // Here true silences the report, the opposite of openFile, where true asks for one. Neither
    // call is fatal, as the exit code of 0 shows.
    EXPECT_EQ(lockFileRegion(fd, 0, 4, path.c_str(), true, retry), -1);
    EXPECT_EQ(lockFileRegion(fd, 0, 4, path.c_str(), false, retry), -1);
  });
  ::close(holder);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // Only the second try was reported.
  EXPECT_NE(outcome.output.find("Failed to lock file " + path.string() + " - error: "),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("[M00267]"), outcome.output.rfind("[M00267]"));
}

TEST_F(FileHelpersTest, ModificationTimes) {
  const auto path = m_dir / "stamped.txt";
  writeText(path, "x");
  setFileModificationTime(path.c_str(), 1000000000);
  EXPECT_EQ(getFileModificationTime(path.c_str(), 0), 1000000000);

  const std::string missing = (m_dir / "missing.txt").string();
  const auto outcome =
      m_sandbox.run([&] { EXPECT_EQ(getFileModificationTime(missing.c_str(), 0), 0); });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string log = m_sandbox.errorLog();
  const std::string message = "Failed to stat '" + missing + "'";
  EXPECT_NE(log.find(message), std::string::npos) << log;
  // The first and the last place are the same, so the message stands in the log once; the check
  // above rules out that it is missing altogether.
  EXPECT_EQ(log.find(message), log.rfind(message));
}

TEST_F(FileHelpersTest, MakeDirectory) {
  // Creates the missing parents a and b on the way to c.
  EXPECT_TRUE(makeDirectory((m_dir / "a" / "b" / "c").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir / "a" / "b" / "c"));
  // A plain file where a parent directory is needed makes the creation fail whatever rights the
  // user running the test has.
  writeText(m_dir / "plain", "x");
  const std::string blocked = (m_dir / "plain" / "sub").string();
  const auto outcome = m_sandbox.run([&] { EXPECT_FALSE(makeDirectory(blocked.c_str())); });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(m_sandbox.errorLog().find("Error [M00348 - Job -11 - X"), std::string::npos)
      << m_sandbox.errorLog();
  EXPECT_NE(m_sandbox.errorLog().find("Failed to create the directory - " + blocked + ". Error: "),
            std::string::npos);
}

// Only the groups korvex.dat names are looked up: their defaults are the
// names of Windows groups, and a file the engine makes stays as it is when
// no group is named.
TEST_F(FileHelpersTest, PermissionCodes) {
  const auto file = m_dir / "results.dat";
  writeText(file, "x");
  const struct {
    const char* name;
    // The position decides which option is set: the first pair goes to the users' group, the
    // second to the monitors' group. The names in the pairs are there for the reader and are not
    // used.
    std::vector<std::pair<const char*, const char*>> keys;
    int result;
    const char* logged;  // nullptr: nothing logged
  } kCases[] = {
      {"no group named", {}, 0, nullptr},
      {"a missing group named",
       {{"NTIUserGroup", "korvex-no-such-group"}},
       -1,
       " in getgrnam_r for group korvex-no-such-group for file "},
      {"the monitor's group when the users' group is missing",
       {{"NTIUserGroup", "korvex-no-such-group"}, {"NTMonitorGroup", "korvex-no-monitors"}},
       -1,
       " in getgrnam_r for group korvex-no-monitors for file "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one sandbox, so the log of the case before has to go, or its lines would
    // count for this one. Removing a file that is not there is no error.
    std::filesystem::remove(m_sandbox.logs() / "errorlog.txt");
    const auto outcome = m_sandbox.run([&] {
      kx_korvexoptions options;
      if (!c.keys.empty()) options.setNTIUserGroup(c.keys[0].second);
      if (c.keys.size() > 1) options.setNTMonitorGroup(c.keys[1].second);
      // setFilePermissions takes the group names from the shared configuration, so they must be
      // loaded first. This happens in the child, and the next case starts again from the parent's
      // state.
      reloadConfiguration(options, kx_clusterparams());
      // In the third case the log names the monitors' group, so a missing users' group does not
      // end the lookup.
      EXPECT_EQ(setFilePermissions(file.c_str(), 1, 0, true, false), c.result);
      // The error log's own path is never reported.
      setFilePermissions("../logs/errorlog.txt", 1, 0, true, false);
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    if (c.logged == nullptr) {
      EXPECT_EQ(m_sandbox.timesLogged(143), 0) << m_sandbox.errorLog();
    } else {
      EXPECT_NE(m_sandbox.errorLog().find(c.logged + file.string()), std::string::npos)
          << m_sandbox.errorLog();
    }
    EXPECT_EQ(m_sandbox.errorLog().find("errorlog.txt"), std::string::npos);
  }
}

TEST(ExpandEnvironmentVariable, FirstPairOnly) {
  ::setenv("KX_TEST_HOME", "/srv/kx", 1);
  ::unsetenv("KX_TEST_UNSET");
  struct Case {
    const char* path;
    const char* expanded;
  };
  // Only the first pair of percent signs is looked at, so the second one in the same path stays as
  // text. A name that is not set, a single '%' and an empty name between two signs leave the path
  // as it was.
  const Case kCases[] = {{"%KX_TEST_HOME%/data", "/srv/kx/data"},
                         {"a%KX_TEST_HOME%b%KX_TEST_HOME%", "a/srv/kxb%KX_TEST_HOME%"},
                         {"%KX_TEST_UNSET%/x", "%KX_TEST_UNSET%/x"},
                         {"100%", "100%"},
                         {"%%x", "%%x"}};
  for (const Case& c : kCases) EXPECT_EQ(expandEnvironmentVariable(c.path), c.expanded) << c.path;
}

TEST_F(FileHelpersTest, FindFiles) {
  writeText(m_dir / "a.dat", "");
  writeText(m_dir / "b.dat", "");
  writeText(m_dir / "c.txt", "");
  kx_findfiles search;
  std::vector<std::string> names;
  std::string name;
  // Both find calls return 0 while there is a match, and findFirstFile gives 1 when nothing
  // matches, as the last check shows. The names come without their directory.
  for (int more = findFirstFile((m_dir / "*.dat").string(), search, name); more == 0;
       more = findNextFile(search, name)) {
    names.push_back(name);
  }
  findClose(search);
  // The order in which a directory lists its files is not fixed, so the names are sorted before
  // the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.dat"}));
  EXPECT_EQ(findFirstFile((m_dir / "*.none").string(), search, name), 1);
}

}  // namespace
}  // namespace tessolin
