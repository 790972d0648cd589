// A cluster on one machine: a master installation and three node
// installations, each node's korvex-node-starter under
// systemd-socket-activate on a loopback port, the master's node list
// naming them. A search on the master runs on the nodes and must give what
// the same search gives on one computer. Skipped, saying so, where
// systemd's tools or the shared data sets are missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/activated_starter.h"
#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "support/control_file_writer.h"
#include "support/test_data.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

constexpr int kNodes = 3;
const std::string kMasterLine = "MasterComputerName localhost 2130706433:5000";
const std::string kDatabaseLine =
    "ecoli\t../sequence/ecoli/current/ecoli_*.fasta\tAA\t1234\t1\t1\t0\t1\t0\t0\t1\t2\t0";

// Keeps entries first..last of the tree's database as its node share,
// with the master's entry numbers.
void setNodeShare(const EngineTree& tree, std::int32_t first, std::int32_t last) {
  tessolin::kx_korvexoptions options = makeDataOptions(tree.data());
  tessolin::kx_controlfile controlFile;
  controlFile.open(&options, false, true);
  const int database = controlFile.findDatabase("ecoli", false);
  ASSERT_GE(database, 0);
  for (int copy = 0; copy < 2; ++copy) {
    tessolin::CONTROL_FILE_DB* record = controlFile.getDatabaseCopy(database, copy);
    ASSERT_NE(record, nullptr);
    tessolin::storeShared(record->firstNodeEntry, first);
    tessolin::storeShared(record->lastNodeEntry, last);
  }
}

std::int32_t entryCount(const EngineTree& tree) {
  tessolin::kx_korvexoptions options = makeDataOptions(tree.data());
  tessolin::kx_controlfile controlFile;
  controlFile.open(&options, true, true);
  const int database = controlFile.findDatabase("ecoli", false);
  return database < 0 ? 0 : tessolin::loadShared(controlFile.getDatabaseCopy(database, 0)->sequenceCount);
}

class LoopbackCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (findInPath("systemd-socket-activate").empty()) {
      GTEST_SKIP() << "systemd-socket-activate is missing (Debian package systemd)";
    }
    fasta = sharedDataFile("ecoli-small/ecoli_k12.fasta.gz");
    peaks = sharedDataFile("ecoli-small/Ecoli_MS2_small.mgf.gz");
    if (fasta.empty() || peaks.empty()) GTEST_SKIP() << "shared E. coli set not found";
    installDatabase(master);
    std::int32_t entries = entryCount(master);
    ASSERT_GT(entries, kNodes);
    std::string nodeList;
    for (int i = 0; i < kNodes; ++i) {
      nodes.push_back(std::make_unique<EngineTree>());
      EngineTree& node = *nodes.back();
      installDatabase(node);
      setNodeShare(node, entries * i / kNodes, entries * (i + 1) / kNodes - 1);
      // A node reads its own control file: here the one its database
      // compiler wrote.
      node.writeKorvexDat({"KorvexNodeControlFile " + (node.data() / "korvex.control").string()},
                          {kDatabaseLine}, {"Enabled 1", kMasterLine});
      writeFile(node.config() / "iam.dat", "0\n");
      starters.push_back(std::make_unique<ActivatedStarter>(node));
      ASSERT_TRUE(starters.back()->listening());
      nodeList += "Node 127.0.0.1:" + std::to_string(starters.back()->port()) + ", node" +
                  std::to_string(i + 1) + ", 1, Linux, " + node.root().string() +
                  ", , 0, -1, 4, 1\n";
    }
    writeFile(master.config() / "nodelist.txt", nodeList);
    body = multipart(with(with(with(searchForm(), "DB", "ecoli"), "CHARGE", "2+ and 3+"), "DECOY",
                          "1"),
                     peaks);
  }

  void installDatabase(EngineTree& tree) {
    const fs::path plain = tree.root() / "ecoli.fasta";
    writeFile(plain, fasta);
    ASSERT_TRUE(tree.addDatabase("ecoli", plain));
  }

  // The master as a standalone computer, then as the cluster's master.
  void useStandalone() {
    master.writeKorvexDat({}, {kDatabaseLine});
    fs::remove(master.config() / "iam.dat");
  }
  void useCluster() {
    master.writeKorvexDat({}, {kDatabaseLine},
                          {"Enabled 1", kMasterLine, "SubClusterSet 0 " + std::to_string(kNodes)});
    writeFile(master.config() / "iam.dat", "-1\n");
  }

  // What the installations logged, for a failure's message.
  std::string logs() const {
    std::string text = "master: " + readFileIfAny(master.root() / "logs/errorlog.txt");
    for (const auto& node : nodes) {
      text += "\nnode: " + readFileIfAny(node->root() / "logs/errorlog.txt") +
              readFileIfAny(node->root() / "logs/starter.log");
    }
    return text;
  }
  static std::string readFileIfAny(const fs::path& path) {
    return fs::exists(path) ? readFile(path) : std::string();
  }

  ChildOutcome search(const fs::path& results) {
    return master.search(results, body, kSearchBoundary);
  }

  EngineTree master;
  std::vector<std::unique_ptr<EngineTree>> nodes;
  std::vector<std::unique_ptr<ActivatedStarter>> starters;
  std::string fasta;
  std::string peaks;
  std::string body;
};

