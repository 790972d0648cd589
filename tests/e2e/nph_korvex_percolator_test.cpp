// nph-korvex with Percolator on: the E. coli demo set searched with decoys
// writes the Percolator input file where the results reader looks for it,
// with one line per chosen match, targets before decoys, numbered as the
// results file numbers its queries; the after-search command runs
// korvex-percolator (KORVEX_PERCOLATOR_PROGRAM) on it, whose results files
// the reader then finds beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "e2e/job_entries.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_percolatorresults.h"
#include "kxparser/security/security_installation.h"
#include "pages/cgi_request.h"
#include "pages/jobs_program.h"
#include "pages/report_program.h"
#include "summary/summary.h"
#include "support/control_file_writer.h"
#include "support/moment_watch.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// A decoy search of the demo set against the database "ecoli".
std::string searchRequest(const std::string& peakList) {
  Fields form = with(searchForm(), "DB", "ecoli");
  form = with(form, "CHARGE", "2+ and 3+");
  return multipart(with(form, "DECOY", "1"), peakList);
}

class PercolatorSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path demo = testDataDir() / "../../demo/data";
    const std::filesystem::path fasta = tree.root() / "ecoli.fasta";
    writeFile(fasta, readGzipFile(demo / "ecoli_k12.fasta.gz"));
    ASSERT_TRUE(tree.addDatabase("ecoli", fasta));
    peakList = readGzipFile(demo / "Ecoli_MS2_small.mgf.gz");
  }

  ChildOutcome search(const std::vector<std::string>& options) {
    tree.writeKorvexDat(options,
                        {"ecoli\t../sequence/ecoli/current/ecoli_1.fasta\tAA\t1234\t1\t1\t0"
                         "\t2\t0\t0\t1\t2\t0"});
    return tree.search(results(), searchRequest(peakList), kSearchBoundary);
  }

  std::filesystem::path results() const { return tree.data() / "results.dat"; }
  std::filesystem::path cache() const { return tree.data() / "cache"; }

  EngineTree tree;
  std::string peakList;
};

const std::vector<std::string> kPercolatorOn = {
    "Percolator 1", "PercolatorMinQueries 10", "PercolatorMinSequences 10",
    "CacheDirectory ../data/cache",
    "PercolatorFeatures "
    "kScore,lgDScore,dM,charge,mc,fragDeltaMed,longest,fracIonsMatched,rawScore"};

TEST_F(PercolatorSearch, WritesTheInputFileTargetsBeforeDecoys) {
  const ChildOutcome outcome = search(kPercolatorOn);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const auto pips = filesEndingIn(cache(), ".pip");
  ASSERT_EQ(pips.size(), 1u);
  // Nothing of the temporary files stays.
  EXPECT_FALSE(std::filesystem::exists(results().string() + ".pip"));
  EXPECT_TRUE(filesEndingIn(cache(), ".decoy").empty());

  const std::vector<std::string> lines = linesOf(readFile(pips.front()));
  ASSERT_GT(lines.size(), 10u);
  // Table order; ESI-TRAP's b and y series, both charges, with losses.
  EXPECT_TRUE(
      lines[0].starts_with("id\tlabel\tscannr\tdM\tkScore\tlgDScore\tcharge\tmc\t"
                           "fragDeltaMed\tlongestb\tlongesty\t"
                           "fracIonsMatchedb1\tfracIonsMatchedb1deriv\t"))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("\trawScore\tpeptide\tproteins")) << lines[0];

  // Each data line: its query's rank, label, the query again, the
  // features, the peptide and at least one protein.
  const std::string peptides = resultsSection(readFile(results()), "peptides");
  const std::regex data(R"(query:(\d+);rank:(\d+)\t(-?1)\t(\d+)\t.*\tX\.[A-Z0-9]+\.X\t.+)");
  bool decoysBegun = false;
  int targets = 0, decoys = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, data)) << lines[i];
    EXPECT_EQ(m[1].str(), m[4].str());
    if (m[3] == "-1") {
      decoysBegun = true;
      ++decoys;
      EXPECT_EQ(m[2].str(), "1") << "decoys get their rank 1 only";
    } else {
      EXPECT_FALSE(decoysBegun) << "a target line after the decoys: " << lines[i];
      ++targets;
      // The results file has that query's match at that rank.
      const std::string key = "q" + m[1].str() + "_p" + m[2].str() + "=";
      EXPECT_NE(peptides.find(key), std::string::npos) << key;
    }
  }
  EXPECT_GT(targets, 10);
  EXPECT_GT(decoys, 10);
}

TEST_F(PercolatorSearch, TooFewQueriesWriteNoInputFile) {
  std::vector<std::string> options = kPercolatorOn;
  options[1] = "PercolatorMinQueries 100000";
  const ChildOutcome outcome = search(options);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_TRUE(filesEndingIn(cache(), ".pip").empty());
  EXPECT_FALSE(std::filesystem::exists(results().string() + ".pip"));
}

