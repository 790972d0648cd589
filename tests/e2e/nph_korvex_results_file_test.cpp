// What a results file written by the real nph-korvex says beyond the
// matches, read back with the project's own results-file reader: protein
// masses and descriptions, the instrument's rules, the configuration copies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "pages/cgi_request.h"
#include "pages/jobs_program.h"
#include "pages/report_program.h"
#include "support/moment_watch.h"
#include "support/program_run.h"
#include "support/test_data.h"
#include "support/working_directory.h"

namespace korvex::test {
namespace {

using tessolin::kx_korvexresfile;

class ResultsFileContent : public EcoliSearch {
 protected:
  void searchOk(const Fields& fields) {
    const ChildOutcome outcome = search(multipart(fields, peaks));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  }
  std::unique_ptr<kx_korvexresfile> reader() const {
    auto file = std::make_unique<kx_korvexresfile>(results().c_str(), 0, nullptr);
    EXPECT_TRUE(file->isOk()) << file->getLastErrorString();
    return file;
  }
};

// The FASTA titles of a database, by accession.
std::map<std::string, std::string> fastaTitles(const std::string& fasta) {
  std::map<std::string, std::string> titles;
  std::istringstream lines(fasta);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(">")) continue;
    const std::size_t blank = line.find(' ');
    titles[line.substr(1, blank - 1)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return titles;
}

// Every protein line names the protein's mass and the description its FASTA
// title gives (cut to MaxDescriptionLen), as the reader reads them back.
TEST_F(ResultsFileContent, ProteinsCarryMassAndDescription) {
  ASSERT_NO_FATAL_FAILURE(searchOk(form()));
  const std::map<std::string, std::string> titles =
      fastaTitles(readGzipFile(demoData("ecoli_k12.fasta.gz")));
  const std::string section = resultsSection(readFile(results()), "proteins");
  const auto file = reader();
  std::istringstream lines(section);
  int proteins = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("\"")) continue;
    ++proteins;
    const std::string key = line.substr(0, line.find('='));
    const std::string value = file->getSectionString(kx_korvexresfile::kSecProteins, key.c_str());
    EXPECT_GT(std::atof(value.c_str()), 1000.0) << line;
    const std::string description = value.substr(value.find(',') + 1);
    ASSERT_GT(description.size(), 2u) << line;
    const std::string title = titles.at(key.substr(1, key.size() - 2));
    EXPECT_TRUE(title.starts_with(description.substr(1, description.size() - 2))) << line;
  }
  EXPECT_GT(proteins, 10) << section;
}

