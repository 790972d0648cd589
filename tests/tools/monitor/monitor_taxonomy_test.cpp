// The monitor and the compiler keep one recipe per database: a database
// compiled with its taxonomy (by korvex-makedb --taxonomy, or by the monitor
// from korvex.dat's Taxonomy section) keeps filtering through the monitor's
// rounds, and a search asking for a taxonomy the compiled files lack is
// told so. The fixture: seven entries of the BSA set, four of mammals and
// three of a bacterium, their accession/taxonomy-id table and a small
// nodes.dmp that places each taxon.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "monitor/monitor.h"
#include "platform/process_control.h"
#include "support/test_data.h"
#include "tessolin/forked_child.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// Entries selected by a search's taxonomy choice, and entries in all.
using Counts = std::pair<std::string, std::string>;

fs::path fixture(const std::string& name) { return testDataPath("e2e/taxonomy/" + name); }

class MonitorTaxonomyTest : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    fs::create_directories(tree.root() / "taxonomy");
    fs::copy_file(fixture("nodes.dmp"), tree.root() / "taxonomy" / "nodes.dmp");
    fs::copy_file(fixture("choices"), tree.config() / "taxonomy");
  }

  // The database's line names Taxonomy_1, whose extra lines say where the
  // entries' ids come from.
  void nameTaxonomySection(const std::string& extraLines) {
    tree.writeKorvexDat(
        {},
        {"mixed\t../sequence/mixed/current/mixed_*.fasta\tAA\t1234\t1\t1\t1\t1\t0"
         "\t0\t1\t2\t0\t1"},
        {}, "Taxonomy_1\nEnabled 1\nNodesFiles NCBI:nodes.dmp\n" + extraLines + "end\n");
  }

  // Rounds of the monitor, run from cgi/ as the service is; what it wrote.
  // The monitor is left without its stop, so that the state it set stays
  // for the searches, with the tree's pid file back.
  std::string monitorRounds(int rounds) {
    const ChildOutcome outcome = runInChild(tree.cgi(), [&] {
      std::ostringstream out;
      monitor::MonitorArguments arguments;
      monitor::Monitor running(arguments, out, out);
      if (running.start()) {
        for (int i = 0; i < rounds; ++i) running.poll();
      }
      std::cout << out.str() << std::flush;
      std::_Exit(0);
    });
    tree.writeMonitorPid(std::to_string(platform::currentProcessId()) + "\n");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return outcome.output;
  }

  // The number of entries a search with the choice selects, and the number
  // it counts in the database.
  Counts searchWith(const std::string& choice) {
    const Fields form = with(with(searchForm(), "DB", "mixed"), "TAXONOMY", choice);
    const ChildOutcome outcome = search(multipart(form, readFile(testDataPath("e2e/planted.mgf"))));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string header = "\n" + resultsSection(readFile(results()), "header");
    return {sectionValue(header, "sequences_after_tax"), sectionValue(header, "sequences")};
  }

  void expectFiltering() {
    EXPECT_EQ(searchWith("Mammalia"), Counts("4", "7"));
    EXPECT_EQ(searchWith("Bacteria"), Counts("3", "7"));
  }
};

TEST_F(MonitorTaxonomyTest, CompiledWithATableTheDatabaseKeepsItThroughTheRounds) {
  ASSERT_TRUE(tree.addDatabase("mixed", fixture("mixed.fasta"), "AA", fixture("acc2taxid.txt")));
  nameTaxonomySection("");
  const std::string rounds = monitorRounds(2);
  EXPECT_EQ(rounds.find("compiling mixed"), std::string::npos) << rounds;
  expectFiltering();

  // A new release is compiled with the same table.
  fs::copy_file(fixture("mixed.fasta"), tree.root() / "sequence/mixed/current/mixed_2.fasta");
  const std::string again = monitorRounds(2);
  EXPECT_NE(again.find("compiling mixed from"), std::string::npos) << again;
  EXPECT_EQ(again.find("compiling mixed", again.find("compiling mixed") + 1), std::string::npos)
      << again;
  expectFiltering();
}

TEST_F(MonitorTaxonomyTest, TheMonitorCompilesKorvexDatsRecipe) {
  fs::create_directories(tree.root() / "sequence/mixed/current");
  fs::copy_file(fixture("mixed.fasta"), tree.root() / "sequence/mixed/current/mixed_1.fasta");
  fs::copy_file(fixture("acc2taxid.txt"), tree.root() / "taxonomy" / "acc2taxid.txt");
  nameTaxonomySection("SpeciesFiles ACC2TAXID:acc2taxid.txt\n");
  const std::string rounds = monitorRounds(2);
  EXPECT_NE(rounds.find("compiling mixed from"), std::string::npos) << rounds;
  expectFiltering();
}

// korvex.dat names the taxonomy, but the files were compiled without it:
// message 251, and every entry searched and counted.
TEST_F(MonitorTaxonomyTest, ATaxonomyTheCompiledFilesLackIsReported) {
  ASSERT_TRUE(tree.addDatabase("mixed", fixture("mixed.fasta")));
  nameTaxonomySection("");
  EXPECT_EQ(searchWith("Mammalia"), Counts("7", "7"));
  EXPECT_NE(readFile(results()).find(
                "No taxonomy indexes for mixed, taxonomy 'Mammalia' ignored. Searching all "
                "entries in mixed"),
            std::string::npos);
}

}  // namespace
}  // namespace korvex::test