// The rescoring command as korvex.dat names it, with the built program, at
// the given logging level.
std::string rescoringCommand(int logging = 3) {
  const char* program = std::getenv("KORVEX_PERCOLATOR_PROGRAM");
  return "ExecAfterSearch_1 waitfor:0;logging:" + std::to_string(logging) +
         ";percolator:1,Rescoring," + (program != nullptr ? program : "korvex-percolator") +
         " $PercolatorExeFlags";
}

// Rescoring asked for (Percolator 1, the command at the shipped logging
// level) that cannot run for too few spectra is no silent success: the log
// says so, the results file carries the reason, and the report, the job
// list and korvex-summary --rescored show it.
TEST_F(PercolatorSearch, RescoringThatCannotRunIsAWarningEverywhere) {
  std::vector<std::string> options = kPercolatorOn;
  options[1] = "PercolatorMinQueries 100000";
  options[3] = "CacheDirectory " + cache().string();
  options.push_back(rescoringCommand(2));
  const ChildOutcome outcome = search(options);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string header = resultsSection(readFile(results()), "header");
  std::smatch sentence;
  ASSERT_TRUE(std::regex_search(
      header, sentence,
      std::regex("shortfall1=(Not rescored as asked \\(Percolator 1\\): search has [0-9]+ "
                 "spectra but 100000 are required for percolator\\.)\n")))
      << header;
  EXPECT_NE(readFile(tree.root() / "logs/errorlog.txt").find("M00535"), std::string::npos);
  // The command line says it before its outcome.
  EXPECT_NE(outcome.output.find("Warning: " + sentence[1].str() + "\nSUCCESS\n"), std::string::npos)
      << outcome.output;

  std::ostringstream report;
  pages::runReport(pages::CgiRequest("file=../data/results.dat"), tree.cgi(), report);
  EXPECT_NE(report.str().find("Warning: " + sentence[1].str()), std::string::npos) << report.str();
  std::ostringstream jobs;
  pages::runJobs(pages::CgiRequest(""), tree.cgi(), jobs);
  EXPECT_NE(jobs.str().find("Warning: not rescored as asked"), std::string::npos) << jobs.str();
  // The list's report link for the results file "-f" named by its absolute
  // path answers with that search's report.
  const std::string jobsPage = jobs.str();
  std::smatch link;
  ASSERT_TRUE(std::regex_search(jobsPage, link, std::regex("href=\"korvex-report\\?([^\"]+)\"")))
      << jobs.str();
  EXPECT_EQ(link[1].str(), "file=../data/results.dat") << jobs.str();
  std::ostringstream linked;
  pages::runReport(pages::CgiRequest(link[1].str()), tree.cgi(), linked);
  EXPECT_NE(linked.str().find("Warning: " + sentence[1].str()), std::string::npos) << linked.str();

  const char* summaryProgram = std::getenv("KORVEX_SUMMARY_PROGRAM");
  ASSERT_NE(summaryProgram, nullptr);
  const ProgramRun run = runProgram("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", summaryProgram,
                                                "--rescored", results().string()});
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find(sentence[1].str()), std::string::npos) << run.output;
}