// korvex-summary, run on a decoy search's results, prints each top
// protein's description beside its accession.
TEST_F(ResultsFileContent, SummaryPrintsDescriptionsBesideAccessions) {
  const char* program = std::getenv("KORVEX_SUMMARY_PROGRAM");
  ASSERT_NE(program, nullptr) << "KORVEX_SUMMARY_PROGRAM is not set";
  ASSERT_NO_FATAL_FAILURE(searchOk(with(form(), "DECOY", "1")));
  const ProgramRun run = runProgram(program, {"--top", "5", results().string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::map<std::string, std::string> titles =
      fastaTitles(readGzipFile(demoData("ecoli_k12.fasta.gz")));
  const std::size_t top = run.output.find("Top proteins");
  ASSERT_NE(top, std::string::npos) << run.output;
  std::istringstream lines(run.output.substr(top));
  std::string heading;
  std::getline(lines, heading);
  int described = 0;
  // "  accession  matches  description"
  for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
    std::istringstream words(line);
    std::string accession;
    int matches = 0;
    words >> accession >> matches;
    std::string description;
    std::getline(words >> std::ws, description);
    ASSERT_TRUE(titles.contains(accession)) << line;
    EXPECT_FALSE(description.empty()) << line;
    EXPECT_TRUE(titles.at(accession).starts_with(description)) << line;
    ++described;
  }
  EXPECT_EQ(described, 5) << run.output;
}

// korvex-summary says what is wrong with a file it cannot read, on its
// error output, with exit code 2.
TEST(SummaryProgram, SaysWhatIsWrongWithAMalformedFile) {
  const char* program = std::getenv("KORVEX_SUMMARY_PROGRAM");
  ASSERT_NE(program, nullptr) << "KORVEX_SUMMARY_PROGRAM is not set";
  const std::string file = testDataPath("e2e/negative_query_count.dat").string();
  TempDir dir;
  const ChildOutcome run = runInChild(dir.path(), [&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    execl(program, "korvex-summary", file.c_str(), static_cast<char*>(nullptr));
  });
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_EQ(run.output, "korvex-summary: cannot read " + file +
                            ": its header's queries=-5 is not a number of queries\n");
}

// A decoy search of queries spectra as the engine lays one out, about 500
// bytes a query: large enough that reading it whole takes many times the
// few megabytes after which a reader asks whether it is still wanted.
std::string generatedSearch(int queries) {
  const std::string boundary = "gc0p4Jq0M2Yt08jU534c0p";
  const auto head = [&](const std::string& name) {
    return "--" + boundary + "\nContent-Type: application/x-Korvex; name=\"" + name + "\"\n\n";
  };
  std::string summary;
  std::string peptides;
  std::string decoys;
  std::string spectra;
  for (int q = 1; q <= queries; ++q) {
    const std::string n = std::to_string(q);
    summary += "qmass" + n + "=1000.0\nqexp" + n + "=501.007276,2+\nqmatch" + n + "=500\n";
    peptides += "q" + n + "_p1=0,1000.000000,0.000100,5,PEPTIDEK,9,0000000000," +
                std::to_string(20 + q % 50) + ",0001002000020000000,0,0;\"P" +
                std::to_string(q % 97) + "\":0:10:17:1\n";
    decoys += "q" + n + "_p1=0,1000.000000,0.000100,5,KEDITPEP,9,0000000000," +
              std::to_string(10 + q % 30) + ",0001002000020000000,0,0;\"D1\":0:1:8:1\n";
    spectra += head("query" + n) + "title=spectrum%20" + n + "\ncharge=2+\nnum_vals=20\nIons1=";
    for (int peak = 0; peak < 20; ++peak) {
      spectra += (peak ? "," : "") + std::to_string(100 + 9 * peak) + ".5:" + std::to_string(peak * 37 % 1000);
    }
    spectra += "\n";
  }
  return "MIME-Version: 1.0 (Generated by Korvex version 1.0)\nContent-Type: multipart/mixed; "
         "boundary=" + boundary + "\n\n" +
         head("parameters") +
         "COM=Generated\nSEARCH=MIS\nMASS=Monoisotopic\nDECOY=1\nTARGET_FDR_PERCENT=1\n" +
         head("masses") + "A=71.037114\nHydrogen=1.007825\n" + head("header") +
         "sequences=100\nqueries=" + std::to_string(queries) + "\nversion=1.0\n" +
         head("summary") + summary + "num_hits=0\n" + head("decoy_summary") + summary +
         head("peptides") + peptides + head("decoy_peptides") + decoys + spectra +
         head("index") + "parameters=4\n--" + boundary + "--\n";
}

// Runs korvex-report, installed in the working directory, on a request as
// the web server does (the body of a child process).
void runReportOn(const std::string& query) {
  setenv("REQUEST_METHOD", "GET", 1);
  setenv("QUERY_STRING", query.c_str(), 1);
  execl("./korvex-report", "korvex-report", static_cast<char*>(nullptr));
}

// The files under a directory whose names hold text.
int filesNamedWith(const std::filesystem::path& directory, const std::string& text) {
  int count = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator entry(directory, error), end;
       !error && entry != end; entry.increment(error)) {
    count += entry->path().filename().string().find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Cache index files under a directory, complete or not.
int cacheIndexFiles(const std::filesystem::path& directory) {
  int count = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator entry(directory, error), end;
       !error && entry != end; entry.increment(error)) {
    count += entry->path().extension() == ".cdb" ? 1 : 0;
  }
  return count;
}

// Runs program in directory with its standard output a pipe whose reader
// has already gone, as a web server leaves it when the browser closes; its
// error output goes to the outcome. A program that went on would be ended
// by the alarm after two minutes (exit code -1).
ChildOutcome runWithoutReader(const std::filesystem::path& directory,
                              const std::function<void()>& exec) {
  return runInChild(directory, [&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    alarm(120);
    exec();
  });
}

// The first report of a large search reads it whole to build its cache
// index before it has a page to send: a report whose reader has gone stops
// reading, ends on its own with exit code 1 and leaves no index that the
// next request would take for a complete one; that request, read, builds
// it and answers. korvex-summary likewise stops, and says why.
TEST(ReportProgram, ReportWhoseReaderHasGoneStopsAndLeavesNoIndex) {
  EngineTree tree;
  installProgram(builtProgram("KORVEX_REPORT_PROGRAM"), tree.cgi(), "korvex-report");
  const std::filesystem::path results = tree.data() / "F000001.dat";
  writeFile(results, generatedSearch(40000));
  const auto report = [] { runReportOn("file=../data/F000001.dat"); };
  const ChildOutcome gone = runWithoutReader(tree.cgi(), report);
  EXPECT_EQ(gone.exitCode, 1) << gone.output;
  EXPECT_EQ(cacheIndexFiles(tree.data()), 0);

  const ChildOutcome read = runInChild(tree.cgi(), report);
  ASSERT_EQ(read.exitCode, 0) << read.output.substr(0, 2000);
  EXPECT_TRUE(read.output.starts_with("Status: 200 OK")) << read.output.substr(0, 2000);
  EXPECT_NE(read.output.find("Queries 1 to 500 of 40000"), std::string::npos);
  EXPECT_EQ(cacheIndexFiles(tree.data()), 1);

  const std::string summary = builtProgram("KORVEX_SUMMARY_PROGRAM");
  const ChildOutcome summaryGone = runWithoutReader(tree.root(), [&] {
    execl(summary.c_str(), "korvex-summary", results.c_str(), static_cast<char*>(nullptr));
  });
  EXPECT_EQ(summaryGone.exitCode, 2) << summaryGone.output;
  EXPECT_NE(summaryGone.output.find("nobody reads the summary any more"), std::string::npos)
      << summaryGone.output;
}

// A results file that ends early (cut among its query sections, or within
// its closing index section) is called incomplete at the top of every page
// the report makes of it, before any figure: the search view, a query, a
// match, and the answer for a query the cut took away; one whose sections
// disagree with its header or come twice is called inconsistent there, and
// korvex-summary says so before its figures and exits with 4. A whole
// file's pages say nothing of the kind.
TEST(ReportProgram, EveryPageOfACutShortFileSaysItIsIncomplete) {
  EngineTree tree;
  installProgram(builtProgram("KORVEX_REPORT_PROGRAM"), tree.cgi(), "korvex-report");
  const char* summaryProgram = std::getenv("KORVEX_SUMMARY_PROGRAM");
  ASSERT_NE(summaryProgram, nullptr) << "KORVEX_SUMMARY_PROGRAM is not set";
  const std::string whole = generatedSearch(200);
  const std::size_t spectra = whole.find("name=\"query1\"");
  ASSERT_NE(spectra, std::string::npos);
  const std::string boundary = "--gc0p4Jq0M2Yt08jU534c0p\n";
  const auto headAt = [&](const std::string& name) {
    return whole.rfind(boundary, whole.find("name=\"" + name + "\""));
  };
  const auto inserted = [&](const std::string& before, const std::string& text) {
    return whole.substr(0, headAt(before)) + text + whole.substr(headAt(before));
  };
  std::string fewerCounted = whole;
  fewerCounted.replace(fewerCounted.find("queries=200"), 11, "queries=150");
  constexpr const char* kIncomplete = "This results file is incomplete: ";
  constexpr const char* kInconsistent = "This results file is inconsistent: ";
  const struct {
    const char* name;
    std::string text;
    const char* notice;
    const char* reason;
  } files[] = {
      {"F000001.dat", whole, nullptr, nullptr},
      {"F000002.dat", whole.substr(0, spectra + (whole.size() - spectra) / 2), kIncomplete,
       "it lacks its index section and it holds"},
      // Its index section's line, without the closing boundary.
      {"F000003.dat", whole.substr(0, whole.size() - 27), kIncomplete,
       "it ends before its closing line"},
      {"F000004.dat", fewerCounted, kInconsistent,
       "it holds query sections up to query200 where its header counts 150 queries"},
      {"F000005.dat",
       inserted("query3", whole.substr(headAt("query2"), headAt("query3") - headAt("query2"))),
       kInconsistent, "it holds its query2 section twice"},
      {"F000006.dat",
       inserted("peptides", boundary + "Content-Type: application/x-Korvex; name=\"peptides\"\n\n"),
       kInconsistent, "it holds its peptides section twice"},
  };
  const struct {
    const char* request;
    const char* status;
  } pages[] = {
      {"", "Status: 200 OK"},
      {"&qpage=2", "Status: 200 OK"},
      {"&query=1", "Status: 200 OK"},
      {"&query=1&rank=1&set=target", "Status: 200 OK"},
      {"&query=199", "Status: "},
  };
  for (const auto& file : files) {
    writeFile(tree.data() / file.name, file.text);
    for (const auto& page : pages) {
      const std::string query = std::string("file=../data/") + file.name + page.request;
      SCOPED_TRACE(query);
      const ChildOutcome answer = runInChild(tree.cgi(), [&] { runReportOn(query); });
      ASSERT_EQ(answer.exitCode, 0);
      EXPECT_TRUE(answer.output.starts_with(page.status)) << answer.output.substr(0, 300);
      if (file.reason == nullptr) {
        EXPECT_EQ(answer.output.find(kIncomplete), std::string::npos);
        EXPECT_EQ(answer.output.find(kInconsistent), std::string::npos);
        continue;
      }
      const std::size_t notice = answer.output.find(file.notice);
      ASSERT_NE(notice, std::string::npos) << answer.output.substr(0, 3000);
      EXPECT_EQ(answer.output.find(file.reason), notice + std::string(file.notice).size())
          << answer.output.substr(0, 3000);
      // Before the first table, where every page's figures begin.
      EXPECT_LT(notice, answer.output.find("<table")) << answer.output.substr(0, 3000);
    }
    if (file.notice != kInconsistent) continue;
    const std::string path = (tree.data() / file.name).string();
    const ChildOutcome summary = runInChild(tree.root(), [&] {
      dup2(STDOUT_FILENO, STDERR_FILENO);
      execl(summaryProgram, "korvex-summary", path.c_str(), static_cast<char*>(nullptr));
    });
    EXPECT_EQ(summary.exitCode, 4) << summary.output;
    EXPECT_TRUE(summary.output.starts_with(std::string("Inconsistent results file: ") +
                                           file.reason +
                                           "; every figure below may count what its search "
                                           "never wrote\n"))
        << summary.output;
  }
}

// On a search whose matches share expectation values (scores repeat, every
// query compared the same number of peptides), the report and the summary
// print the same counts at the same cut, and no count leaves out a match
// at the threshold printed beside it: matches of one value are cut
// together.
TEST(ReportProgram, ReportAndSummaryCountOneCutOfTiedMatchesAlike) {
  EngineTree tree;
  installProgram(builtProgram("KORVEX_REPORT_PROGRAM"), tree.cgi(), "korvex-report");
  const char* summaryProgram = std::getenv("KORVEX_SUMMARY_PROGRAM");
  ASSERT_NE(summaryProgram, nullptr) << "KORVEX_SUMMARY_PROGRAM is not set";
  const std::string whole = generatedSearch(3000);
  for (const char* fdr : {"1", "5", "20"}) {
    SCOPED_TRACE(fdr);
    writeFile(tree.data() / "F000001.dat", whole);
    const ChildOutcome page = runInChild(
        tree.cgi(), [&] { runReportOn(std::string("file=../data/F000001.dat&fdr=") + fdr); });
    ASSERT_EQ(page.exitCode, 0);
    std::smatch reported;
    ASSERT_TRUE(std::regex_search(page.output, reported,
                                  std::regex("expectation threshold ([^ ,]+), ([0-9]+) target and "
                                             "([0-9]+) decoy matches")))
        << page.output.substr(0, 3000);
    const std::string path = (tree.data() / "F000001.dat").string();
    const ChildOutcome summary = runInChild(tree.root(), [&] {
      execl(summaryProgram, "korvex-summary", "--fdr", fdr, path.c_str(),
            static_cast<char*>(nullptr));
    });
    ASSERT_EQ(summary.exitCode, 0) << summary.output;
    std::smatch summarised;
    ASSERT_TRUE(std::regex_search(summary.output, summarised,
                                  std::regex("Peptide matches: +([0-9]+) at the [0-9.]+ % target "
                                             "\\(([0-9]+) decoys?")))
        << summary.output;
    EXPECT_EQ(summarised[1].str(), reported[2].str()) << reported[0] << "\n" << summary.output;
    EXPECT_EQ(summarised[2].str(), reported[3].str()) << reported[0] << "\n" << summary.output;
  }
}

// A path in the data folder that is no regular file, named like a results
// file (a FIFO nobody writes to, a folder, a link to /dev/zero), is
// answered at once as a missing file: nothing is opened, so nothing waits
// for a writer or reads without end.
TEST(ReportProgram, APathThatIsNoRegularFileIsAnsweredAsMissing) {
  EngineTree tree;
  installProgram(builtProgram("KORVEX_REPORT_PROGRAM"), tree.cgi(), "korvex-report");
  ASSERT_EQ(mkfifo((tree.data() / "F000001.dat").c_str(), 0600), 0);
  std::filesystem::create_directory(tree.data() / "F000002.dat");
  std::filesystem::create_symlink("/dev/zero", tree.data() / "F000003.dat");
  for (const char* name : {"F000001.dat", "F000002.dat", "F000003.dat"}) {
    SCOPED_TRACE(name);
    const ChildOutcome answer = runInChild(tree.cgi(), [&] {
      alarm(60);
      runReportOn(std::string("file=../data/") + name);
    });
    ASSERT_EQ(answer.exitCode, 0) << answer.output.substr(0, 2000);
    EXPECT_TRUE(answer.output.starts_with("Status: 404")) << answer.output.substr(0, 2000);
  }
}

// The cache index is the installation's own: whatever lies at its path
// that is no regular file (a FIFO, whose open would wait for a writer, or a
// link) is no index, and the report makes a whole one in its place.
TEST(ReportProgram, AnIndexPathHoldingNoRegularFileIsMadeAnew) {
  EngineTree tree;
  installProgram(builtProgram("KORVEX_REPORT_PROGRAM"), tree.cgi(), "korvex-report");
  writeFile(tree.data() / "F000001.dat", generatedSearch(600));
  const auto report = [] {
    alarm(60);
    runReportOn("file=../data/F000001.dat");
  };
  ASSERT_EQ(runInChild(tree.cgi(), report).exitCode, 0);
  std::filesystem::path index;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.data())) {
    if (entry.path().extension() == ".cdb") index = entry.path();
  }
  ASSERT_FALSE(index.empty());
  const std::filesystem::path theirs = tree.root() / "theirs.txt";
  writeFile(theirs, "theirs\n");
  const std::function<void()> plant[] = {
      [&] { ASSERT_EQ(mkfifo(index.c_str(), 0600), 0); },
      [&] { std::filesystem::create_symlink(theirs, index); },
  };
  for (const auto& planted : plant) {
    std::filesystem::remove(index);
    planted();
    const ChildOutcome read = runInChild(tree.cgi(), report);
    ASSERT_EQ(read.exitCode, 0) << read.output.substr(0, 2000);
    EXPECT_TRUE(read.output.starts_with("Status: 200 OK")) << read.output.substr(0, 2000);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(index)));
    EXPECT_EQ(cacheIndexFiles(tree.data()), 1);
  }
  EXPECT_EQ(readFile(theirs), "theirs\n");
}

