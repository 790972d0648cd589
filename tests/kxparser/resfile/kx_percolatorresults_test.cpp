/*
 * Checks how the rescored results of Percolator are read back for a search, and how its choice
 * report is read. Each reading test writes a small tab-separated file, passes it to read() with
 * the number of queries, and then looks at the matches or at the error text. The optional settings
 * after that number widen the checks: a results file that must hold each match, the target or
 * decoy side, and the input file whose matches must each have a line. The static check() is held
 * to the same messages as read(), and a refused file leaves no matches behind. The last test
 * covers the log lines found beside a results file.
 */
#include "kxparser/resfile/kx_percolatorresults.h"

#include <gtest/gtest.h>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/resfile_test_support.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

constexpr const char* kResultsHeader =
    "PSMId\tscore\tq-value\tposterior_error_prob\tpeptide\tproteinIds\n";

TEST(PercolatorResultsRead, GivesEachMatchItsRescoredValues) {
  TempDir dir;
  // The lines are not in query order: query 12 comes before query 3. Proteins are whatever
  // tab-separated fields follow the peptide, two on the first line and none on the second.
  writeFile(dir / "r.target.pop", std::string(kResultsHeader) +
                                      "query:12;rank:1\t2.5\t0\t1e-05\tX.PEP1TIDE.X\tP1\tP2\n"
                                      "query:3;rank:2\t-0.75\t0.25\t0.5\tX.PEPTLDE.X\n");
  tessolin::kx_percolatorresults results;
  // 12 is the number of queries in the search, and query 12 is accepted, so the bound is
  // inclusive.
  ASSERT_TRUE(results.read((dir / "r.target.pop").string(), 12)) << results.getLastErrorString();
  ASSERT_EQ(results.matches().size(), 2u);
  // Lookup is by query and rank together, not by position in the file.
  const tessolin::kx_percolatormatch* first = results.find(12, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_DOUBLE_EQ(first->score, 2.5);
  EXPECT_DOUBLE_EQ(first->qValue, 0.0);
  EXPECT_DOUBLE_EQ(first->pep, 1e-05);
  EXPECT_EQ(first->peptide, "X.PEP1TIDE.X");
  EXPECT_EQ(first->proteins, (std::vector<std::string>{"P1", "P2"}));
  ASSERT_NE(results.find(3, 2), nullptr);
  EXPECT_TRUE(results.find(3, 2)->proteins.empty());
  EXPECT_DOUBLE_EQ(results.find(3, 2)->qValue, 0.25);
  // Query 3 has a line for rank 2 only; asking for rank 1 gives null, not the nearest match.
  EXPECT_EQ(results.find(3, 1), nullptr);
}

// Rescored results cut short: each match of the file's side in the input
// file must have its line, and the last line its line end. A file cut
// between lines (a full disk, a killed program) is called incomplete,
// naming the first match without a line and how many lack one; one cut
// inside its last line, which may still read as a match.
TEST(PercolatorResultsRead, RefusesResultsCutShortOfTheirInputFile) {
  TempDir dir;
  const std::string input = (dir / "r.pip").string();
  // Label 1 marks a target and -1 a decoy, so this input holds three target matches (1/1, 2/1 and
  // 2/2) and one decoy match (3/1). Those counts return in the expected messages.
  writeFile(input,
            "id\tlabel\tscannr\tkScore\tpeptide\tproteins\n"
            "query:1;rank:1\t1\t1\t40\tX.P.X\tP1\n"
            "query:2;rank:1\t1\t2\t40\tX.Q.X\tP1\n"
            "query:2;rank:2\t1\t2\t30\tX.R.X\tP1\n"
            "query:3;rank:1\t-1\t3\t10\tX.S.X\tREV_P1\n");
  const std::string line1 = "query:1;rank:1\t2\t0\t0.1\tX.P.X\tP1\n";
  const std::string line2 = "query:2;rank:1\t1\t0\t0.1\tX.Q.X\tP1\n";
  const std::string line3 = "query:2;rank:2\t0\t0.5\t0.5\tX.R.X\tP1\n";
  // Complete for the target side: the decoy match of query 3 needs no line here.
  const std::string whole = kResultsHeader + line1 + line2 + line3;
  const std::string target = (dir / "r.target.pop").string();
  const struct {
    std::string text;
    std::string error;  // "" when whole
  } cases[] = {
      {whole, ""},
      {std::string(kResultsHeader),
       " is incomplete: it has no line for query 1 rank 1 (3 of the 3 target matches of its "
       "input file " +
           input + " have none)"},
      {kResultsHeader + line1 + line3, " is incomplete: it has no line for query 2 rank 1 (1 of"},
      {kResultsHeader + line1 + line2, " is incomplete: it has no line for query 2 rank 2 (1 of"},
      {whole.substr(0, whole.size() - 4),
       "line 4: the file is incomplete: it ends inside this line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(target, c.text);
    tessolin::kx_percolatorresults results;
    // The braces give the number of queries, no results file, the target side and the input file.
    // Reading succeeds exactly when no error is expected.
    EXPECT_EQ(results.read(target, {3, nullptr, false, input}), c.error.empty())
        << results.getLastErrorString();
    if (!c.error.empty()) {
      EXPECT_NE(results.getLastErrorString().find(c.error), std::string::npos)
          << results.getLastErrorString();
      // The message opens with the path of the refused file, also when it goes on to name the
      // input file.
      EXPECT_TRUE(results.getLastErrorString().starts_with(target)) << results.getLastErrorString();
    }
  }
  // The decoy side is checked against the input's decoys.
  const std::string decoy = (dir / "r.decoy.pop").string();
  // A decoy file with nothing but its header lacks the input's single decoy match, hence 1 of 1.
  writeFile(decoy, kResultsHeader);
  EXPECT_NE(tessolin::kx_percolatorresults::check(decoy, {3, nullptr, true, input})
                .find(" is incomplete: it has no line for query 3 rank 1 (1 of the 1 decoy"),
            std::string::npos);
  // An input file that cannot be read leaves the results unchecked, so unread.
  writeFile(target, whole);
  EXPECT_NE(tessolin::kx_percolatorresults::check(target, {3, nullptr, false, input + ".gone"})
                .find(" cannot be checked whole: cannot open "),
            std::string::npos);
}

// Each refused with the line's number, what is wrong and the line, read
// for a search of three queries: the file is an outside program's and may
// be anyone's.
TEST(PercolatorResultsRead, RefusesWhatDoesNotFitTheSearch) {
  TempDir dir;
  const std::string good = std::string(kResultsHeader) + "query:1;rank:1\t2\t0\t0\tX.P.X\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"id\tlabel\tscannr\n", "no Percolator results header"},
      {std::string(kResultsHeader) + "q1r1\t2\t0\t0\tX.P.X\n",
       "line 2: not a Percolator result: \"q1r1\t2"},
      {good + "query:2;rank:1\tx\t0\t0\tX.P.X\n", "line 3: not a Percolator result"},
      {std::string(kResultsHeader) + "query:1;rank:1\t2\t0\n", "line 2: not a Percolator result"},
      {good + "query:4;rank:1\t2\t0\t0\tX.P.X\n",
       "line 3: query 4 is not one of the search's 3 queries: \"query:4;rank:1"},
      {good + "query:0;rank:1\t2\t0\t0\tX.P.X\n", "line 3: query 0 is not one of"},
      {good + "query:2;rank:7\t2\t0\t0\tX.P.X\n", "line 3: rank 7 is not 1 to 6"},
      {good + "query:2;rank:1\t2\t0\t0\tX.P.X\nquery:1;rank:1\t1\t0\t0\tX.Q.X\n",
       "line 4: query 1 rank 1 is already on line 2"},
      {good + "query:2;rank:1\t2\t0\t0\tX.P.X\nquery:2;rank:1\t1\t0\t0\tX.Q.X\n"
              "query:1;rank:1\t1\t0\t0\tX.Q.X\n",
       "line 4: query 2 rank 1 is already on line 3"},
      {good + "query:2;rank:1\tnan\t0\t0\tX.P.X\n", "line 3: the score is not a finite number"},
      {good + "query:2;rank:1\tinf\t0\t0\tX.P.X\n", "line 3: the score is not a finite number"},
      {good + "query:2;rank:1\t2\t-5\t0\tX.P.X\n", "line 3: the q-value is not from 0 to 1"},
      {good + "query:2;rank:1\t2\tnan\t0\tX.P.X\n", "line 3: the q-value is not from 0 to 1"},
      {good + "query:2;rank:1\t2\t0\t1.5\tX.P.X\n",
       "line 3: the posterior error probability is not from 0 to 1"},
      {good + "query:2;rank:1\t2\t0\t0\tX." + std::string(2 << 20, 'P') + ".X\n",
       "line 3: longer than 1048576 bytes"},
      {good + "query:2;rank:1\t2\t0\t0\t\tP1\n", "line 3: the peptide is empty"},
      {good + "query:2;rank:1\t2\t0\t0\tX.P" + std::string(1, '\0') + "Q.X\n",
       "line 3: the line holds a NUL byte"},
      {good + "query:2;rank:1\t2\t0\t1\tX.P.X\n",
       "line 3: a q-value of 0 beside a posterior error probability of 1"},
  };
  // The same file is overwritten for each case, and a new reader is used so that no earlier error
  // text can satisfy a later case.
  for (const auto& [text, error] : cases) {
    writeFile(dir / "bad.pop", text);
    tessolin::kx_percolatorresults results;
    // Printed text is cut to 200 characters, since one case is over two megabytes long.
    EXPECT_FALSE(results.read((dir / "bad.pop").string(), 3)) << text.substr(0, 200);
    EXPECT_NE(results.getLastErrorString().find(error), std::string::npos)
        << results.getLastErrorString().substr(0, 300);
    EXPECT_TRUE(results.matches().empty());
    // check() returns the text that read() leaves as its last error, so callers can use either.
    EXPECT_EQ(tessolin::kx_percolatorresults::check((dir / "bad.pop").string(), 3),
              results.getLastErrorString());
  }
  writeFile(dir / "good.pop", good);
  // An empty string means the file fits. Only query 1 of the three has a line, which passes
  // because no input file is given to count against.
  EXPECT_EQ(tessolin::kx_percolatorresults::check((dir / "good.pop").string(), 3), "");
  tessolin::kx_percolatorresults missing;
  EXPECT_FALSE(missing.read((dir / "absent.pop").string(), 3));
  // rfind with position 0 tests for a prefix, so this message begins with the words "cannot open".
  EXPECT_EQ(missing.getLastErrorString().rfind("cannot open", 0), 0u);
  // A directory (as a FIFO or a device) is refused before it is opened.
  EXPECT_FALSE(missing.read(dir.path().string(), 3));
  // The same reader is used again after a failure, so the message must be that of the second read.
  EXPECT_NE(missing.getLastErrorString().find("it is a directory"), std::string::npos)
      << missing.getLastErrorString();
}

// Read for a search whose results file is given, a line is taken only for a
// match the file holds on the line's side: that query, that rank, that
// peptide (modification codes after their residues). Refused with the
// line, the earliest wrong line first.
TEST(PercolatorResultsRead, RefusesLinesTheResultsFileDoesNotHold) {
  using tessolin::kx_korvexresfile;
  tessolin::test::ResultsFiles files;
  // Targets exist for query 1 (ranks 1 and 2) and query 3 (rank 1), and one decoy for query 2; a
  // value of -1 means no match. The modification string has one character more than the peptide at
  // each end: in 000100000 the 1 stands at the third residue of PEPTIDE, giving PEP1TIDE. In
  // 200000000 the 2 stands before the first residue, and is written after it as S2AMPLER.
  const std::string resultsPath = files.write(
      "F000118.dat",
      tessolin::test::ResultsText::minimal(3)
          .section("peptides",
                   {"q1_p1=0,1000.5,0.001,3,PEPTIDE,9,000100000,40.5,0000000000000000000,0,0;"
                    "\"P1\":0:1:7:1",
                    "q1_p1_terms=K,A",
                    "q1_p2=0,1001.5,0.001,3,PEPTLDE,9,000000000,20.5,"
                    "0000000000000000000,0,0;\"P2\":0:1:7:1",
                    "q2_p1=-1",
                    "q3_p1=0,900.4,0.002,2,SAMPLER,8,200000000,30.1,"
                    "0000000000000000000,0,0;\"P3\":0:1:7:1"})
          .section("decoy_peptides", {"q1_p1=-1",
                                      "q2_p1=0,800.5,0.001,3,KLAPEM,9,00000000,12.5,"
                                      "0000000000000000000,0,0;\"DECOY_P1\":0:1:6:1",
                                      "q3_p1=-1"})
          .section("query1", {"title=one"})
          .section("query2", {"title=two"})
          .section("query3", {"title=three"})
          .mime());
  const std::string target =
      "query:1;rank:1\t3\t0\t0\tX.PEP1TIDE.X\tP1\n"
      "query:3;rank:1\t2\t0\t0\tX.S2AMPLER.X\tP3\n"
      "query:1;rank:2\t1\t0.5\t0.5\tX.PEPTLDE.X\tP2\n";
  const struct {
    bool decoys;
    std::string lines;
    std::string error;  // "" for a file that fits
  } kCases[] = {
      {false, target, ""},
      {true, "query:2;rank:1\t-1\t1\t1\tX.KLAPEM.X\tDECOY_P1\n", ""},
      {false, target + "query:2;rank:1\t0.5\t0\t0\tX.PEPTIDE.X\n",
       "line 5: query 2 has no target match in " + resultsPath + ": \"query:2;rank:1"},
      {false, target + "query:3;rank:2\t0.5\t0\t0\tX.PEPTIDE.X\n",
       "line 5: query 3 has no rank 2 target match in"},
      {false, "query:1;rank:1\t3\t0\t0\tX.PEPTIDE.X\n" + target.substr(target.find('\n') + 1),
       "line 2: its peptide is not the match's, X.PEP1TIDE.X in"},
      {false,
       target + "query:3;rank:6\t0.1\t0\t0\tX.S2AMPLER.X\n" +
           "query:2;rank:1\t0.1\t0\t0\tX.S2AMPLER.X\n",
       "line 5: query 3 has no rank 6 target match"},
      {true, "query:1;rank:1\t-1\t1\t1\tX.PEP1TIDE.X\n", "line 2: query 1 has no decoy match"},
  };
  // The answers must not depend on whether the results file is read from memory or through its
  // index.
  for (const bool cached : {false, true}) {
    // The reader below gets a plain pointer to this object, so it has to outlive the reads in the
    // loop.
    auto results = files.open(resultsPath, cached);
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.lines + (cached ? " cached" : ""));
      writeFile(files.dir() / "r.pop", std::string(kResultsHeader) + c.lines);
      const std::string path = (files.dir() / "r.pop").string();
      tessolin::kx_percolatorresults read;
      // No input file is named, so a missing match is not an error here; what is tested is whether
      // the lines present belong to the search.
      const bool fits = read.read(path, {3, results.get(), c.decoys});
      EXPECT_EQ(fits, c.error.empty()) << read.getLastErrorString();
      if (!c.error.empty()) {
        EXPECT_NE(read.getLastErrorString().find(c.error), std::string::npos)
            << read.getLastErrorString();
        EXPECT_TRUE(read.matches().empty());
      }
      // Holds for files that fit as well: both texts are then empty.
      EXPECT_EQ(tessolin::kx_percolatorresults::check(path, {3, results.get(), c.decoys}),
                read.getLastErrorString());
    }
  }
}

// The rescoring's own lines of its report, without the program's name;
// nothing when the report is absent.
TEST(PercolatorChoiceReport, GivesTheRescoringsLinesWithoutItsName) {
  TempDir dir;
  // The report's name is the results path with ".log" added, so the path can be used before either
  // file exists.
  const std::string results = (dir / "r.target.pop").string();
  EXPECT_TRUE(tessolin::readPercolatorChoiceReport(results).empty());
  // The first and third lines carry the program's prefix; the middle one does not and must be left
  // out.
  writeFile(results + ".log",
            "korvex-percolator: result: the learned score (held out at q <= 0.01: learned 70, "
            "kScore 65 spectra)\nsomething else\nkorvex-percolator: at q <= 0.01: 70 spectra, "
            "55 peptides\n");
  // The lines keep their order in the log, and the prefix goes together with the colon and space
  // after it.
  EXPECT_EQ(tessolin::readPercolatorChoiceReport(results),
            (std::vector<std::string>{
                "result: the learned score (held out at q <= 0.01: learned 70, kScore 65 spectra)",
                "at q <= 0.01: 70 spectra, 55 peptides"}));
}

}  // namespace
}  // namespace korvex::test