// A search killed outright (SIGKILL) while its rescoring runs: once the
// monitor's next round (the real korvex-monitor --once) has released its
// entry, neither its results file nor any of its rescoring files is left in
// the cache.
TEST_F(PercolatorSearch, ASearchKilledWhileItRescoresLeavesNothingAfterTheMonitorsRound) {
  // A rescoring program that says it has begun and runs until its search
  // has gone.
  const std::filesystem::path begun = tree.root() / "rescoring-begun";
  const std::filesystem::path program = tree.root() / "slow-rescoring";
  writeFile(program, "#!/bin/sh\ntouch " + begun.string() +
                         "\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::vector<std::string> options = kPercolatorOn;
  options.push_back("ExecAfterSearch_1 waitfor:0;logging:3;percolator:1,Rescoring," +
                    program.string() + " $PercolatorExeFlags");
  tree.writeKorvexDat(options, {"ecoli\t../sequence/ecoli/current/ecoli_1.fasta\tAA\t1234\t1\t1\t0"
                                "\t2\t0\t0\t1\t2\t0"});
  const std::filesystem::path request = tree.root() / "request.txt";
  writeFile(request, searchRequest(peakList));
  MomentWatch watch(tree.root(), MomentWatch::kCreated);
  const pid_t engine = startSearch(tree, request, results());
  // The engine, caught while its rescoring runs.
  ASSERT_TRUE(watch.stopAt(engine, MomentWatch::named(begun.filename().string())))
      << "the rescoring never began";
  ASSERT_EQ(kill(engine, SIGKILL), 0);
  EXPECT_EQ(exitCodeOf(engine), 128 + SIGKILL);
  ASSERT_FALSE(filesEndingIn(cache(), ".pip").empty()) << "the rescoring's input was written";

  const std::string monitor = builtProgram("KORVEX_MONITOR_PROGRAM");
  const ChildOutcome round = runInChild(tree.cgi(), [&] {
    execl(monitor.c_str(), "korvex-monitor", "--once", static_cast<char*>(nullptr));
  });
  EXPECT_EQ(round.exitCode, 0) << round.output;
  EXPECT_NE(round.output.find("rescoring files of "), std::string::npos) << round.output;
  EXPECT_EQ(runningEntryCount(tree), 0);
  EXPECT_FALSE(std::filesystem::exists(results()));
  for (const char* ending : {".pip", ".pop", ".part", ".decoy"}) {
    EXPECT_EQ(filesEndingIn(cache(), ending), std::vector<std::filesystem::path>{}) << ending;
  }
}

// The "queries=" of a results file's header section.
int queriesOf(const std::string& header) {
  std::smatch queries;
  if (!std::regex_search(header, queries, std::regex("(^|\n)queries=([0-9]+)\n"))) return 0;
  return std::stoi(queries[2]);
}

// 200,000 rescored target matches, one per query from 1 on, on standard
// output.
constexpr const char* kFloodOfResults =
    "awk 'BEGIN { for (q = 1; q <= 200000; ++q) "
    "printf \"query:%d;rank:1\\t1\\t0\\t0\\tX.PEPTIDE.X\\tP1\\n\", q }'";

// How the first of them that a search of `queries` queries lacks is refused.
std::string floodRefusal(int queries) {
  return "line " + std::to_string(queries + 2) + ": query " + std::to_string(queries + 1) +
         " is not one of the search's " + std::to_string(queries) + " queries: \"query:";
}

// The ids of the input file's target or decoy lines.
std::set<std::string> inputIds(const std::vector<std::string>& lines, bool decoys) {
  std::set<std::string> ids;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t tab = lines[i].find('\t');
    const bool decoy = lines[i].compare(tab + 1, 3, "-1\t") == 0;
    if (decoy == decoys) ids.insert(lines[i].substr(0, tab));
  }
  return ids;
}