// A web server ends the report of a client that has gone with SIGTERM, and
// kills it three seconds later if it is still there; a lab stops
// korvex-summary with Ctrl-C (SIGINT) or SIGTERM. Whichever ends a first
// reading while it builds the cache index, no index is left half-made under
// its name: SIGINT and SIGTERM take what was being written with it, and
// what SIGKILL leaves beside the index the next request replaces with a
// whole one.
TEST(ReportProgram, AReportEndedWhileItBuildsItsIndexLeavesNoHalfOfIt) {
  EngineTree tree;
  installProgram(builtProgram("KORVEX_REPORT_PROGRAM"), tree.cgi(), "korvex-report");
  writeFile(tree.data() / "F000001.dat", generatedSearch(40000));
  const auto report = [] { runReportOn("file=../data/F000001.dat"); };
  const std::string summaryProgram = builtProgram("KORVEX_SUMMARY_PROGRAM");
  const std::string resultsFile = (tree.data() / "F000001.dat").string();
  const auto summary = [&] {
    execl(summaryProgram.c_str(), "korvex-summary", resultsFile.c_str(),
          static_cast<char*>(nullptr));
  };
  constexpr int kSignalExitBase = 128;
  // The summaries first: a SIGKILL's leftover would be taken for theirs.
  const struct {
    const char* program;
    std::function<void()> run;
    int signalNumber;
  } cases[] = {{"korvex-summary", summary, SIGINT},
               {"korvex-summary", summary, SIGTERM},
               {"korvex-report", report, SIGTERM},
               {"korvex-report", report, SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.signalNumber));
    MomentWatch watch(tree.data(), MomentWatch::kCreated, MomentWatch::kAndBelow);
    const pid_t child = fork();
    if (child == 0) {
      const int nowhere = open("/dev/null", O_WRONLY);
      dup2(nowhere, STDOUT_FILENO);
      if (chdir(tree.cgi().c_str()) == 0) c.run();
      _exit(127);
    }
    // Caught the moment it begins its index (tenths of a second to write),
    // and held there.
    EXPECT_TRUE(watch.stopAt(child, MomentWatch::endingWith(".cdb.new")));
    EXPECT_EQ(filesNamedWith(tree.data(), ".cdb.new"), 1) << "stopped while it builds";
    kill(child, c.signalNumber);
    kill(child, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.signalNumber == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), kSignalExitBase + c.signalNumber);
    }
    EXPECT_EQ(cacheIndexFiles(tree.data()), 0);
    EXPECT_EQ(filesNamedWith(tree.data(), ".new"), c.signalNumber == SIGKILL ? 1 : 0);
  }

  const ChildOutcome read = runInChild(tree.cgi(), report);
  ASSERT_EQ(read.exitCode, 0) << read.output.substr(0, 2000);
  EXPECT_NE(read.output.find("Queries 1 to 500 of 40000"), std::string::npos);
  EXPECT_EQ(cacheIndexFiles(tree.data()), 1);
  EXPECT_EQ(filesNamedWith(tree.data(), ".new"), 0);
}