// What two results files say of their matches, through the results reader:
// every rank of every query, target and decoy, its summary values, the
// proteins and the search's counts; times, job and node fields left out.
void expectSameMatches(const fs::path& expected, const fs::path& actual) {
  using tessolin::kx_korvexresfile;
  kx_korvexresfile one(expected.c_str(), 0, nullptr);
  kx_korvexresfile other(actual.c_str(), 0, nullptr);
  ASSERT_GT(one.getNumQueries(), 0);
  ASSERT_EQ(one.getNumQueries(), other.getNumQueries());
  const auto same = [&](int section, const std::string& key) {
    EXPECT_EQ(one.getSectionString(section, key.c_str()), other.getSectionString(section, key.c_str()))
        << "section " << section << " key " << key;
  };
  for (const char* key : {"sequences", "sequences_after_tax", "residues", "queries"}) {
    same(kx_korvexresfile::kSecHeader, key);
  }
  int matched = 0;
  for (int q = 1; q <= one.getNumQueries(); ++q) {
    const std::string query = std::to_string(q);
    for (int section : {kx_korvexresfile::kSecSummary, kx_korvexresfile::kSecDecoySummary}) {
      same(section, "qmatch" + query);
      same(section, "qplughole" + query);
    }
    for (int rank = 1; rank <= 10; ++rank) {
      const std::string key = "q" + query + "_p" + std::to_string(rank);
      same(kx_korvexresfile::kSecPeptides, key);
      same(kx_korvexresfile::kSecDecoyPeptides, key);
      same(kx_korvexresfile::kSecPeptides, key + "_terms");
      if (rank == 1 && one.getSectionString(kx_korvexresfile::kSecPeptides, key.c_str()) != "-1") {
        ++matched;
      }
    }
  }
  EXPECT_GT(matched, 0);
  EXPECT_EQ(resultsSection(readFile(expected), "proteins"), resultsSection(readFile(actual), "proteins"));
}

// The demo's E. coli set with decoys: the nodes' shares of the entries
// together give the standalone search's matches, scores, proteins and
// false-discovery data.
TEST_F(LoopbackCluster, SplitBySequenceGivesTheStandaloneResults) {
  useStandalone();
  const fs::path alone = master.data() / "alone.dat";
  const ChildOutcome standalone = search(alone);
  ASSERT_EQ(standalone.exitCode, 0) << standalone.output;
  useCluster();
  const fs::path cluster = master.data() / "cluster.dat";
  const ChildOutcome clustered = search(cluster);
  ASSERT_EQ(clustered.exitCode, 0) << clustered.output << logs();
  expectSameMatches(alone, cluster);
}

}  // namespace
}  // namespace korvex::test
