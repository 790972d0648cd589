/*
 * Runs the whole rescoring entry point on generated feature files and judges it from outside: by
 * exit code, by the text it logs and by the files it leaves in a temporary directory. The fixture
 * turns an input text into a file plus a set of output paths, and results are read back as
 * tab-separated rows. File names repeat from call to call, so a second run in a test replaces the
 * files of the first, while the log keeps growing unless a test empties it.
 */
#include "percolator/rescoring_program.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "percolator/rescorer.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tools/percolator/synthetic_psms.h"

namespace korvex::test {
namespace {

class RescoringProgram : public ::testing::Test {
 protected:
  // Each call overwrites in.pip, so an Arguments object from an earlier call in the same test
  // points at the new input too.
  percolator::Arguments arguments(const std::string& inputText) {
    writeFile(dir / "in.pip", inputText);
    percolator::Arguments a;
    a.input = (dir / "in.pip").string();
    a.targetResults = (dir / "out.target.pop").string();
    a.decoyResults = (dir / "out.decoy.pop").string();
    a.verbosity = 0;
    return a;
  }

  // A tab at the end of a line yields no empty last field, because getline finds nothing after it;
  // empty fields in the middle are kept.
  std::vector<std::vector<std::string>> rowsOf(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(readFile(dir / name));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream fieldsIn(line);
      for (std::string field; std::getline(fieldsIn, field, '\t');) fields.push_back(field);
      rows.push_back(fields);
    }
    return rows;
  }

  TempDir dir;
  std::ostringstream log;
};

TEST_F(RescoringProgram, WritesTargetsAndDecoysBestFirst) {
  const percolator::PsmTable table = syntheticTable({.spectra = 300});
  ASSERT_EQ(percolator::runRescoring(arguments(featureFileText(table)), log), percolator::kExitOk)
      << log.str();
  EXPECT_EQ(log.str(), "") << "verbosity 0 is silent";
  for (const auto& [name, decoys] : {std::pair{"out.target.pop", false}, {"out.decoy.pop", true}}) {
    const auto rows = rowsOf(name);
    // 300 spectra give one target and one decoy each, so either file has 300 rows and the header.
    ASSERT_EQ(rows.size(), 301u) << name;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"PSMId", "score", "q-value",
                                                 "posterior_error_prob", "peptide", "proteinIds"}));
    for (std::size_t r = 1; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), 6u);
      EXPECT_EQ(rows[r][4], decoys ? "X.KEDIT.X" : "X.PEPTIDE.X");
      // Row 1 has only the header above it, and std::stod would throw on a column title.
      if (r == 1) continue;
      EXPECT_LE(std::stod(rows[r][1]), std::stod(rows[r - 1][1])) << "score order";
      EXPECT_GE(std::stod(rows[r][2]), std::stod(rows[r - 1][2])) << "q-value order";
      EXPECT_GE(std::stod(rows[r][3]), std::stod(rows[r - 1][3])) << "error probability order";
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.target.pop.part"));
}

TEST_F(RescoringProgram, ReportsFailuresWithTheirExitCodes) {
  const std::string text = featureFileText(syntheticTable({.spectra = 30}));
  std::string targetsOnly;
  // Stops after one getline, which leaves the header without its newline in targetsOnly. The line
  // added next supplies that newline and a single target match, so there is no decoy.
  for (std::istringstream in(text); std::getline(in, targetsOnly);) break;
  targetsOnly += "\nquery:1;rank:1\t1\t1\t1\t2\t3\tX.PEP.X\tP1\n";

  percolator::Arguments a = arguments(targetsOnly);
  EXPECT_EQ(percolator::runRescoring(a, log), percolator::kExitBadInput);
  EXPECT_NE(log.str().find("1 target and 0 decoy matches"), std::string::npos) << log.str();

  a = arguments(text);
  a.targetResults = (dir / "missing" / "out.target.pop").string();
  EXPECT_EQ(percolator::runRescoring(a, log), percolator::kExitCannotWrite);
  EXPECT_NE(log.str().find("cannot create"), std::string::npos) << log.str();

  // Results half written: an earlier run's report does not stay beside them.
  a = arguments(text);
  // arguments() has reset the target path to a writable one, so here the decoy file alone is at
  // fault.
  a.decoyResults = (dir / "missing" / "out.decoy.pop").string();
  writeFile(percolator::choiceReportPath(a.targetResults), "korvex-percolator: result: earlier\n");
  EXPECT_EQ(percolator::runRescoring(a, log), percolator::kExitCannotWrite);
  EXPECT_FALSE(std::filesystem::exists(percolator::choiceReportPath(a.targetResults)));

  // The decoy path is still the unwritable one: the missing input decides the exit code.
  a.input = (dir / "absent.pip").string();
  EXPECT_EQ(percolator::runRescoring(a, log), percolator::kExitBadInput);
}