TEST_F(PercolatorSearch, TheAfterSearchCommandRescoresTheInputFile) {
  std::vector<std::string> options = kPercolatorOn;
  // Absolute, so that the summary below finds it from here as well.
  options[3] = "CacheDirectory " + cache().string();
  options.push_back(rescoringCommand());
  const ChildOutcome outcome = search(options);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;

  // The reader finds all three files under the cache directory.
  std::vector<std::string> names;
  std::vector<bool> exists;
  const tessolin::kx_korvexoptions section = makeDataOptions(tree.data(), options);
  EXPECT_TRUE(tessolin::kx_korvexresfile::getPercolatorFileNames(results().c_str(), cache().c_str(),
                                                                 section, "", names, exists));
  ASSERT_EQ(names.size(), 3u);
  ASSERT_EQ(exists, (std::vector<bool>{true, true, true})) << outcome.output;

  // One rescored result per input line of its kind, best first.
  const std::vector<std::string> input = linesOf(readFile(names[0]));
  const int queries = queriesOf(resultsSection(readFile(results()), "header"));
  std::set<int> confidentQueries;
  for (const bool decoys : {false, true}) {
    tessolin::kx_percolatorresults rescored;
    ASSERT_TRUE(rescored.read(names[decoys ? 2 : 1], queries)) << rescored.getLastErrorString();
    std::set<std::string> ids;
    std::map<int, int> firstRank;
    double lastQ = 0.0;
    for (const tessolin::kx_percolatormatch& match : rescored.matches()) {
      ids.insert("query:" + std::to_string(match.query) + ";rank:" + std::to_string(match.rank));
      EXPECT_GE(match.qValue, lastQ);
      EXPECT_LE(match.qValue, 1.0);
      lastQ = match.qValue;
      if (!decoys && match.qValue <= 0.01) confidentQueries.insert(match.query);
      // A query's first line, its answer, is its rank-1 match: only that
      // one is counted against the query's decoy.
      if (firstRank.try_emplace(match.query, match.rank).second) {
        EXPECT_EQ(match.rank, 1) << "query " << match.query;
      }
    }
    EXPECT_EQ(ids, inputIds(input, decoys));
  }
  EXPECT_GT(confidentQueries.size(), 20u) << "queries with a target at 1 %";

  summary::SearchSummary found;
  std::string error;
  // korvex-summary --rescored counts the same queries, with the
  // configuration of the installation that holds the results file.
  const std::string config = summary::installationConfig(results().string());
  ASSERT_EQ(std::filesystem::path(config), tree.config() / "korvex.dat");
  ASSERT_TRUE(summary::summariseRescored(results().string(), config, 1.0, 5, found, error))
      << error;
  EXPECT_EQ(found.psms, static_cast<int>(confidentQueries.size()));
  EXPECT_GT(found.spectra, 100);
  // Rescoring never leaves the lab fewer matches than the engine's own
  // score keeps at the same q-value cut, counted the same way (here the
  // learned score loses to it, and the engine's score is what is written).
  std::smatch engineCount;
  ASSERT_TRUE(std::regex_search(found.rescoringReport[0], engineCount,
                                std::regex("the engine's score (\\d+) spectra")))
      << found.rescoringReport[0];
  EXPECT_GE(found.psms, std::stoi(engineCount[1]));
  summary::SearchSummary engine;
  ASSERT_TRUE(summary::summarise(results().string(), 1.0, 5, engine, error)) << error;
  // The summary's own threshold search takes the rate nearest 1 % when the
  // decoys allow none at or below it: one spectrum more here.
  EXPECT_LE(engine.psms - found.psms, 1);
  // The engine runs the rescoring silent (-v 0), yet what it chose and how
  // steady it was is kept beside its results, and the summary says it.
  ASSERT_EQ(found.rescoringReport.size(), 3u) << outcome.output;
  EXPECT_TRUE(found.rescoringReport[0].starts_with("result: the ")) << found.rescoringReport[0];
  EXPECT_TRUE(found.rescoringReport[1].starts_with("stability: ")) << found.rescoringReport[1];
  EXPECT_EQ(found.rescoringReport[2],
            "at q <= 0.01: " + std::to_string(confidentQueries.size()) + " spectra, " +
                found.rescoringReport[2].substr(found.rescoringReport[2].find(", ") + 2))
      << "the report counts what the results hold";

  // Rescored again by hand with another seed, the search gives the same
  // matches: the folds come from the spectra, not from a seed.
  const char* program = std::getenv("KORVEX_PERCOLATOR_PROGRAM");
  ASSERT_NE(program, nullptr) << "KORVEX_PERCOLATOR_PROGRAM is not set";
  TempDir again;
  const ProgramRun run =
      runProgram(program, {"-j", names[0], "-r", (again / "t.pop").string(), "-B",
                           (again / "d.pop").string(), "-S", "5", "-v", "0"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(readFile(again / "t.pop"), readFile(names[1]));
  EXPECT_EQ(readFile(again / "d.pop"), readFile(names[2]));

  // Rescored results that do not fit the search (anyone who may write the
  // cache may write them) are refused with their first such line, by the
  // summary and the report alike: lines past the search's queries, for a
  // match the results file does not hold, or that contradict themselves.
  const std::vector<std::string> lines = linesOf(readFile(names[1]));
  ASSERT_GT(lines.size(), 2u);
  tessolin::kx_korvexresfile file(results().c_str(), 0, nullptr);
  const auto peptideMatch = [&file](int query, int rank) {
    const std::string key = "q" + std::to_string(query) + "_p" + std::to_string(rank);
    return file.getSectionString(tessolin::kx_korvexresfile::kSecPeptides, key.c_str());
  };
  int unmatched = 0;  // a query without a target match
  int oneRank = 0;    // a query with a rank 1 target match and no rank 2
  for (int q = 1; q <= queries && (unmatched == 0 || oneRank == 0); ++q) {
    const std::string best = peptideMatch(q, 1);
    if (unmatched == 0 && (best.empty() || best == "-1")) unmatched = q;
    if (oneRank == 0 && best.size() > 2 && peptideMatch(q, 2).empty()) oneRank = q;
  }
  ASSERT_NE(unmatched, 0);
  ASSERT_NE(oneRank, 0);
  // The first data line with its fields from `field` on replaced.
  const auto firstLineWith = [&lines](std::size_t field, const std::string& values) {
    std::vector<std::string> fields;
    std::istringstream split(lines[1]);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i == field) line += values + "\t";
      if (i < field || i >= field + std::count(values.begin(), values.end(), '\t') + 1) {
        line += fields[i] + "\t";
      }
    }
    line.pop_back();
    std::string text = lines[0] + "\n" + line + "\n";
    for (std::size_t i = 2; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
  };
  std::string whole;
  for (const std::string& line : lines) whole += line + "\n";
  const std::string extraLine = "line " + std::to_string(lines.size() + 1) + ": ";
  const struct {
    std::string text;
    std::string refusal;  // after "<path>, "
  } kCrafted[] = {
      {"", floodRefusal(queries)},
      {whole + "query:" + std::to_string(unmatched) + ";rank:1\t9\t0\t0\tX.PEPTIDE.X\tP1\n",
       extraLine + "query " + std::to_string(unmatched) + " has no target match in "},
      {whole + "query:" + std::to_string(oneRank) + ";rank:2\t9\t0\t0\tX.PEPTIDE.X\tP1\n",
       extraLine + "query " + std::to_string(oneRank) + " has no rank 2 target match in "},
      {firstLineWith(4, "X.WRONGPEPTIDE.X"), "line 2: its peptide is not the match's, X."},
      {firstLineWith(4, ""), "line 2: the peptide is empty: \"query:"},
      {firstLineWith(2, "0\t1"),
       "line 2: a q-value of 0 beside a posterior error probability of 1: \"query:"},
  };
  for (const auto& crafted : kCrafted) {
    SCOPED_TRACE(crafted.refusal);
    if (crafted.text.empty()) {
      ASSERT_EQ(runProgram("/bin/sh", {"-c",
                                       "{ head -n 1 \"$0\"; " + std::string(kFloodOfResults) +
                                           "; } > \"$0.new\" && mv \"$0.new\" \"$0\"",
                                       names[1]})
                    .exitCode,
                0);
    } else {
      writeFile(names[1], crafted.text);
    }
    const ProgramRun refused = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", std::getenv("KORVEX_SUMMARY_PROGRAM"),
                    "--config", config, "--rescored", results().string()});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("korvex-summary: rescored results refused: " + names[1] + ", " +
                                  crafted.refusal),
              std::string::npos)
        << refused.output;
    std::ostringstream report;
    pages::runReport(pages::CgiRequest("file=../data/results.dat"), tree.cgi(), report);
    const std::string shown = crafted.refusal.substr(0, crafted.refusal.find_first_of("'\""));
    EXPECT_NE(report.str().find("The rescored results cannot be read: " + names[1] + ", " + shown),
              std::string::npos)
        << shown;
  }

  // Rescored results cut short, as a full disk or a killed program leaves
  // them, at every line and inside lines: called incomplete, naming the
  // file, by the summary and the report alike, never counted ("40 of 40
  // queries" once stood for a file cut after 40 of its 83 lines).
  std::vector<std::size_t> cuts;
  for (std::size_t at = whole.find('\n') + 1; at < whole.size(); at = whole.find('\n', at) + 1) {
    cuts.push_back(at);
    cuts.push_back(at + 7);
  }
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    writeFile(names[1], whole.substr(0, cut));
    const ProgramRun refused = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", std::getenv("KORVEX_SUMMARY_PROGRAM"),
                    "--config", config, "--rescored", results().string()});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("korvex-summary: rescored results refused: " + names[1]),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("incomplete"), std::string::npos) << refused.output;
    std::ostringstream report;
    pages::runReport(pages::CgiRequest("file=../data/results.dat"), tree.cgi(), report);
    EXPECT_NE(report.str().find("The rescored results cannot be read: " + names[1]),
              std::string::npos);
    EXPECT_EQ(report.str().find("queries have a rescored match"), std::string::npos);
  }
}

