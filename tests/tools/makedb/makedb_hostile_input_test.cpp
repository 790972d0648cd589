// korvex-makedb, the built program, on input made to hurt it: gzip files
// that unpack to gigabytes of NUL bytes or of one endless line, as FASTA
// files and as spectral libraries, paths that are no files, FASTA files of
// CR line ends, and compiles ended by a signal. Each is
// refused (or compiled) in bounded memory, with a message that says why, a
// failure exit status, and nothing left beside the database.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "makedb/makedb.h"
#include "support/control_file_writer.h"
#include "support/moment_watch.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::makedb {
namespace {

namespace fs = std::filesystem;

// One gzip member holding text.
std::string gzipMember(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// head, then copies × block: gigabytes unpacked from a few megabytes of
// concatenated gzip members (which gzip reads one after another), written
// in milliseconds.
void writeGzipBomb(const fs::path& path, const std::string& head, const std::string& block,
                   int copies) {
  const std::string member = gzipMember(block);
  std::ofstream out(path, std::ios::binary);
  out << gzipMember(head);
  for (int i = 0; i < copies; ++i) out << member;
}

constexpr int kMiB = 1 << 20;

struct Outcome {
  int exitCode = -1;
  long peakKiB = 0;  // the child's peak resident set
  std::string errors;
  std::string output;
};

// Where a compile is to be ended: the moment a file or folder matching
// name arrives under folder.
struct TermAt {
  fs::path folder;
  test::MomentWatch::NameMatch name;
};

// Runs the program from directory with arguments; with a moment to end it
// at, stops it there and ends it with SIGTERM.
Outcome runMakeDbProgram(const fs::path& directory, const std::vector<std::string>& arguments,
                         const std::optional<TermAt>& termAt = std::nullopt,
                         rlim_t fileSizeLimit = RLIM_INFINITY) {
  std::optional<test::MomentWatch> watch;
  if (termAt) watch.emplace(termAt->folder, test::MomentWatch::kCreated);
  const std::string program = test::builtProgram("KORVEX_MAKEDB_PROGRAM");
  const fs::path errors = directory / "makedb.err";
  const fs::path output = directory / "makedb.out";
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0 || std::freopen(output.c_str(), "w", stdout) == nullptr ||
        std::freopen(errors.c_str(), "w", stderr) == nullptr) {
      std::_Exit(126);
    }
    // A file-size limit fails the write, as a full disk does.
    const rlimit limit{fileSizeLimit, fileSizeLimit};
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      std::_Exit(126);
    }
    std::vector<char*> argv{const_cast<char*>("korvex-makedb")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    std::_Exit(127);
  }
  Outcome outcome;
  int status = 0;
  rusage usage{};
  if (watch && watch->stopAt(child, termAt->name)) {
    kill(child, SIGTERM);
    kill(child, SIGCONT);
  }
  wait4(child, &status, 0, &usage);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.peakKiB = usage.ru_maxrss;
  outcome.errors = test::readFile(errors);
  outcome.output = test::readFile(output);
  fs::remove(errors);
  fs::remove(output);
  return outcome;
}

// Everything under directory whose name marks a compile's work in progress.
std::vector<fs::path> workDirectories(const fs::path& directory) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(directory)) {
    if (e.path().filename().string().find(".new-") != std::string::npos) found.push_back(e.path());
  }
  return found;
}

class MakeDbHostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "data");
    fs::create_directories(m_dir / "config");
    fs::create_directories(current());
    test::writeFile(m_dir / "config" / "korvex.dat",
                    "Databases\n"
                    "Prot\t" +
                        (current() / "Prot_*.fasta").string() +
                        "\tAA\t1234\t1\t1\t0\t3\t0\t0\t1\t1\t0\n"
                        "Lib\t" +
                        (m_dir / "lib" / "lib.msp").string() +
                        "\tSL\t1234\t1\t1\t0\t1\t0\t0\t1\t1\t0\n"
                        "end\nPARSE\nRULE_1\t\">\\([^ ]*\\)\"\nend\n" +
                        test::dataOptionsSection(m_dir / "data", {"MaxSequenceLen 120"}));
    fs::create_directories(m_dir / "lib");
  }
  fs::path current() const { return m_dir / "sequence" / "Prot" / "current"; }
  Outcome makeDb(const std::string& database, const fs::path& input,
                 const std::optional<TermAt>& termAt = std::nullopt,
                 rlim_t fileSizeLimit = RLIM_INFINITY) {
    return runMakeDbProgram(
        m_dir.path(),
        {"--config", (m_dir / "config" / "korvex.dat").string(), database, input.string()},
        termAt, fileSizeLimit);
  }

  test::TempDir m_dir;
};