// Behind a web server the report must write to learn that the page's reader
// has gone: a first request that reads for a while begins its page (status
// 200 and a notice) and writes a blank line at intervals, then sends the
// search view in the same page; when the server closes the report's output
// after such a write, the reading stops and leaves no index.
TEST(ReportProgram, ALongFirstReadingBeginsThePageAndStopsOnceTheServerCloses) {
  const std::string search = generatedSearch(40000);
  const pages::CgiRequest request("file=../data/F000001.dat");
  constexpr auto kAtOnce = std::chrono::steady_clock::duration::zero();
  EngineTree tree;
  writeFile(tree.data() / "F000001.dat", search);

  std::ostringstream read;
  {
    // The report finds its cache from its own folder, as the server runs it.
    const WorkingDirectory cgi(tree.cgi());
    ASSERT_EQ(pages::runReport(request, tree.cgi(), read, [] { return true; }, kAtOnce), 0);
  }
  const std::string page = read.str();
  EXPECT_TRUE(page.starts_with("Status: 200 OK")) << page.substr(0, 2000);
  EXPECT_NE(page.find("Reading the results file for the first time"), std::string::npos);
  EXPECT_NE(page.find("Queries 1 to 500 of 40000"), std::string::npos);
  EXPECT_EQ(page.find("Status:", 1), std::string::npos) << "one page, one status";
  EXPECT_EQ(cacheIndexFiles(tree.data()), 1);

  EngineTree closedTree;
  writeFile(closedTree.data() / "F000001.dat", search);
  int asked = 0;
  std::ostringstream closed;
  {
    // The report finds its cache from its own folder, as the server runs it.
    const WorkingDirectory cgi(closedTree.cgi());
    EXPECT_EQ(pages::runReport(request, closedTree.cgi(), closed,
                               [&asked] { return ++asked < 3; }, kAtOnce),
              1);
  }
  EXPECT_TRUE(closed.str().starts_with("Status: 200 OK")) << closed.str().substr(0, 2000);
  EXPECT_EQ(closed.str().find("Queries 1 to 500"), std::string::npos);
  EXPECT_EQ(cacheIndexFiles(closedTree.data()), 0);
}