// A lab's search: fixed and several variable modifications, decoys and
// its FDR target, on the database's two threads.
std::string labRequest(const std::string& peakList) {
  Fields form = with(searchForm(), "DB", "ecoli");
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"CHARGE", "2+ and 3+"},
                                    {"MODS", "Carbamidomethyl (C)"},
                                    {"DECOY", "1"},
                                    {"TARGET_FDR_PERCENT", "1"}}) {
    form = with(form, name, value);
  }
  form.emplace_back("IT_MODS", "Oxidation (M)");
  form.emplace_back("IT_MODS", "Deamidated (NQ)");
  return multipart(form, peakList);
}

// Rescoring that passes its conditions and then does not complete ends no
// search as a plain success: the results file's shortfall line gives the
// reason, the job list names the cause, korvex-summary --rescored says it
// and fails, and the report shows it.
class RescoringNotCompleted : public PercolatorSearch {
 protected:
  // A stand-in rescoring program, run as the shipped command runs it.
  std::string standIn(const std::string& name, const std::string& body) {
    const std::filesystem::path script = tree.root() / name;
    writeFile(script, "#!/bin/sh\n" + body);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return "ExecAfterSearch_1 waitfor:0;logging:2;percolator:1,Rescoring," + script.string() +
           " $PercolatorExeFlags";
  }

  std::vector<std::string> labOptions(const std::string& command) {
    std::vector<std::string> options = kPercolatorOn;
    options[3] = "CacheDirectory " + cache().string();
    options.push_back(command);
    return options;
  }