// The bombs, each refused at once or read as a stream: 4 GiB of NUL
// bytes (its realistic size: refused at the first block), and lines of
// 256 MiB (a size that held whole would pass the bound below).
TEST_F(MakeDbHostileInputTest, BombsAreRefusedInBoundedMemory) {
  const std::string zeros(kMiB, '\0');
  const std::string residues(kMiB, 'A');
  const std::string title(kMiB, 'x');
  const struct {
    const char* what;
    const char* database;
    std::string head;
    const std::string& block;
    int copies;
    const char* error;
  } kCases[] = {
      {"4 GiB of NUL bytes", "Prot", "", zeros, 4096, "line 1: not FASTA text (a byte 0x00"},
      {"4 GiB of NUL bytes as a library", "Lib", "", zeros, 4096,
       "line 1: not spectral library text (a byte 0x00"},
      {"one entry of a 256 MiB line", "Prot", ">P1\n", residues, 256,
       "holds no entry of at most 120 residues (1 sequences ignored because length greater than "
       "maximum configured)"},
      {"a 256 MiB line as a library", "Lib", "Name: X/2\n", residues, 256,
       "line 2: longer than 1048576 characters"},
      {"a title line of 64 MiB", "Prot", ">P1 ", title, 64, "line 1: a title line longer than"},
  };
  // The program's own pages are a few MiB; every bomb is far larger.
  constexpr long kBoundKiB = 96 * 1024;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path bomb = m_dir / "bomb.fasta.gz";
    writeGzipBomb(bomb, c.head, c.block, c.copies);
    const Outcome outcome = makeDb(c.database, bomb);
    EXPECT_EQ(outcome.exitCode, kExitFailed) << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.error), std::string::npos) << outcome.errors;
    EXPECT_LT(outcome.peakKiB, kBoundKiB);
    EXPECT_TRUE(fs::is_empty(current()));
    EXPECT_EQ(workDirectories(m_dir.path()), std::vector<fs::path>{});
    fs::remove(bomb);
  }
  EXPECT_FALSE(fs::exists(m_dir / "data" / "korvex.control"));
}