// A crafted fingerprint: hits protein hits over queries queries, each hit
// naming twenty matched queries, the last one's description a line of 2 MB.
std::string craftedFingerprint(int hits, int queries) {
  const std::string boundary = "gc0p4Jq0M2Yt08jU534c0p";
  const auto head = [&](const std::string& name) {
    return "--" + boundary + "\nContent-Type: application/x-Korvex; name=\"" + name + "\"\n\n";
  };
  std::string summary = "num_hits=" + std::to_string(hits) + "\n";
  for (int h = 1; h <= hits; ++h) {
    const std::string n = "h" + std::to_string(h);
    summary += n + "=P" + std::to_string(h) + "," + std::to_string(400 - h) + ",0.10,50000.00\n" +
               n + "_text=" + (h == hits ? std::string(2000000, 'd') : "protein " + std::to_string(h)) +
               "\n";
    for (int i = 0; i < 20; ++i) {
      summary += n + "_q" + std::to_string(1 + (h * 31 + i * 97) % queries) +
                 "=0,1000.000000,0.000100,5,PEPTIDEK,0,0000000000,0.00,0000000000000000000,0,0\n";
    }
  }
  std::string spectra;
  for (int q = 1; q <= queries; ++q) {
    summary += "qexp" + std::to_string(q) + "=1000.0,1+\n";
    spectra += head("query" + std::to_string(q)) + "title=mass\n";
  }
  return "MIME-Version: 1.0 (Generated by Korvex version 1.0)\nContent-Type: multipart/mixed; "
         "boundary=" + boundary + "\n\n" + head("parameters") +
         "COM=Crafted\nSEARCH=PMF\nMASS=Monoisotopic\nDECOY=1\nTARGET_FDR_PERCENT=1\n" +
         head("masses") + "A=71.037114\n" + head("header") + "sequences=100000\nqueries=" +
         std::to_string(queries) + "\n" + head("summary") + summary + head("decoy_summary") +
         "num_hits=1\nh1=D1,30,0.10,40000.00\n" + spectra + head("index") + "parameters=4\n--" +
         boundary + "--\n";
}

// The real report of a crafted fingerprint of 300 hits over 3,000 queries
// answers each page of 50 hits with a page of the same size: each hit with
// its count of matched queries and the first ten, and the last hit's
// description of 2 MB cut to a line.
TEST(ReportProgram, FingerprintOfManyHitsIsPagedWhateverItsLines) {
  EngineTree tree;
  installProgram(builtProgram("KORVEX_REPORT_PROGRAM"), tree.cgi(), "korvex-report");
  writeFile(tree.data() / "F000002.dat", craftedFingerprint(300, 3000));
  for (const auto& [page, says] : {std::pair{1, "Protein hits 1 to 50 of 300."},
                                   std::pair{6, "Protein hits 251 to 300 of 300."}}) {
    const std::string query = "file=../data/F000002.dat&ppage=" + std::to_string(page);
    const ChildOutcome answer = runInChild(tree.cgi(), [&] { runReportOn(query); });
    SCOPED_TRACE(page);
    ASSERT_EQ(answer.exitCode, 0) << answer.output.substr(0, 2000);
    EXPECT_TRUE(answer.output.starts_with("Status: 200 OK")) << answer.output.substr(0, 2000);
    EXPECT_NE(answer.output.find(says), std::string::npos) << answer.output.substr(0, 4000);
    EXPECT_NE(answer.output.find("<td>20: "), std::string::npos);
    // Its 500 queries' rows and its 50 hits': a page listing every hit, or
    // the whole description, would be megabytes.
    EXPECT_LT(answer.output.size(), 200000u);
    EXPECT_EQ(answer.output.find(std::string(1001, 'd')), std::string::npos);
  }
}

// The parameters section gives the chosen instrument's rules and
// internal-fragment window from the shipped fragmentation rules.
TEST_F(ResultsFileContent, ParametersGiveTheInstrumentsRules) {
  struct Case {
    const char* instrument;
    const char* rules;
    const char* internals;
  };
  for (const Case& c : {// ESI-TRAP names no window: the rules file's default.
                        Case{"ESI-TRAP", "1,2,8,9,10,13,14,15", "0.0,700.0"},
                        Case{"MALDI-TOF-TOF", "1,4,5,6,7,8,9,10,13,14,15,17,18,22,23,24",
                             "0.0,700.0"}}) {
    SCOPED_TRACE(c.instrument);
    ASSERT_NO_FATAL_FAILURE(searchOk(with(form(), "INSTRUMENT", c.instrument)));
    const auto file = reader();
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecParameters, "RULES"), c.rules);
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecParameters, "INTERNALS"), c.internals);
  }
}

