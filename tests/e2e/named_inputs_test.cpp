// The programs that read or write a file a user names, or read a file of
// the lab's configuration, run as built, on paths that are no regular
// files. Read: a FIFO without a writer (whose plain open waits for ever),
// an endless device and a directory; each program refuses the path at
// once, saying why, with a failure status, and never blocks on it.
// Written: a program writes beside the path and renames its file there,
// which would replace what lies at it; each refuses such a path before
// any work and leaves it as it was.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "makedb/makedb.h"
#include "pages/cgi_request.h"
#include "pages/form_program.h"
#include "pages/jobs_program.h"
#include "pages/report_program.h"
#include "summary/summary.h"
#include "support/awaiting.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// What timeout(1) exits with when it had to stop the program: a program
// blocked on the path would otherwise hang the suite.
constexpr int kStoppedByTimeout = 124;

// The program's standard output and error together; the program is stopped
// when it has not ended after a minute.
ProgramRun runWithErrors(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"-c", "exec timeout 60 \"$0\" \"$@\" 2>&1", program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram("/bin/sh", command);
}

TEST(NamedInputs, PathsThatAreNoRegularFilesAreRefusedAtOnce) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "fifo.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path folder = dir / "folder.dat";
  std::filesystem::create_directory(folder);
  const struct {
    std::string path;
    const char* reason;
  } kPaths[] = {
      {fifo.string(), "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {folder.string(), "it is a directory"},
  };
  const std::string output = (dir / "out.tsv").string();
  const struct {
    const char* program;                 // the variable naming the built program
    std::vector<std::string> arguments;  // "PATH" stands for the path
  } kPrograms[] = {
      {"KORVEX_SUMMARY_PROGRAM", {"PATH"}},
      {"KORVEX_SUMMARY_PROGRAM", {"--table", "PATH"}},
      {"KORVEX_PERCOLATOR_PROGRAM", {"-j", "PATH", "-r", output, "-B", output}},
      {"KORVEX_LIBSEARCH_PROGRAM",
       {"/Z", "0.5", "/LIB", "PATH", "/INP", "PATH", "/OUTTAB", output}},
  };
  for (const auto& program : kPrograms) {
    for (const auto& path : kPaths) {
      std::vector<std::string> arguments = program.arguments;
      for (std::string& argument : arguments) {
        if (argument == "PATH") argument = path.path;
      }
      SCOPED_TRACE(std::string(program.program) + " " + arguments[0] + " " + path.path);
      const ProgramRun run = runWithErrors(builtProgram(program.program), arguments);
      EXPECT_NE(run.exitCode, 0) << run.output;
      EXPECT_NE(run.exitCode, kStoppedByTimeout) << run.output;
      EXPECT_NE(run.output.find(path.path), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(path.reason), std::string::npos) << run.output;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(output));
}

// What lies at path, as far as a program could change it: its kind, its
// device numbers, its inode and where a link leads.
std::string pathState(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "missing";
  std::string state = std::to_string(status.st_mode) + " " + std::to_string(status.st_rdev) + " " +
                      std::to_string(status.st_ino);
  if (S_ISLNK(status.st_mode)) state += " -> " + std::filesystem::read_symlink(path).string();
  return state;
}

std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

bool makeSocket(const std::filesystem::path& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || path.string().size() >= sizeof address.sun_path) return false;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  // The socket's file stays once the socket is closed.
  const bool bound =
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(listener);
  return bound;
}