  // The search with these options; its shortfall sentence, once checked
  // everywhere a lab looks.
  // sessionId: the search runs under that login's session (security on),
  // and security goes off again before the pages are read.
  std::string searchNotRescored(const std::vector<std::string>& options, const std::string& reason,
                                const std::string& cause, const std::string& sessionId = "") {
    tree.writeKorvexDat(options,
                        {"ecoli\t../sequence/ecoli/current/ecoli_1.fasta\tAA\t1234\t1\t1\t0"
                         "\t2\t0\t0\t1\t2\t0"});
    tree.installShippedUnimod();
    const ChildOutcome outcome = sessionId.empty()
                                     ? tree.search(results(), labRequest(peakList), kSearchBoundary)
                                     : searchInSession(sessionId);
    std::filesystem::remove(tree.config() / "security_options.xml");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string header = resultsSection(readFile(results()), "header");
    std::smatch line;
    EXPECT_TRUE(std::regex_search(header, line, std::regex("shortfall1=(.*)\n"))) << header;
    const std::string sentence = line.size() > 1 ? line[1].str() : "";
    EXPECT_TRUE(sentence.starts_with("Not rescored as asked (Percolator 1): " + reason))
        << sentence;
    EXPECT_TRUE(sentence.ends_with(".")) << sentence;
    // The file is whole: its index still finds every section.
    tessolin::kx_korvexresfile file(results().c_str(), 0, nullptr);
    EXPECT_EQ(file.getSectionString(tessolin::kx_korvexresfile::kSecHeader, "shortfall1"),
              sentence);
    EXPECT_EQ(file.getNumQueries(), queriesOf(header));
    EXPECT_FALSE(file.getQueryString(file.getNumQueries(), "title").empty());

    std::ostringstream jobs;
    pages::runJobs(pages::CgiRequest(""), tree.cgi(), jobs);
    EXPECT_NE(jobs.str().find("Warning: not rescored as asked: " + cause), std::string::npos)
        << jobs.str();
    const ProgramRun run = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", std::getenv("KORVEX_SUMMARY_PROGRAM"),
                    "--rescored", results().string()});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(sentence), std::string::npos) << run.output;
    return sentence;
  }

  // Security on, with one analyst's login whose session file grants the
  // rights a search needs and the given maximum execution time.
  std::string loginWithTimeLimit(int seconds) {
    const int user = 12;
    std::filesystem::copy_file(sourceTreePath("config/korvex_security_1_0.xsd"),
                               tree.config() / "korvex_security_1_0.xsd");
    writeFile(tree.config() / "user.xml", usersFile(user, userXml(user, "analyst")));
    writeFile(tree.config() / "group.xml", groupsFile(groupXml(4, "lab", {user}, "")));
    std::filesystem::create_directories(tree.root() / "sessions");
    const std::string id = "timed-session";
    writeFile(tree.root() / "sessions" / id,
              securityDocument("security_session",
                               sessionDataXml({{"securityEnabled", "true"},
                                               {"userID", std::to_string(user)},
                                               {"userName", "analyst"},
                                               {"userType", "1"}},
                                              taskXml(2, 0) + taskXml(9, 0) +
                                                  taskXml(8, 2, {std::to_string(seconds)}))));
    writeFile(tree.config() / "security_options.xml",
              securityDocument("security_options",
                               "<kxs:options><kxs:securityEnabled>true</kxs:securityEnabled>"
                               "</kxs:options>"));
    return id;
  }

  ChildOutcome searchInSession(const std::string& sessionId) {
    const std::string body = labRequest(peakList);
    const std::filesystem::path request = tree.data() / "request.txt";
    writeFile(request, body);
    return tree.run({"1", "-commandline", "--sessionID", sessionId, "-f", results().string()},
                    {std::string("CONTENT_TYPE=multipart/form-data; boundary=") + kSearchBoundary,
                     "CONTENT_LENGTH=" + std::to_string(body.size()), "REQUEST_METHOD=POST"},
                    "nph-korvex", request);
  }

  std::string report() const {
    std::ostringstream page;
    pages::runReport(pages::CgiRequest("file=../data/results.dat"), tree.cgi(), page);
    return page.str();
  }
};

TEST_F(RescoringNotCompleted, AFlagTheRescoringProgramDoesNotKnow) {
  std::vector<std::string> options = labOptions(rescoringCommand(2));
  options.push_back("PercolatorExeFlags -i 10 --no-such-flag");
  const std::string sentence = searchNotRescored(
      options, "the rescoring program ended with exit code 1", "the rescoring program failed");
  EXPECT_EQ(filesEndingIn(cache(), ".pip").size(), 1u);
  EXPECT_TRUE(filesEndingIn(cache(), ".pop").empty());
  EXPECT_NE(report().find("Warning: " + sentence), std::string::npos);
}

// The cache directory cannot be made (a regular file stands in its path):
// no input file, and the rescoring program, which checks where it will
// write before it reads, refuses the results path it cannot write.
TEST_F(RescoringNotCompleted, ACacheDirectoryThatCannotBeMade) {
  writeFile(tree.data() / "plain", "a file\n");
  std::vector<std::string> options = labOptions(rescoringCommand(2));
  options[3] = "CacheDirectory " + (tree.data() / "plain" / "cache").string();
  searchNotRescored(options, "the rescoring program ended with exit code 3",
                    "the rescoring program failed");
  EXPECT_NE(readFile(tree.root() / "logs/errorlog.txt").find("M00348"), std::string::npos);
}

TEST_F(RescoringNotCompleted, ARescoringProgramKilled) {
  const std::string sentence = searchNotRescored(labOptions(standIn("killed.sh", "kill -9 $$\n")),
                                                 "the rescoring program was ended by signal 9",
                                                 "the rescoring program was killed");
  EXPECT_NE(report().find("Warning: " + sentence), std::string::npos);
}