// The enzyme section copies the search's enzyme as the enzymes file gives
// it, and the unimod section the search's modifications.
TEST_F(ResultsFileContent, ConfigurationSectionsCopyWhatTheSearchUsed) {
  tree.installShippedUnimod();
  ASSERT_NO_FATAL_FAILURE(searchOk(with(with(form(), "MODS", "Carbamidomethyl (C)"), "IT_MODS",
                                        "Oxidation (M)")));
  const std::string file = readFile(results());
  const std::string enzyme = resultsSection(file, "enzyme");
  EXPECT_NE(enzyme.find("Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*"),
            std::string::npos)
      << enzyme;
  const std::string unimod = resultsSection(file, "unimod");
  for (const char* title : {"title=\"Carbamidomethyl\"", "title=\"Oxidation\""}) {
    EXPECT_NE(unimod.find(title), std::string::npos) << title << "\n" << unimod;
  }
  EXPECT_EQ(unimod.find("title=\"Phospho\""), std::string::npos);
  const auto reader = this->reader();
  EXPECT_EQ(reader->getSectionString(kx_korvexresfile::kSecParameters, "IT_MODS"),
            "Oxidation (M)");
}

// The keys of a section's lines that end in suffix, with their values.
std::map<std::string, std::string> linesEndingIn(const std::string& section,
                                                 const std::string& suffix) {
  std::map<std::string, std::string> found;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    if (key.ends_with(suffix)) found[key] = line.substr(equals + 1);
  }
  return found;
}

// An error-tolerant search counts the sequences of its second pass and
// names the unsuspected modification of every match that carries one.
TEST_F(ResultsFileContent, ErrorTolerantMatchesNameTheirModification) {
  tree.installShippedUnimod();
  ASSERT_NO_FATAL_FAILURE(searchOk(with(with(form(), "ERRORTOLERANT", "1"), "IT_MODS",
                                        "Oxidation (M)")));
  const auto file = reader();
  EXPECT_GT(file->getSectionInt(kx_korvexresfile::kSecHeader, "et_sequences"), 0);
  const std::string section = resultsSection(readFile(results()), "et_peptides");
  int modified = 0;
  for (const auto& [key, value] : linesEndingIn(section, "_p1")) {
    std::istringstream fields(value);
    std::string mods;
    for (int i = 0; i <= 6 && std::getline(fields, mods, ',');) ++i;
    if (mods.find('X') == std::string::npos) continue;
    ++modified;
    const std::string etMods =
        file->getSectionString(kx_korvexresfile::kSecEtPeptides, (key + "_et_mods").c_str());
    // "delta,loss,title"
    EXPECT_EQ(std::count(etMods.begin(), etMods.end(), ','), 2) << key << "=" << value;
  }
  EXPECT_GT(modified, 0) << section;
}

// PRINT_ATTRIBUTE_permutation_cycle asks for each match's permutation
// cycle.
TEST_F(ResultsFileContent, PermutationCyclesAreWrittenOnRequest) {
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted);
    Fields fields = form();
    if (wanted) fields = with(fields, "PRINT_ATTRIBUTE_permutation_cycle", "1");
    ASSERT_NO_FATAL_FAILURE(searchOk(fields));
    const std::string section = resultsSection(readFile(results()), "peptides");
    const auto ranks = linesEndingIn(section, "_p1");
    const auto matches = static_cast<std::size_t>(std::count_if(
        ranks.begin(), ranks.end(), [](const auto& rank) { return rank.second != "-1"; }));
    ASSERT_GT(matches, 0u);
    EXPECT_EQ(linesEndingIn(section, "_p1_permutation_cycle").size(),
              wanted ? matches : 0u);
  }
}

// A fingerprint's hit lines name the protein's description and mass.
TEST_F(CommandLineSearch, FingerprintHitCarriesItsDescription) {
  addDatabaseFrom("bsa", testDataPath("e2e/bsa_subset.fasta.gz"));
  const ChildOutcome outcome =
      search(multipart(fingerprintForm(), massList("e2e/pmf_bsa_albumin.txt")));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  kx_korvexresfile file(results().c_str(), 0, nullptr);
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  EXPECT_TRUE(file.getSectionString(kx_korvexresfile::kSecSummary, "h1").starts_with("P02769"));
  EXPECT_EQ(file.getSectionString(kx_korvexresfile::kSecSummary, "h1_text"),
            "Serum albumin - Bos taurus (Bovine).");
}

// A search title and a spectrum title that quote a section's name, or
// look like the file's boundary, leave the file readable; the search's own
// title comes back unchanged.
TEST_F(ResultsFileContent, TitlesQuotingSectionNamesLeaveTheFileReadable) {
  const std::string title = "run name=\"peptides\" --gc0p4Jq0M2Yt08jU534c0p";
  std::string spectra = peaks;
  const std::size_t first = spectra.find("TITLE=");
  ASSERT_NE(first, std::string::npos);
  spectra.insert(first + 6, "name=\"summary\" ");
  const ChildOutcome outcome = search(multipart(with(form(), "COM", title), spectra));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const auto file = reader();
  EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecParameters, "COM"), title);
  const std::string section = resultsSection(readFile(results()), "peptides");
  const auto ranks = linesEndingIn(section, "_p1");
  ASSERT_FALSE(ranks.empty());
  for (const auto& [key, value] : ranks) {
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecPeptides, key.c_str()), value);
  }
  EXPECT_GT(file->getNumQueries(), 100);
}

// A quantitation search copies its method into the file; with a single
// modification group no match names its group.
TEST_F(ResultsFileContent, QuantitationSearchCopiesItsMethod) {
  ASSERT_NO_FATAL_FAILURE(searchOk(with(form(), "QUANTITATION", "Label-free average")));
  const std::string file = readFile(results());
  EXPECT_NE(resultsSection(file, "quantitation").find("<average num_peptides=\"3\""),
            std::string::npos)
      << resultsSection(file, "quantitation");
  EXPECT_TRUE(linesEndingIn(resultsSection(file, "peptides"), "_p1_comp").empty());
}