// Rescored results that cannot be written whole (a full disk; here a
// file-size limit, swept across the room both results files need) fail
// naming the file and the system's reason, and leave no part of a file.
TEST_F(RescoringProgram, ResultsWithoutRoomFailNamingTheSystemsReason) {
  const percolator::Arguments a = arguments(featureFileText(syntheticTable({.spectra = 300})));
  ASSERT_EQ(percolator::runRescoring(a, log), percolator::kExitOk) << log.str();
  const std::uintmax_t target = std::filesystem::file_size(a.targetResults);
  const std::uintmax_t decoy = std::filesystem::file_size(a.decoyResults);
  // RLIMIT_FSIZE bounds the size of a single file, not the sum. With target - 1 the target file
  // misses by one byte, and with the last value neither file fits.
  for (const std::uintmax_t room : {target / 10, target / 2, target - 1, std::min(target, decoy) - 1}) {
    SCOPED_TRACE(room);
    std::filesystem::remove(a.targetResults);
    std::filesystem::remove(a.decoyResults);
    // The limit and the ignored signal stay in the child; set here, they would also hold for the
    // rest of the test process.
    const test::ProgramRun run = test::runForked([&](std::ostream& said) {
      const rlimit limit{room, room};
      // By default SIGXFSZ ends a process that writes past the limit. Ignored, it lets the write
      // fail with EFBIG, whose text is the "File too large" expected below.
      if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 126;
      }
      return percolator::runRescoring(a, said);
    });
    const std::string& text = run.output;
    ASSERT_NE(run.exitCode, -1) << text;
    EXPECT_EQ(run.exitCode, percolator::kExitCannotWrite) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("cannot write [^ ]*\\.part: File too large")))
        << text;
    for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_FALSE(file.path().string().ends_with(".part")) << file.path();
    }
  }
}