// SIGTERM in the middle of a long compile removes the partial files and
// fails; the directory of a compile killed outright (its process gone), and
// a copy killed before its registration, are removed by the next compile of
// any database.
TEST_F(MakeDbHostileInputTest, InterruptedCompilesLeaveNothingBehind) {
  std::string block;
  while (block.size() < static_cast<std::size_t>(kMiB)) block += ">P1 x\nACDEFGHIKLMNPQRSTVWY\n";
  const fs::path slow = m_dir / "slow.fasta.gz";
  writeGzipBomb(slow, "", block, 4096);
  const Outcome interrupted =
      makeDb("Prot", slow, TermAt{current(), test::MomentWatch::containing(".new-")});
  EXPECT_EQ(interrupted.exitCode, kExitFailed) << interrupted.errors;
  EXPECT_NE(interrupted.errors.find("interrupted (signal 15); nothing was installed"),
            std::string::npos)
      << interrupted.errors;
  EXPECT_TRUE(fs::is_empty(current()));
  EXPECT_FALSE(fs::exists(m_dir / "data" / "korvex.control"));

  const pid_t gone = fork();
  if (gone == 0) std::_Exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const fs::path killed = current() / (".Prot_1.new-" + std::to_string(gone) + "-12345");
  fs::create_directories(killed);
  test::writeFile(killed / "Prot_1.s00", "partial");
  test::writeFile(m_dir / "Prot_1.fasta", ">P1\nACDE\n");
  const Outcome compiled = makeDb("Prot", m_dir / "Prot_1.fasta");
  EXPECT_EQ(compiled.exitCode, kExitOk) << compiled.errors;
  EXPECT_FALSE(fs::exists(killed));

  // Killed in its registration window (the copy complete under its final
  // name, no record naming it yet: exit without any clean-up, as SIGKILL
  // ends it), a compile
  // leaves its copy marked unregistered. The next compile removes it, and
  // the work directory a killed compile of another database left in that
  // database's folder.
  test::writeFile(m_dir / "Prot_2.fasta", ">P2\nKKKK\n");
  const pid_t window = fork();
  if (window == 0) {
    MakeDbArguments parsed;
    std::string error;
    if (!parseArguments({"--config", (m_dir / "config" / "korvex.dat").string(), "Prot",
                         (m_dir / "Prot_2.fasta").string()},
                        parsed, error)) {
      std::_Exit(3);
    }
    std::ostringstream out;
    std::ostringstream err;
    runMakeDb(parsed, out, err, [](const char* step) {
      if (std::string(step) == "copy in place") std::_Exit(9);
    });
    std::_Exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(window, &status, 0), window);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  // The copies and their markers (beside them, the recipe of the last compile).
  const auto copiesAndMarkers = [this] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(current())) {
      const std::string name = e.path().filename();
      if (e.is_directory() || name.find(".unregistered-") != std::string::npos) {
        found.push_back(name);
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<std::string> names = copiesAndMarkers();
  ASSERT_EQ(names.size(), 3U);
  EXPECT_TRUE(names[0].starts_with(".Prot_2-") &&
              names[0].ends_with(".unregistered-" + std::to_string(window)))
      << names[0];
  EXPECT_TRUE(names[1].starts_with("Prot_1-")) << names[1];
  EXPECT_TRUE(names[2].starts_with("Prot_2-")) << names[2];
  const fs::path unregistered = current() / names[2];
  const fs::path otherDatabase = m_dir / "lib" / (".lib.new-" + std::to_string(gone) + "-7");
  fs::create_directories(otherDatabase);
  test::writeFile(otherDatabase / "lib.b01", "partial");

  const Outcome next = makeDb("Prot", m_dir / "Prot_1.fasta");
  EXPECT_EQ(next.exitCode, kExitOk) << next.errors;
  EXPECT_FALSE(fs::exists(unregistered));
  EXPECT_FALSE(fs::exists(otherDatabase));
  // The registered copies alone: the new one and the one it replaced, which
  // the other copy of the record still names.
  for (const std::string& name : copiesAndMarkers()) {
    EXPECT_TRUE(name.starts_with("Prot_1-")) << name;
  }
}

// A compile that cannot write its files, or a registration that cannot add
// its record to the control file (a full disk; here a file-size limit swept
// from the compiled files' first bytes to the record's), is refused naming
// what it could not write and the system's reason, and leaves the control
// file as it was: the next compile with room registers, and so does every
// later one.
TEST_F(MakeDbHostileInputTest, ACompileOrRegistrationWithoutRoomLeavesTheControlFileAsItWas) {
  const fs::path control = m_dir / "data" / "korvex.control";
  test::ControlFileWriter writer;
  writer.addDatabase({.name = "Other", .sequenceCount = 7});
  writer.setMonitorRunning(0);
  writer.write(control);
  const std::string before = test::readFile(control);
  std::string fasta;
  for (int entry = 0; entry < 300; ++entry) {
    fasta += ">P" + std::to_string(entry) + " protein " + std::to_string(entry) +
             "\nACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWY\n";
  }
  test::writeFile(m_dir / "Prot_1.fasta", fasta);
  const struct {
    rlim_t limit;
    const char* said;  // what could not be written
  } cases[] = {{1024, "cannot write "},  // the limit holds the message itself too
               {4096, "cannot write "},
               {12000, "cannot write "},
               {before.size(), "cannot add a record"},
               {before.size() + 100, "cannot add a record"},
               {before.size() + 4000, "cannot add a record"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const Outcome refused = makeDb("Prot", m_dir / "Prot_1.fasta", std::nullopt, c.limit);
    EXPECT_EQ(refused.exitCode, kExitFailed) << refused.errors;
    EXPECT_NE(refused.errors.find(c.said), std::string::npos) << refused.errors;
    EXPECT_NE(refused.errors.find(": File too large"), std::string::npos) << refused.errors;
    EXPECT_TRUE(test::readFile(control) == before);
    EXPECT_TRUE(fs::is_empty(current()));
  }
  const Outcome compiled = makeDb("Prot", m_dir / "Prot_1.fasta");
  EXPECT_EQ(compiled.exitCode, kExitOk) << compiled.errors;
  EXPECT_EQ(fs::file_size(control), 2 * before.size());
}

// A FIFO without a writer, an endless device and a directory named as the
// input are refused at once, as a FASTA file and as a library; a FASTA file
// of CR line ends is compiled, unless its entries hold no residues.
TEST_F(MakeDbHostileInputTest, InputsAreReadOnlyFromRegularFiles) {
  const fs::path fifo = m_dir / "Prot_1.fasta";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::writeFile(m_dir / "titles.fasta", ">P1 one\r>P2 two\r");
  const struct {
    const char* database;
    fs::path input;
    const char* error;
  } kCases[] = {
      {"Prot", fifo, "Prot_1.fasta: it is not a regular file"},
      {"Lib", fifo, "Prot_1.fasta: it is not a regular file"},
      {"Prot", "/dev/zero", "/dev/zero: it is not a regular file"},
      {"Prot", m_dir / "lib", "lib: it is a directory"},
      {"Prot", m_dir / "titles.fasta", "holds 2 entries but no residues"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input.string());
    const Outcome outcome = makeDb(c.database, c.input);
    EXPECT_EQ(outcome.exitCode, kExitFailed) << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.error), std::string::npos) << outcome.errors;
  }
  EXPECT_FALSE(fs::exists(m_dir / "data" / "korvex.control"));
  EXPECT_TRUE(fs::is_empty(current()));

  test::writeFile(m_dir / "Prot_2.fasta", ">P1 one\rACDE\r>P2 two\rKKKK\rRR\r");
  const Outcome compiled = makeDb("Prot", m_dir / "Prot_2.fasta");
  EXPECT_EQ(compiled.exitCode, kExitOk) << compiled.errors;
  EXPECT_NE(compiled.output.find("2 entries, 10 residues, longest 6"), std::string::npos)
      << compiled.output;
}

}  // namespace
}  // namespace korvex::makedb