// The fields of a form as the reader's parameters object gives them back.
void expectFormFields(const Fields& form, const tessolin::kx_resfileparams& params) {
  const std::map<std::string, std::string> read = {
      {"COM", params.getCOM()},           {"SEARCH", params.getSEARCH()},
      {"CLE", params.getCLE()},           {"PFA", std::to_string(params.getPFA())},
      {"TOLU", params.getTOLU()},         {"ITOLU", params.getITOLU()},
      {"MODS", params.getMODS()},         {"IT_MODS", params.getIT_MODS()},
      {"MASS", params.getMassType()},     {"CHARGE", params.getChargeText()},
      {"FORMAT", params.getFORMAT()},     {"FORMVER", params.getFORMVER()},
      {"INSTRUMENT", params.getINSTRUMENT()}, {"USERNAME", params.getUSERNAME()},
      {"DB", params.getDatabaseNames().empty() ? "" : params.getDatabaseNames().front()},
  };
  for (const auto& [name, value] : form) {
    if (name == "TOL") {
      EXPECT_DOUBLE_EQ(params.getTOL(), std::stod(value));
    } else if (name == "ITOL") {
      EXPECT_DOUBLE_EQ(params.getITOL(), std::stod(value));
    } else if (const auto field = read.find(name); field != read.end()) {
      EXPECT_EQ(field->second, value) << name;
    }
  }
}

// Every field a form sets comes back through the reader's parameters, for
// each kind of search: spectra (MIS), sequence query (SQ), fingerprint (PMF).
TEST_F(ResultsFileContent, SpectraSearchParametersReadBackEveryFormField) {
  const Fields fields =
      with(with(with(form(), "COM", "E. coli lysate"), "USERNAME", "tester"), "MASS", "Average");
  ASSERT_NO_FATAL_FAILURE(searchOk(fields));
  const auto file = reader();
  ASSERT_NE(file->getParams(), nullptr);
  expectFormFields(fields, *file->getParams());
}

TEST_F(CommandLineSearch, SequenceQueryParametersReadBackEveryFormField) {
  const Fields fields = with(with(with(searchForm(), "SEARCH", "SQ"), "COM", "planted"),
                             "USERNAME", "tester");
  const ChildOutcome outcome =
      search(multipart(fields, readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  kx_korvexresfile file(results().c_str(), 0, nullptr);
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  ASSERT_NE(file.getParams(), nullptr);
  expectFormFields(fields, *file.getParams());
}

TEST_F(CommandLineSearch, FingerprintParametersReadBackEveryFormField) {
  addDatabaseFrom("bsa", testDataPath("e2e/bsa_subset.fasta.gz"));
  const Fields fields = {{"FORMVER", "1.01"},   {"SEARCH", "PMF"},
                         {"DB", "bsa"},         {"CLE", "Trypsin"},
                         {"PFA", "1"},          {"MODS", "Carbamidomethyl (C)"},
                         {"IT_MODS", "Oxidation (M)"}, {"TOL", "50"},
                         {"TOLU", "ppm"},       {"MASS", "Monoisotopic"},
                         {"CHARGE", "1+"},      {"FORMAT", "Korvex generic"},
                         {"COM", "albumin"},    {"USERNAME", "tester"},
                         {"REPORT", "AUTO"}};
  const ChildOutcome outcome = search(multipart(fields, massList("e2e/pmf_bsa_albumin.txt")));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  kx_korvexresfile file(results().c_str(), 0, nullptr);
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  ASSERT_NE(file.getParams(), nullptr);
  expectFormFields(fields, *file.getParams());
}

// A peptide found twice in one protein counts 2 in that protein's entry.
TEST_F(CommandLineSearch, PeptideFoundTwiceInAProteinCountsTwo) {
  const std::string spectra = readFile(testDataPath("e2e/planted.mgf"));
  ChildOutcome outcome = search(multipart(searchForm(), spectra));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::set<std::string> peptides = topPeptides(results());
  ASSERT_FALSE(peptides.empty());
  const std::string peptide = *peptides.begin();
  ASSERT_TRUE(peptide.ends_with("K") || peptide.ends_with("R")) << peptide;
  const std::filesystem::path fasta = tree.root() / "twice_source.fasta";
  writeFile(fasta, readFile(testDataPath("nph_korvex/scoring/ten_proteins.fasta")) +
                       ">TWICE a protein holding the peptide twice\nMAGK" + peptide + peptide +
                       "GGG\n");
  addDatabaseFrom("twice", fasta);
  outcome = search(multipart(with(searchForm(), "DB", "twice"), spectra));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string section = resultsSection(readFile(results()), "peptides");
  std::smatch entry;
  ASSERT_TRUE(std::regex_search(section, entry, std::regex("\"TWICE\":0:([0-9]+):([0-9]+):([0-9]+)")))
      << section;
  EXPECT_EQ(entry[3], "2") << entry[0];
}

// A taxonomy search copies its choice's definition into the taxonomy
// section, and each protein line is followed by the protein's taxon.
TEST_F(TaxonomySearch, TaxonomySearchWritesItsChoiceAndEachProteinsTaxon) {
  enableTaxonomy();
  writeNodes();
  const std::string header = searchWith("Mammals");
  ASSERT_EQ(sectionValue(header, "sequences_after_tax"), "9") << header;
  const std::string file = readFile(results());
  const std::string taxonomy = resultsSection(file, "taxonomy");
  EXPECT_NE(taxonomy.find("\nTitle:Mammals\nInclude: 40674\n*\n"), std::string::npos) << taxonomy;
  EXPECT_EQ(taxonomy.find("Fish"), std::string::npos) << taxonomy;
  kx_korvexresfile reader(results().c_str(), 0, nullptr);
  ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
  std::istringstream lines(resultsSection(file, "proteins"));
  int proteins = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("\"") || line.find("\"_tax=") != std::string::npos) continue;
    ++proteins;
    const std::string key = line.substr(0, line.find('=')) + "_tax";
    EXPECT_EQ(reader.getSectionString(kx_korvexresfile::kSecProteins, key.c_str()), "9913") << key;
  }
  EXPECT_GT(proteins, 0);
}