// The feature file's lines after the header in reverse order.
std::string reversedLines(const std::string& text) {
  // Needs at least the header line, since begin() + 1 must exist. A newline is put after each
  // line, also after a last line that had none.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  std::reverse(lines.begin() + 1, lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

TEST_F(RescoringProgram, TheOrderOfTheInputLinesChangesNothing) {
  const std::string text = featureFileText(syntheticTable({.spectra = 300}));
  std::map<std::string, std::string> first;
  for (const std::string& input : {text, reversedLines(text)}) {
    ASSERT_EQ(percolator::runRescoring(arguments(input), log), percolator::kExitOk) << log.str();
    for (const char* name : {"out.target.pop", "out.decoy.pop", "out.target.pop.peptides"}) {
      // The first input stores the file's text; for the second, try_emplace leaves the stored text
      // alone, so the comparison is between the two runs.
      const auto [at, inserted] = first.try_emplace(name, readFile(dir / name));
      EXPECT_EQ(at->second, readFile(dir / name)) << name;
    }
  }
}

TEST_F(RescoringProgram, WritesEachPeptidesBestMatchBesideTheMatches) {
  percolator::PsmTable table = syntheticTable({.spectra = 300});
  const std::vector<std::string> peptides = {"X.PEPTIDE.X", "K.PEPTIDE.R", "X.PEPT1DE.X",
                                             "X.LESSON.X"};
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    // Targets and decoys alternate, so i / 2 is the spectrum counted from 0 and the four peptides
    // go round: spectra 1 to 4 get one each, spectrum 5 starts over, 75 targets per peptide.
    if (!table.psms[i].decoy) table.psms[i].peptide = peptides[i / 2 % peptides.size()];
  }
  ASSERT_EQ(percolator::runRescoring(arguments(featureFileText(table)), log), percolator::kExitOk)
      << log.str();
  // Flanking residues aside, PEPTIDE is one peptide; a modified form another.
  const auto targets = rowsOf("out.target.pop.peptides");
  // Four spellings, but three peptides once the flanking residues are gone, plus the header.
  ASSERT_EQ(targets.size(), 4u);
  std::set<std::string> sequences;
  for (std::size_t r = 1; r < targets.size(); ++r) sequences.insert(targets[r][4]);
  EXPECT_EQ(sequences.size(), 3u);
  // Each row is its peptide's best match in the match file.
  std::map<std::string, double> bestScore;
  for (const auto& row : rowsOf("out.target.pop")) {
    if (row[0] == "PSMId") continue;
    // Drops the two characters at either end: K.PEPTIDE.R has 11, and 7 from position 2 give
    // PEPTIDE.
    const std::string sequence = row[4].substr(2, row[4].size() - 4);
    // The match file runs from best to worst, so the first score stored for a sequence is its best
    // and later ones are ignored.
    bestScore.try_emplace(sequence, std::stod(row[1]));
  }
  for (std::size_t r = 1; r < targets.size(); ++r) {
    EXPECT_EQ(std::stod(targets[r][1]),
              bestScore.at(targets[r][4].substr(2, targets[r][4].size() - 4)));
  }
  EXPECT_EQ(rowsOf("out.decoy.pop.peptides").size(), 2u) << "one decoy peptide, X.KEDIT.X";
}

// The engine runs the program silent (-v 0): the report beside the target
// results says the same at every verbosity, the log only from 1 on.
TEST_F(RescoringProgram, SaysWhichScoreItChoseAndHowSteadyItIs) {
  const std::string input = featureFileText(syntheticTable({.spectra = 600}));
  const std::regex choice(
      "result: (the learned score|the single feature (first|second|noise)) \\(at q <= 0.01: "
      "learned \\d+, the single feature (first|second|noise) \\d+ spectra\\)\n");
  const std::regex stability("stability: (64|128|256|512) fold splits alone keep ");
  std::string firstReport;
  for (const int verbosity : {0, 1}) {
    SCOPED_TRACE("-v " + std::to_string(verbosity));
    log.str("");
    percolator::Arguments a = arguments(input);
    a.verbosity = verbosity;
    ASSERT_EQ(percolator::runRescoring(a, log), percolator::kExitOk) << log.str();
    const std::string report = readFile(percolator::choiceReportPath(a.targetResults));
    EXPECT_TRUE(std::regex_search(report, choice)) << report;
    EXPECT_TRUE(std::regex_search(report, stability)) << report;
    EXPECT_NE(report.find(" spectra, 1 peptides\n"), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists(percolator::choiceReportPath(a.targetResults) + ".part"));
    EXPECT_EQ(log.str(), verbosity == 0 ? "" : report);
    if (firstReport.empty()) firstReport = report;
    EXPECT_EQ(report, firstReport);
  }
}

TEST_F(RescoringProgram, RefusesAFaultyLineNamingIt) {
  std::string text = featureFileText(syntheticTable({.spectra = 30}));
  text += text.substr(text.find('\n') + 1, text.find('\n', text.find('\n') + 1) - text.find('\n'));
  EXPECT_EQ(percolator::runRescoring(arguments(text), log), percolator::kExitBadInput);
  EXPECT_NE(log.str().find(": line 62: target id \"query:1;rank:1\" is already on line 2\n"),
            std::string::npos)
      << log.str();
  EXPECT_FALSE(std::filesystem::exists(dir / "out.target.pop"));
}

}  // namespace
}  // namespace korvex::test