// A shortfall the search cannot add to its results file (the disk full the
// moment it rewrites the file; here a file-size limit the rescoring program
// puts on the search as it ends, which takes the file without its
// shortfall line and not with it) is still told where the user looks: on
// the command line, with why the file lacks it, and, from the job entry,
// on the report and the job list. The file stays whole.
TEST_F(RescoringNotCompleted, AShortfallTheResultsFileCannotHoldIsToldFromTheEntry) {
  const std::string sentence =
      searchNotRescored(labOptions(standIn("killed.sh", "kill -9 $$\n")),
                        "the rescoring program was ended by signal 9",
                        "the rescoring program was killed");
  const std::uintmax_t room = std::filesystem::file_size(results()) - sentence.size() / 2;
  const std::string limit = std::to_string(room) + ":" + std::to_string(room);
  tree.writeKorvexDat(labOptions(standIn("filling.sh", "prlimit --pid $PPID --fsize=" + limit +
                                                           "\nkill -9 $$\n")),
                      {"ecoli\t../sequence/ecoli/current/ecoli_1.fasta\tAA\t1234\t1\t1\t0"
                       "\t2\t0\t0\t1\t2\t0"});
  const std::filesystem::path request = tree.root() / "request.txt";
  writeFile(request, labRequest(peakList));
  // A limit far above what the search writes, for a full disk's failure
  // in place of SIGXFSZ once the rescoring program lowers it.
  StartConditions fullDiskLater;
  fullDiskLater.limits = {{RLIMIT_FSIZE, std::uint64_t{1} << 32}};
  const int code = exitCodeOf(startSearchUnder(tree, request, results(), fullDiskLater));
  const std::string answer = readFile(tree.root() / "results.dat.output.txt");
  ASSERT_EQ(code, 0) << answer;
  const std::size_t warning = answer.find("Warning: " + sentence +
                                          " (The results file could not be rewritten to say so: "
                                          "cannot write ");
  EXPECT_NE(warning, std::string::npos) << answer;
  EXPECT_NE(answer.find(": File too large.)\n", warning), std::string::npos) << answer;
  EXPECT_NE(answer.find("SUCCESS\n", warning), std::string::npos) << answer;

  const std::string header = resultsSection(readFile(results()), "header");
  EXPECT_EQ(header.find("shortfall1="), std::string::npos) << header;
  EXPECT_TRUE(readFile(results()).ends_with("--\n"));
  const std::string page = report();
  EXPECT_NE(page.find("Warning: not rescored as asked: the rescoring program was killed (as the "
                      "search's job entry tells it"),
            std::string::npos)
      << page;
  std::ostringstream jobs;
  pages::runJobs(pages::CgiRequest(""), tree.cgi(), jobs);
  EXPECT_NE(jobs.str().find("Warning: not rescored as asked: the rescoring program was killed"),
            std::string::npos);
}