// A command-line search that builds its database's taxonomy index tells
// its progress in plain text, as it tells everything there.
TEST_F(TaxonomySearch, TheIndexProgressIsPlainTextOnTheCommandLine) {
  enableTaxonomy();
  writeNodes();
  const Fields form = with(with(searchForm(), "DB", "taxa"), "TAXONOMY", "Mammals");
  const ChildOutcome outcome = search(multipart(form, readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_TRUE(std::regex_search(outcome.output,
                                std::regex("Creating taxonomy index file for database\\.+\n")))
      << outcome.output;
  EXPECT_EQ(outcome.output.find('<'), std::string::npos) << outcome.output;
}

// The job list says why it lists nothing: a job control file that is not
// there (the monitor service makes it), or one it may not read, with the
// system's reason.
TEST_F(CommandLineSearch, TheJobListSaysWhyItCannotReadTheControlFile) {
  const std::filesystem::path control = tree.data() / "korvex.control";
  std::filesystem::remove(control);
  std::ostringstream missing;
  pages::runJobs(pages::CgiRequest(""), tree.cgi(), missing);
  EXPECT_NE(missing.str().find("it is missing or empty: the monitor service makes it"),
            std::string::npos)
      << missing.str();
  std::filesystem::create_directory(control);  // no file to map
  std::ostringstream unreadable;
  pages::runJobs(pages::CgiRequest(""), tree.cgi(), unreadable);
  EXPECT_NE(unreadable.str().find("it cannot be opened for reading: "), std::string::npos)
      << unreadable.str();
}

// A search asked for by a web server, not from the command line, closes
// its progress page with the address of its report: the protein-family
// report script once the search has at least ProteinFamilySwitch spectra,
// the plain one below that.
TEST_F(CommandLineSearch, ClosingLinkNamesTheReportScriptForTheSpectraCount) {
  const std::string body = multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf")));
  const std::filesystem::path request = tree.root() / "web-request.txt";
  writeFile(request, body);
  std::vector<std::string> environment = requestEnvironment(body.size());
  environment.push_back("GATEWAY_INTERFACE=CGI/1.1");
  environment.push_back("QUERY_STRING=1");
  const std::pair<const char*, const char*> cases[] = {
      {"ProteinFamilySwitch 1", "../cgi/master_results_2.pl?file="},
      {"ProteinFamilySwitch 2", "../cgi/master_results_2.pl?file="},
      {"ProteinFamilySwitch 3", "../cgi/master_results.pl?file="},
  };
  for (const auto& [option, script] : cases) {
    SCOPED_TRACE(option);
    tree.setOptions({option});
    const ChildOutcome outcome = tree.run({"1"}, environment, "nph-korvex", request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("<A HREF=\"" + std::string(script)), std::string::npos)
        << outcome.output;
  }
}

// The names of a results-file section's key lines, in file order.
std::vector<std::string> sectionKeys(const std::string& section) {
  std::vector<std::string> keys;
  std::istringstream lines(section);
  std::string line;
  std::getline(lines, line);  // the head's name="..."
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    keys.push_back(line.substr(0, line.find_last_not_of(" \t", equals - 1) + 1));
  }
  return keys;
}

// A results file of each search kind, read back by the reader: every
// section of key lines the file holds has lines, and the reader walks the
// same keys from the first to the last. MS/MS with decoys and an automatic
// error-tolerant pass, a sequence query, a fingerprint with decoys (which
// has no peptides, so no proteins section).
TEST_F(ResultsFileContent, EverySearchKindRoundTripsThroughTheReader) {
  using R = kx_korvexresfile;
  const std::pair<const char*, int> keyedSections[] = {
      {"parameters", R::kSecParameters},       {"header", R::kSecHeader},
      {"masses", R::kSecMasses},               {"summary", R::kSecSummary},
      {"mixture", R::kSecMixture},             {"peptides", R::kSecPeptides},
      {"proteins", R::kSecProteins},           {"decoy_summary", R::kSecDecoySummary},
      {"decoy_mixture", R::kSecDecoyMixture},  {"decoy_peptides", R::kSecDecoyPeptides},
      {"et_summary", R::kSecEtSummary},        {"et_peptides", R::kSecEtPeptides},
      {"et_decoy_summary", R::kSecEtDecoySummary}, {"et_decoy_peptides", R::kSecEtDecoyPeptides},
      {"index", R::kSecIndex}};
  tree.installShippedUnimod();
  addDatabaseFrom("bsa", testDataPath("e2e/bsa_subset.fasta.gz"));
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  const struct {
    const char* kind;
    Fields form;
    std::string peaks;
    std::vector<const char*> sections;  // that the search has data for
  } searches[] = {
      {"MIS", with(with(form(), "DECOY", "1"), "ERRORTOLERANT", "1"), peaks,
       {"summary", "decoy_summary", "et_summary", "peptides", "decoy_peptides", "et_peptides",
        "proteins"}},
      {"SQ", with(searchForm(), "SEARCH", "SQ"), planted, {"peptides", "summary", "proteins"}},
      {"PMF", with(fingerprintForm(), "DECOY", "1"), massList("e2e/pmf_bsa_albumin.txt"), {"summary", "decoy_summary"}},
  };
  for (const auto& search : searches) {
    SCOPED_TRACE(search.kind);
    const ChildOutcome outcome = this->search(multipart(search.form, search.peaks));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string file = readFile(results());
    kx_korvexresfile reader(results().c_str(), 0, nullptr);
    ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
    for (const char* name : search.sections) {
      EXPECT_FALSE(resultsSection(file, name).empty()) << name;
    }
    for (const auto& [name, id] : keyedSections) {
      const std::string section = resultsSection(file, name);
      if (section.empty()) continue;
      SCOPED_TRACE(name);
      const std::vector<std::string> keys = sectionKeys(section);
      ASSERT_FALSE(keys.empty()) << section;
      const int count = static_cast<int>(keys.size());
      EXPECT_EQ(reader.getSectionKey(id, 1), keys.front());
      EXPECT_EQ(reader.getSectionKey(id, count), keys.back());
      EXPECT_EQ(reader.getSectionKey(id, count + 1), "");
    }
  }
}

}  // namespace
}  // namespace korvex::test