// Every program's output path, and the files a program puts beside it
// (the engine's marker, the rescoring's peptides and report), given what no
// file of the program may replace: a FIFO, a character device (the numbers of /dev/null, made only
// when the test runs as root), a directory, a socket and symbolic links to
// a regular file, a FIFO and /dev/zero. The program refuses it before any
// work with a failure status, naming the path and what it is; the path
// stays what it was, a link's target is untouched and nothing is made
// beside it (no folder of unfinished files, no partial file).
TEST(NamedOutputs, PathsNoFileMayReplaceAreRefusedAndLeftAsTheyWere) {
  EngineTree tree;
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::string request = multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf")));
  TempDir dir;
  const std::filesystem::path plain = dir / "plain.dat";
  writeFile(plain, "kept\n");
  const std::filesystem::path fifoTarget = dir / "target-fifo";
  ASSERT_EQ(::mkfifo(fifoTarget.c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  using Make = std::function<bool(const std::filesystem::path&)>;
  const auto linkTo = [](const std::filesystem::path& target) -> Make {
    return [target](const std::filesystem::path& path) {
      return ::symlink(target.c_str(), path.c_str()) == 0;
    };
  };
  const struct {
    const char* kind;
    Make make;
    const char* reason;
  } kinds[] = {
      {"fifo", [](const auto& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "it is a FIFO"},
      {"device",
       [](const auto& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       "it is a device"},
      {"directory", [](const auto& path) { return std::filesystem::create_directory(path); },
       "it is a directory"},
      {"socket", makeSocket, "it is a socket"},
      {"link-to-file", linkTo(plain), "it is a symbolic link"},
      {"link-to-fifo", linkTo(fifoTarget), "it is a symbolic link"},
      {"link-to-zero", linkTo("/dev/zero"), "it is a symbolic link"},
  };
  const std::string other = (dir / "other.tsv").string();
  const std::string input = (dir / "input.pin").string();
  using Run = std::function<ProgramRun(const std::string& path)>;
  const Run engine = [&](const std::string& path) {
    const ChildOutcome outcome = tree.search(path, request, kSearchBoundary);
    return ProgramRun{outcome.exitCode, outcome.output};
  };
  const Run rescoringTargets = [&](const std::string& path) {
    return runWithErrors(builtProgram("KORVEX_PERCOLATOR_PROGRAM"),
                         {"-j", input, "-r", path, "-B", other});
  };
  const Run rescoringDecoys = [&](const std::string& path) {
    return runWithErrors(builtProgram("KORVEX_PERCOLATOR_PROGRAM"),
                         {"-j", input, "-r", other, "-B", path});
  };
  const Run librarySearch = [&](const std::string& path) {
    return runWithErrors(builtProgram("KORVEX_LIBSEARCH_PROGRAM"),
                         {"/Z", "0.5", "/LIB", input, "/INP", input, "/OUTTAB", path});
  };
  const struct {
    const char* program;
    Run run;
    const char* besideIt;  // where the case's path lies: the named path plus this
    int exitCode;          // 0: any failure status
  } programs[] = {
      {"nph-korvex -f", engine, "", exitFor(12)},
      {"nph-korvex -f, its marker", engine, ".flg", exitFor(12)},
      {"korvex-percolator -r", rescoringTargets, "", 0},
      {"korvex-percolator -r, its peptides", rescoringTargets, ".peptides", 0},
      {"korvex-percolator -r, its report", rescoringTargets, ".log", 0},
      {"korvex-percolator -B", rescoringDecoys, "", 0},
      {"korvex-percolator -B, its peptides", rescoringDecoys, ".peptides", 0},
      {"korvex-libsearch /OUTTAB", librarySearch, "", 0},
  };
  int index = 0;
  for (const auto& program : programs) {
    for (const auto& kind : kinds) {
      if (std::string(kind.kind) == "device" && !root) continue;
      SCOPED_TRACE(std::string(program.program) + " on a " + kind.kind);
      const std::filesystem::path folder = dir / ("case" + std::to_string(++index));
      std::filesystem::create_directory(folder);
      const std::filesystem::path named = folder / "results.dat";
      const std::filesystem::path path = named.string() + program.besideIt;
      ASSERT_TRUE(kind.make(path));
      const std::string before = pathState(path);
      const std::set<std::string> namesBefore = namesIn(folder);
      const ProgramRun run = program.run(named.string());
      if (program.exitCode != 0) {
        EXPECT_EQ(run.exitCode, program.exitCode) << run.output;
      } else {
        EXPECT_NE(run.exitCode, 0) << run.output;
      }
      EXPECT_NE(run.output.find(path.string()), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(kind.reason), std::string::npos) << run.output;
      EXPECT_EQ(pathState(path), before);
      EXPECT_EQ(namesIn(folder), namesBefore);
    }
  }
  EXPECT_EQ(readFile(plain), "kept\n");
  EXPECT_TRUE(std::filesystem::is_fifo(fifoTarget));
  EXPECT_FALSE(std::filesystem::exists(other));
}

// korvex-makedb --config korvexDat --node-shares, as its main runs it: the
// exit code and what it wrote to standard error.
ProgramRun nodeShares(const std::filesystem::path& korvexDat) {
  makedb::MakeDbArguments arguments;
  arguments.configPath = korvexDat.string();
  arguments.nodeShares = true;
  std::ostringstream out;
  std::ostringstream err;
  const int exitCode = makedb::runMakeDb(arguments, out, err);
  return {exitCode, err.str()};
}

// What stands in place of a configuration file, and how its refusal says so.
struct NoFile {
  const char* kind;
  const char* reason;
};
constexpr NoFile kNoFiles[] = {{"a FIFO", "it is not a regular file"},
                               {"a link to /dev/zero", "it is not a regular file"},
                               {"a directory", "it is a directory"}};

// While alive, the file at path is kind's stand-in; the file comes back after.
class SwappedFile {
 public:
  SwappedFile(std::filesystem::path path, const NoFile& kind)
      : m_path(std::move(path)), m_kept(m_path.string() + ".kept") {
    std::filesystem::rename(m_path, m_kept);
    const std::string name = kind.kind;
    if (name == "a FIFO") {
      EXPECT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    } else if (name == "a directory") {
      std::filesystem::create_directory(m_path);
    } else {
      std::filesystem::create_symlink("/dev/zero", m_path);
    }
  }
  ~SwappedFile() {
    std::filesystem::remove(m_path);
    std::filesystem::rename(m_kept, m_path);
  }
  SwappedFile(const SwappedFile&) = delete;
  SwappedFile& operator=(const SwappedFile&) = delete;

 private:
  std::filesystem::path m_path;
  std::filesystem::path m_kept;
};

// Ends a hang (the search that spun on an endless Unimod file never
// ended); no measure of speed, as a busy machine may take long over a
// refusal or a small search.
constexpr unsigned kSearchTimeLimit = kBrokenRunBound.count();

// Every configuration file a search reads, swapped in the installation for
// a FIFO, a link to an endless device and a directory: the search is
// refused, naming the file and what lies at its path, and ends.
TEST_F(CommandLineSearch, ConfigurationFilesThatAreNoFilesAreRefused) {
  tree.installShippedCrosslinking();
  writeFile(tree.config() / "mod_aliases", "# old names of modifications\n");
  tree.setTimeLimit(kSearchTimeLimit);
  const std::string peaks = readFile(testDataPath("e2e/planted.mgf"));
  const Fields crosslinking = with(searchForm(), "CROSSLINKING", "DSS");
  const struct {
    const char* file;
    Fields form;
  } kFiles[] = {{"korvex.dat", searchForm()},      {"mod_aliases", searchForm()},
                {"enzymes", searchForm()},         {"fragmentation_rules", searchForm()},
                {"unimod.xml", searchForm()},      {"unimod_xl.xml", crosslinking},
                {"crosslinking.xml", crosslinking}};
  for (const auto& file : kFiles) {
    for (const NoFile& kind : kNoFiles) {
      SCOPED_TRACE(std::string(file.file) + " as " + kind.kind);
      const SwappedFile swapped(tree.config() / file.file, kind);
      const ChildOutcome outcome = search(multipart(file.form, peaks));
      EXPECT_GT(outcome.exitCode, 0) << outcome.output;
      EXPECT_NE(outcome.output.find(file.file), std::string::npos) << outcome.output;
      EXPECT_NE(outcome.output.find(kind.reason), std::string::npos) << outcome.output;
      EXPECT_FALSE(std::filesystem::exists(results()));
    }
  }
}

// The tools and the pages that read korvex.dat or the chemistry files say
// the same: korvex-summary and korvex-makedb given such a korvex.dat, and
// the search form for each file whose choices it shows.
TEST_F(CommandLineSearch, ToolsAndPagesRefuseConfigurationFilesThatAreNoFiles) {
  tree.installShippedCrosslinking();
  ASSERT_EQ(search(multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf")))).exitCode, 0);
  const std::filesystem::path korvexDat = tree.config() / "korvex.dat";
  for (const NoFile& kind : kNoFiles) {
    SCOPED_TRACE(std::string("korvex.dat as ") + kind.kind);
    const SwappedFile swapped(korvexDat, kind);
    const ProgramRun summary = runWithErrors(builtProgram("KORVEX_SUMMARY_PROGRAM"),
                                             {"--config", korvexDat.string(), results().string()});
    EXPECT_NE(summary.exitCode, 0) << summary.output;
    EXPECT_NE(summary.exitCode, kStoppedByTimeout) << summary.output;
    EXPECT_NE(summary.output.find(korvexDat.string()), std::string::npos) << summary.output;
    EXPECT_NE(summary.output.find(kind.reason), std::string::npos) << summary.output;

    const ProgramRun shares = nodeShares(korvexDat);
    EXPECT_EQ(shares.exitCode, makedb::kExitFailed);
    EXPECT_NE(shares.output.find(korvexDat.string()), std::string::npos) << shares.output;
    EXPECT_NE(shares.output.find(kind.reason), std::string::npos) << shares.output;
  }
  for (const char* file : {"unimod.xml", "quantitation.xml", "crosslinking.xml", "enzymes",
                           "fragmentation_rules", "korvex.dat"}) {
    for (const NoFile& kind : kNoFiles) {
      SCOPED_TRACE(std::string(file) + " as " + kind.kind + " for the search form");
      const SwappedFile swapped(tree.config() / file, kind);
      const ChildOutcome page = runInChild(tree.cgi(), [] {
        alarm(kSearchTimeLimit);  // a page that hangs ends by the signal
        std::ostringstream out;
        pages::runForm(pages::CgiRequest("search=MIS"), ".", out);
        std::fputs(out.str().c_str(), stdout);
      });
      EXPECT_EQ(page.exitCode, 0) << page.output;
      EXPECT_NE(page.output.find(file), std::string::npos) << page.output;
      EXPECT_NE(page.output.find(kind.reason), std::string::npos) << page.output;
    }
  }
}

// korvex.dat cut short at many points, as a copy or a write stopped leaves
// it: empty, inside a line, at the end of a line of a section not yet
// closed. The engine, korvex-summary, korvex-makedb and the search form each
// refuse it, naming the file and calling it incomplete, and never read the
// part as the whole (a cut inside its Options section once searched without
// Percolator, ExecAfterSearch and the Cron section, and an empty file was
// refused as "the monitor is not running").
TEST_F(CommandLineSearch, KorvexDatCutShortIsRefusedByEveryReader) {
  tree.setTimeLimit(kSearchTimeLimit);
  const std::filesystem::path korvexDat = tree.config() / "korvex.dat";
  const std::string whole = readFile(korvexDat);
  std::vector<std::size_t> cuts{0};
  for (std::size_t begin = 0; begin < whole.size();) {
    const std::size_t end = std::min(whole.find('\n', begin), whole.size());
    const std::string line = whole.substr(begin, end - begin);
    if (line.size() > 1) cuts.push_back(begin + line.size() / 2);
    // Cut after an end line, the file lacks whole sections, which the
    // reader names as missing; cut after the last one it is whole.
    if (line != "end" && end + 1 < whole.size()) cuts.push_back(end + 1);
    begin = end + 1;
  }
  ASSERT_GT(cuts.size(), 40u);
  const std::string peaks = readFile(testDataPath("e2e/planted.mgf"));
  ASSERT_EQ(search(multipart(searchForm(), peaks)).exitCode, 0);
  const std::filesystem::path earlier = tree.data() / "earlier.dat";
  std::filesystem::rename(results(), earlier);
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE("korvex.dat cut after byte " + std::to_string(cut) + ": ..." +
                 whole.substr(cut < 40 ? 0 : cut - 40, std::min<std::size_t>(cut, 40)));
    writeFile(korvexDat, whole.substr(0, cut));
    const std::string reason = "is incomplete";
    const ChildOutcome outcome = search(multipart(searchForm(), peaks));
    EXPECT_GT(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("korvex.dat " + reason), std::string::npos) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(results()));

    const ProgramRun summary = runWithErrors(builtProgram("KORVEX_SUMMARY_PROGRAM"),
                                             {"--config", korvexDat.string(), earlier.string()});
    EXPECT_NE(summary.exitCode, 0) << summary.output;
    EXPECT_NE(summary.output.find(korvexDat.string() + " " + reason), std::string::npos)
        << summary.output;

    const ProgramRun shares = nodeShares(korvexDat);
    EXPECT_EQ(shares.exitCode, makedb::kExitFailed);
    EXPECT_NE(shares.output.find(korvexDat.string() + " " + reason), std::string::npos)
        << shares.output;

    const ChildOutcome page = runInChild(tree.cgi(), [] {
      alarm(kSearchTimeLimit);
      std::ostringstream out;
      pages::runForm(pages::CgiRequest("search=MIS"), ".", out);
      std::fputs(out.str().c_str(), stdout);
    });
    EXPECT_EQ(page.exitCode, 0) << page.output;
    EXPECT_NE(page.output.find("korvex.dat " + reason), std::string::npos) << page.output;
  }
  writeFile(korvexDat, whole);
}

// A results file with a key written twice in one section, an invented
// value first (where a lookup finds it, and a count counts both): called
// inconsistent, naming the file and the key, by the engine's repeat search,
// korvex-summary and the report, in memory and with the cache index.
TEST_F(CommandLineSearch, ResultsFileWithAKeyTwiceInASectionIsInconsistentEverywhere) {
  ASSERT_EQ(search(multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf")))).exitCode, 0);
  const std::string text = readFile(results());
  const std::size_t first = text.find("\nq1_p1=");
  ASSERT_NE(first, std::string::npos);
  const std::string invented =
      "q1_p1=0,1000.000000,0.0,1,PEPTIDEK,1,0000000000,99.99,"
      "0000000000000000000,0,0;\"INVENTED\":0:1:1:0";
  const struct {
    const char* name;
    std::string text;
    std::string reason;
  } kCases[] = {
      {"peptides_twice.dat", text.substr(0, first + 1) + invented + "\n" + text.substr(first + 1),
       "it holds its key q1_p1 twice in its peptides section"},
      {"header_twice.dat",
       text.substr(0, text.find("\nqueries=") + 1) +
           text.substr(text.find("\nqueries=") + 1,
                       text.find('\n', text.find("\nqueries=") + 1) - text.find("\nqueries=")) +
           text.substr(text.find("\nqueries=") + 1),
       "it holds its key queries twice in its header section"},
  };
  std::filesystem::remove(results());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = tree.data() / c.name;
    writeFile(file, c.text);

    Fields form = with(searchForm(), "INTERMEDIATE", std::string("../data/") + c.name);
    form.emplace_back("QUERYLIST", "ALL");
    const ChildOutcome repeat = search(multipartWithoutFile(form));
    EXPECT_NE(repeat.exitCode, 0) << repeat.output;
    EXPECT_NE(repeat.output.find("the file is inconsistent: " + c.reason), std::string::npos)
        << repeat.output;
    EXPECT_FALSE(std::filesystem::exists(results()));

    const ProgramRun summary =
        runWithErrors(builtProgram("KORVEX_SUMMARY_PROGRAM"), {"--table", file.string()});
    EXPECT_EQ(summary.exitCode, summary::kInconsistentExit) << summary.output;
    EXPECT_NE(summary.output.find(file.string() + " is inconsistent (" + c.reason + ")"),
              std::string::npos)
        << summary.output;

    std::ostringstream report;
    pages::runReport(pages::CgiRequest(std::string("file=../data/") + c.name), tree.cgi(), report);
    EXPECT_NE(report.str().find("This results file is inconsistent: " + c.reason),
              std::string::npos)
        << report.str().substr(0, 2000);
  }
}

// What stands at a file the programs find by their configuration, and the
// words that say so: an input (read, or updated in place) names what a link
// leads to, an output (appended to or made) refuses the link itself.
struct StandIn {
  const char* kind;
  std::vector<const char*> reasons;  // any of them
};
const StandIn kStandIns[] = {
    {"a FIFO", {"it is not a regular file (a FIFO)", "it is a FIFO"}},
    {"a link to /dev/zero", {"it is not a regular file (a device)", "it is a symbolic link"}},
    {"a directory", {"it is a directory"}},
};

bool saysOneOf(const std::string& output, const std::vector<const char*>& reasons) {
  for (const char* reason : reasons) {
    if (output.find(reason) != std::string::npos) return true;
  }
  return false;
}

// The files a search finds by korvex.dat, each swapped in a copy of the
// installation for a FIFO (whose plain open waits for ever), a link to an
// endless device and a directory: the error log, the monitor's pid file,
// the control file, the job-number file, and the message file a batch search
// keeps beside its results. The search ends (the watchdog would stop it,
// exit -1) with the file named and what lies there: refused for what it
// reads or registers in, going on without a log it cannot append to.
TEST_F(CommandLineSearch, FilesFoundByConfigurationThatAreNoFilesStopNoSearch) {
  tree.setTimeLimit(kSearchTimeLimit);
  tree.setErrorsInOutput(true);
  const std::string peaks = readFile(testDataPath("e2e/planted.mgf"));
  const std::string refused = multipart(with(searchForm(), "DB", "absent"), peaks);
  const std::string accepted = multipart(searchForm(), peaks);
  const std::filesystem::path batchLog = results().string() + ".log";
  const struct {
    std::filesystem::path file;
    const std::string& request;
    bool batch;
    int goesOnWith;  // the search's own exit code when the file is a log; -1: refused
  } kFiles[] = {
      {tree.root() / "logs/errorlog.txt", refused, false, exitFor(27)},
      {batchLog, refused, true, exitFor(27)},
      {tree.bin() / "monitor.pid", accepted, false, -1},
      {tree.data() / "korvex.control", accepted, false, -1},
      {tree.data() / "korvex.job", accepted, false, -1},
  };
  for (const auto& file : kFiles) {
    if (!std::filesystem::exists(file.file)) writeFile(file.file, "");
    for (const StandIn& standIn : kStandIns) {
      SCOPED_TRACE(file.file.filename().string() + " as " + standIn.kind);
      const SwappedFile swapped(file.file, NoFile{standIn.kind, ""});
      std::filesystem::remove(results());
      ChildOutcome outcome;
      if (file.batch) {
        writeFile(tree.root() / "request.txt", file.request);
        outcome = tree.run({"1", "-commandline", "-batch", "-f", results().string()},
                           requestEnvironment(file.request.size()), "nph-korvex",
                           tree.root() / "request.txt");
      } else {
        outcome = search(file.request);
      }
      EXPECT_NE(outcome.exitCode, -1) << "stopped by the watchdog: " << outcome.output;
      if (file.goesOnWith >= 0) {
        EXPECT_EQ(outcome.exitCode, file.goesOnWith) << outcome.output;
        EXPECT_NE(outcome.output.find("cannot write the log "), std::string::npos)
            << outcome.output;
      } else {
        EXPECT_GT(outcome.exitCode, 0) << outcome.output;
        EXPECT_FALSE(std::filesystem::exists(results()));
      }
      EXPECT_NE(outcome.output.find(file.file.filename().string()), std::string::npos)
          << outcome.output;
      EXPECT_TRUE(saysOneOf(outcome.output, standIn.reasons)) << outcome.output;
    }
  }

  // A link at the batch search's message file, to a file the user may not
  // mean (as root, any file): the search goes on, the target untouched.
  const std::filesystem::path target = tree.root() / "someone-elses.txt";
  writeFile(target, "kept\n");
  std::filesystem::remove(batchLog);
  std::filesystem::create_symlink(target, batchLog);
  writeFile(tree.root() / "request.txt", refused);
  const ChildOutcome linked =
      tree.run({"1", "-commandline", "-batch", "-f", results().string()},
               requestEnvironment(refused.size()), "nph-korvex", tree.root() / "request.txt");
  EXPECT_EQ(linked.exitCode, exitFor(27)) << linked.output;
  EXPECT_NE(linked.output.find(batchLog.string() + ": it is a symbolic link"), std::string::npos)
      << linked.output;
  EXPECT_EQ(readFile(target), "kept\n");
}

// korvex-makedb registering a compiled database in a control file that is a
// link to /dev/zero (or a FIFO, or a directory) fails with its reason; a
// device taken for the file registered nothing and said "record 0". The
// job list (korvex-jobs) says the same and ends.
TEST(NamedInputs, ARegistrationInAControlFileThatIsNoFileFails) {
  EngineTree tree;
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::filesystem::path control = tree.data() / "korvex.control";
  for (const StandIn& standIn : kStandIns) {
    SCOPED_TRACE(std::string("korvex.control as ") + standIn.kind);
    const SwappedFile swapped(control, NoFile{standIn.kind, ""});
    const ChildOutcome registered = runInChild(tree.cgi(), [&] {
      alarm(kSearchTimeLimit);  // the watchdog: a registration that blocks ends by the signal
      makedb::MakeDbArguments arguments;
      arguments.database = "tiny";
      arguments.fastaPath = (tree.root() / "sequence/tiny/current/tiny_1.fasta").string();
      std::ostringstream out;
      std::ostringstream err;
      const int code = makedb::runMakeDb(arguments, out, err);
      std::fputs((out.str() + err.str()).c_str(), stdout);
      std::fflush(nullptr);
      std::_Exit(code);
    });
    EXPECT_NE(registered.exitCode, -1) << "stopped by the watchdog: " << registered.output;
    EXPECT_NE(registered.exitCode, makedb::kExitOk) << registered.output;
    EXPECT_EQ(registered.output.find("Registered in"), std::string::npos) << registered.output;
    EXPECT_NE(registered.output.find("korvex.control"), std::string::npos) << registered.output;
    EXPECT_TRUE(saysOneOf(registered.output, standIn.reasons)) << registered.output;

    const ChildOutcome page = runInChild(tree.cgi(), [&] {
      alarm(kSearchTimeLimit);  // a page that blocks ends by the signal
      std::ostringstream out;
      pages::runJobs(pages::CgiRequest(""), tree.cgi(), out);
      std::fputs(out.str().c_str(), stdout);
    });
    EXPECT_NE(page.exitCode, -1) << "stopped by the watchdog: " << page.output;
    EXPECT_NE(page.output.find("korvex.control"), std::string::npos) << page.output;
    EXPECT_TRUE(saysOneOf(page.output, standIn.reasons)) << page.output;
  }
}

// A korvex.dat refused for an included file that is not there, whose Cron
// section then draws a warning: the refusal names the cause, not the
// warning the reader gave last.
TEST(NamedInputs, ARefusedConfigurationIsRefusedForItsCause) {
  EngineTree tree;
  tree.writeKorvexDat({}, {}, {"@include /nonexistent"});
  const std::filesystem::path korvexDat = tree.config() / "korvex.dat";
  std::string text = readFile(korvexDat);
  const std::size_t cron = text.find("\nCron\n");
  ASSERT_NE(cron, std::string::npos);
  text.insert(cron + 6, "# the lab's note on its jobs\n");
  writeFile(korvexDat, text);
  const std::string cause = "Cannot find file '/nonexistent'";

  const ProgramRun shares = nodeShares(korvexDat);
  EXPECT_EQ(shares.exitCode, makedb::kExitFailed);
  EXPECT_NE(shares.output.find(cause), std::string::npos) << shares.output;
}

}  // namespace
}  // namespace korvex::test