// A rescoring program that never ends holds the search's end no longer
// than its user's maximum execution time: it is stopped, with what it
// started, and the search ends with the reason. The time is the search's
// too: 30 s, for a search that on a machine busy with other work takes
// more than 10 s to reach its rescoring.
TEST_F(RescoringNotCompleted, ARescoringProgramThatOutlastsTheUsersTimeLimit) {
  const std::filesystem::path childPid = tree.root() / "child.pid";
  const std::string hangs =
      standIn("hangs.sh", "sleep 300 & echo $! > '" + childPid.string() + "'; wait\n");
  const std::string sentence = searchNotRescored(
      labOptions(hangs), "the rescoring program did not end within 30 s and was stopped",
      "the rescoring program did not end in time", loginWithTimeLimit(30));
  EXPECT_NE(report().find("Warning: " + sentence), std::string::npos);
  // The program's own child went with it.
  const std::string child = readFile(childPid);
  ASSERT_FALSE(child.empty());
  std::string stat;
  std::getline(std::ifstream("/proc/" + child.substr(0, child.find('\n')) + "/stat"), stat);
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

// A rescoring program that succeeds but writes 200,000 results for the
// search's queries: refused, naming the first line that does not fit.
TEST_F(RescoringNotCompleted, ResultsThatDoNotFitTheSearch) {
  const std::string writer =
      "while [ $# -gt 0 ]; do\n"
      "  case \"$1\" in -r) t=$2;; -B) d=$2;; esac; shift\n"
      "done\n"
      "h='PSMId\tscore\tq-value\tposterior_error_prob\tpeptide\tproteinIds'\n"
      "{ echo \"$h\"; " +
      std::string(kFloodOfResults) +
      "; } > \"$t\"\n"
      "echo \"$h\" > \"$d\"\n";
  const std::string sentence =
      searchNotRescored(labOptions(standIn("flood.sh", writer)),
                        "its results were refused: ", "the rescoring&#39;s results were refused");
  const int queries = queriesOf(resultsSection(readFile(results()), "header"));
  EXPECT_NE(sentence.find(floodRefusal(queries)), std::string::npos) << sentence;
}

// A stand-in rescoring program's body: from its input file (-j), a line per
// decoy input line in its decoy results (-B), and for each target input line
// what targetAction (awk, with $1 the id and $p the peptide) writes to its
// target results (-r, the awk variable t).
std::string linePerInputLine(const std::string& targetAction) {
  return "while [ $# -gt 0 ]; do\n"
         "  case \"$1\" in -j) j=$2;; -r) t=$2;; -B) d=$2;; esac; shift\n"
         "done\n"
         "awk -F '\t' -v t=\"$t\" -v d=\"$d\" '\n"
         "  BEGIN { h = \"PSMId\\tscore\\tq-value\\tposterior_error_prob\\tpeptide\\tproteinIds\"\n"
         "          print h > t; print h > d }\n"
         "  NR == 1 { for (i = 1; i <= NF; ++i) if ($i == \"peptide\") p = i; next }\n"
         "  $2 == 1 { " +
         targetAction +
         "; next }\n"
         "  { print $1 \"\\t0\\t1\\t1\\t\" $p > d }' \"$j\"\n";
}

// A rescoring program that succeeds with one line per input line, whose
// first target names another peptide than the results file's match:
// refused by the engine's own reading, which notes the shortfall.
TEST_F(RescoringNotCompleted, ResultsThatNameAnotherPeptide) {
  const std::string writer =
      linePerInputLine("print $1 \"\\t1\\t0.5\\t0.5\\t\" (n++ ? $p : \"X.WRONGPEPTIDE.X\") > t");
  const std::string sentence =
      searchNotRescored(labOptions(standIn("another.sh", writer)),
                        "its results were refused: ", "the rescoring&#39;s results were refused");
  EXPECT_NE(sentence.find(", line 2: its peptide is not the match's, X."), std::string::npos)
      << sentence;
  EXPECT_NE(sentence.find("\"query:"), std::string::npos) << sentence;
}

// A rescoring program that succeeds but whose target results stop after
// 40 lines, short of its input file's target matches: the engine's own
// reading calls them incomplete, naming the file, and notes the shortfall.
TEST_F(RescoringNotCompleted, ResultsCutShortOfTheirInputFile) {
  const std::string writer =
      linePerInputLine("if (n++ < 40) print $1 \"\\t1\\t0.5\\t0.5\\t\" $p > t");
  const std::string sentence =
      searchNotRescored(labOptions(standIn("cut.sh", writer)),
                        "its results were refused: ", "the rescoring&#39;s results were refused");
  EXPECT_NE(sentence.find(".target.pop is incomplete: it has no line for query "),
            std::string::npos)
      << sentence;
}

// korvex-percolator itself on damaged input files: each refused with exit
// code 2 and a message naming the line, and no results file written.
TEST(PercolatorProgram, RefusesADamagedInputFileNamingTheLine) {
  const char* program = std::getenv("KORVEX_PERCOLATOR_PROGRAM");
  ASSERT_NE(program, nullptr) << "KORVEX_PERCOLATOR_PROGRAM is not set";
  const std::string header = "id\tlabel\tscannr\tkScore\tdM\tpeptide\tproteins\n";
  const std::string lines =
      "query:1;rank:1\t1\t1\t40\t0.1\tK.PEPTIDE.R\tP1\n"
      "query:1;rank:1\t-1\t1\t10\t0.3\tK.EDITPEP.R\tREV_P1\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {header + lines + "query:1;rank:1\t1\t1\t41\t0.1\tK.PEPTIDE.R\tP1\n",
       "line 4: target id \"query:1;rank:1\" is already on line 2"},
      {"id\tlabel\tscannr\tkScore\tpeptide\tproteins\n" + lines,
       "line 2: has 2 values before its peptide, the header names 1 features"},
      {header + lines + "query:2;rank:1\t1\t2\t40\tnan\tK.PEPTIDE.R\tP1\n",
       "line 4: feature value \"nan\" is not a finite number"},
      {header + lines + "query:2;rank:1\t1\t2\tinf\t0\tK.PEPTIDE.R\tP1\n",
       "line 4: feature value \"inf\" is not a finite number"},
      {header + "query:2;rank:1\t1\t2\t40\t0\tK.PEPTIDE.R\t" + std::string(2 << 20, 'P') + "\n" +
           lines,
       "line 2: longer than 1048576 bytes"},
  };
  TempDir dir;
  for (const auto& [text, message] : cases) {
    writeFile(dir / "in.pip", text);
    // Its messages go to standard error.
    const ProgramRun run = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", program, "-j", (dir / "in.pip").string(), "-r",
                    (dir / "t.pop").string(), "-B", (dir / "d.pop").string()});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "t.pop")) << message;
  }
}

}  // namespace
}  // namespace korvex::test
