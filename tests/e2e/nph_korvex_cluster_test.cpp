// A cluster on one machine: a master installation and three node
// installations, each node's korvex-node-starter under
// systemd-socket-activate on a loopback port, the master's node list
// naming them. A search on the master runs on the nodes and must give what
// the same search gives on one computer. Skipped, saying so, where
// systemd's tools or the shared data sets are missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/activated_starter.h"
#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "e2e/job_entries.h"
#include "e2e/loopback_cluster.h"
#include "kxparser/security/security_installation.h"
#include "makedb/makedb.h"
#include "monitor/monitor.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "pages/cgi_request.h"
#include "pages/jobs_program.h"
#include "platform/socket.h"
#include "platform/socket_timeout.h"
#include "support/control_file_writer.h"
#include "support/test_data.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/database_holding.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

constexpr int kNodes = 3;
// The search's databases: the E. coli proteins, and generated ones that a
// no-enzyme search takes long enough over to be caught running.
const std::vector<std::string> kDatabases = {"ecoli", "large"};

std::vector<std::string> databaseLines() {
  std::vector<std::string> lines;
  for (const std::string& name : kDatabases) lines.push_back(databaseLine(name));
  return lines;
}

void expectSameMatches(const fs::path& expected, const fs::path& actual,
                       bool errorTolerantMatches);

class LoopbackCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (findInPath("systemd-socket-activate").empty()) {
      GTEST_SKIP() << "systemd-socket-activate is missing (Debian package systemd)";
    }
    fasta = sharedDataFile("ecoli-small/ecoli_k12.fasta.gz");
    peaks = sharedDataFile("ecoli-small/Ecoli_MS2_small.mgf.gz");
    if (fasta.empty() || peaks.empty()) GTEST_SKIP() << "shared E. coli set not found";
    installDatabases(master);
    std::string nodeList;
    for (int i = 0; i < kNodes; ++i) {
      nodes.push_back(std::make_unique<EngineTree>());
      EngineTree& node = *nodes.back();
      installDatabases(node);
      writeNodeKorvexDat(node, databaseLines());
      writeFile(node.config() / "iam.dat", "0\n");
      starters.push_back(std::make_unique<ActivatedStarter>(node));
      ASSERT_TRUE(starters.back()->listening());
      nodeList += nodeLine(i);
    }
    writeFile(master.config() / "nodelist.txt", nodeList);
    shareAmongNodes();
    // Long enough on a third of the entries for a node to be caught
    // searching: a no-enzyme search of the planted spectra many times over.
    std::string planted;
    for (int i = 0; i < 2000; ++i) planted += readFile(testDataPath("e2e/planted.mgf"));
    writeFile(longRequest(), multipart(with(with(searchForm(), "DB", "large"), "CLE", "NONE"),
                                       planted));
    decoyForm =
        with(with(with(searchForm(), "DB", "ecoli"), "CHARGE", "2+ and 3+"), "DECOY", "1");
    body = multipart(decoyForm, peaks);
  }

  void installDatabases(EngineTree& tree) {
    const fs::path plain = tree.root() / "ecoli.fasta";
    writeFile(plain, fasta);
    ASSERT_TRUE(tree.addDatabase("ecoli", plain));
    ASSERT_TRUE(prepareLongSearch(tree, tree.root() / "long-request.txt"));
  }

  fs::path longRequest() const { return master.root() / "long-request.txt"; }

  // korvex-makedb run on a node for an installed database.
  static bool compileOnNode(const EngineTree& node, const std::string& name,
                            const fs::path& file) {
    const ChildOutcome compiled = runInChild(node.cgi(), [&] {
      makedb::MakeDbArguments arguments;
      arguments.database = name;
      arguments.fastaPath = file.string();
      std::ostringstream out;
      const int code = makedb::runMakeDb(arguments, out, std::cout);
      std::fflush(nullptr);
      std::cout.flush();
      std::_Exit(code);
    });
    EXPECT_EQ(compiled.exitCode, makedb::kExitOk) << compiled.output;
    return compiled.exitCode == makedb::kExitOk;
  }

  // The share step a lab runs on the master once the nodes hold the
  // databases; what it printed is kept in shareStep.
  void shareAmongNodes() {
    useCluster();
    shareStep = shareDatabasesAmongNodes(master);
    ASSERT_EQ(shareStep.exitCode, 0) << shareStep.output << logs();
  }

  // Node i's line in the master's node list.
  std::string nodeLine(int i) const {
    const auto node = static_cast<std::size_t>(i);
    return nodeListLine(i, starters[node]->port(), nodes[node]->root());
  }

  // The error-tolerant pass searches with every Unimod modification, on
  // the master and on each node.
  void useErrorTolerantUnimod() {
    master.installShippedUnimod();
    for (const auto& node : nodes) node->installShippedUnimod();
  }
  Fields errorTolerantForm() const {
    return with(with(decoyForm, "ERRORTOLERANT", "1"), "IT_MODS", "Oxidation (M)");
  }

  // The master as a standalone computer, then as the cluster's master.
  void useStandalone() {
    master.writeKorvexDat(masterOptions, masterDatabases, {}, masterSections);
    fs::remove(master.config() / "iam.dat");
  }
  void useCluster() {
    master.writeKorvexDat(
        masterOptions, masterDatabases,
        {"Enabled 1", kClusterMasterLine, "SubClusterSet 0 " + std::to_string(kNodes)},
        masterSections);
    writeFile(master.config() / "iam.dat", "-1\n");
  }

  // The session directories' files of the master, then of each node; the
  // request file the test writes for the master is no session's.
  std::vector<std::set<std::string>> allSessionFiles() const {
    std::vector<std::set<std::string>> files = {sessionDirectoryFiles(master)};
    files[0].erase("data/request.txt");
    for (const auto& node : nodes) files.push_back(sessionDirectoryFiles(*node));
    return files;
  }

  // The session files of allSessionFiles once none is there that before
  // lacks, waiting for the nodes' sessions to end: a node ends its session a
  // moment after the master has gone, and on a loaded machine (two
  // processors running other tests) that moment has taken over ten
  // seconds. What is there after thirty seconds otherwise.
  std::vector<std::set<std::string>> sessionFilesOnceClean(
      const std::vector<std::set<std::string>>& before) const {
    std::vector<std::set<std::string>> after;
    for (int attempt = 0; attempt < 300; ++attempt) {
      after = allSessionFiles();
      bool clean = true;
      for (std::size_t i = 0; i < after.size(); ++i) clean &= filesAdded(before[i], after[i]).empty();
      if (clean) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return after;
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
  // The same search with the master's mode word asking for a split by
  // query.
  ChildOutcome searchSplitByQuery(const fs::path& results) {
    const fs::path request = master.data() / "request.txt";
    writeFile(request, body);
    return master.run({std::to_string(kClusterRun | kSplitByQuery | 1), "-commandline", "-f",
                       results.string()},
                      {std::string("CONTENT_TYPE=multipart/form-data; boundary=") + kSearchBoundary,
                       "CONTENT_LENGTH=" + std::to_string(body.size()), "REQUEST_METHOD=POST"},
                      "nph-korvex", request);
  }
  // The search alone, then on the cluster (split by query or by sequence)
  // into cluster: the same matches.
  // errorTolerantMatches: the error-tolerant sections are compared too.
  void compareWithStandalone(const fs::path& cluster, bool byQuery,
                             bool errorTolerantMatches = true) {
    searchAloneThenOnCluster(cluster, byQuery);
    if (HasFatalFailure()) return;
    expectSameMatches(aloneResults(), cluster, errorTolerantMatches);
  }
  // The search alone into aloneResults(), then on the cluster into cluster.
  void searchAloneThenOnCluster(const fs::path& cluster, bool byQuery) {
    useStandalone();
    const ChildOutcome standalone = search(aloneResults());
    ASSERT_EQ(standalone.exitCode, 0) << standalone.output;
    useCluster();
    const ChildOutcome clustered = byQuery ? searchSplitByQuery(cluster) : search(cluster);
    ASSERT_EQ(clustered.exitCode, 0) << clustered.output << logs();
  }
  fs::path aloneResults() const { return master.data() / "alone.dat"; }

  // A lab's search: a fixed and three variable modifications, decoys and a
  // 1 % false-discovery target (the shipped Unimod on every installation).
  Fields labForm() {
    useErrorTolerantUnimod();
    Fields form = with(with(with(decoyForm, "TARGET_FDR_PERCENT", "1"), "MODS",
                            "Carbamidomethyl (C)"),
                       "IT_MODS", "Oxidation (M)");
    form.emplace_back("IT_MODS", "Phospho (ST)");
    form.emplace_back("IT_MODS", "Deamidated (NQ)");
    return form;
  }

  // The same search on the master as a web server runs it: its page.
  ChildOutcome searchFromTheWeb(const std::string& request) {
    return test::searchFromTheWeb(master, request);
  }

  // A search that cannot search every entry once: it fails, its user reads
  // why (each of texts, in order) after its fatal line, and it leaves
  // nothing on the master and no running entry.
  void expectRefusal(const ChildOutcome& outcome, const std::string& fatalLine,
                     const std::vector<std::string>& texts,
                     const std::set<std::string>& masterFilesBefore) {
    EXPECT_NE(outcome.exitCode, 0);
    std::size_t at = outcome.output.find(fatalLine + "\n");
    EXPECT_NE(at, std::string::npos) << outcome.output << logs();
    for (const std::string& text : texts) {
      at = outcome.output.find(text, at == std::string::npos ? 0 : at);
      EXPECT_NE(at, std::string::npos) << text << "\n" << outcome.output << logs();
    }
    EXPECT_EQ(filesAdded(masterFilesBefore, allSessionFiles()[0]), std::set<std::string>{});
    EXPECT_EQ(runningEntryCount(master), 0);
  }
  // A lab's search on the command line, refused so.
  void expectLabSearchRefused(const std::string& name, const std::vector<std::string>& texts) {
    useCluster();
    body = multipart(labForm(), peaks);
    const std::set<std::string> before = allSessionFiles()[0];
    expectRefusal(search(master.data() / name), "FATAL_ERROR: M00615", texts, before);
    expectJobListNames(messageTag(615));
  }
  // The master's search ended unfinished, and every job it so ended has
  // the cause its client read (tag, "[M00615]") as its Reason in the job
  // list.
  void expectJobListNames(const std::string& tag) {
    int aborted = 0;
    for (const EntryFacts& entry : jobEntries(master)) {
      if (entry.state != tessolin::kEntryAborted) continue;
      ++aborted;
      const std::string row = jobListRow(master, entry.jobNumber);
      EXPECT_NE(row.find(" " + tag + "</td>"), std::string::npos) << row;
    }
    EXPECT_GT(aborted, 0);
  }

  // The small BSA database with the shipped crosslinking files on the
  // master and on every node (each node with nodeOptions), and a
  // crosslinking search of it with the E. coli spectra in body.
  void installCrosslinkDatabase(const std::vector<std::string>& nodeOptions) {
    const fs::path bsa = master.root() / "bsa_and_ten.fasta";
    writeFile(bsa, readFile(testDataPath("nph_korvex/crosslink/bsa_mature.fasta")) +
                       readFile(testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
    master.installShippedCrosslinking();
    ASSERT_TRUE(master.addDatabase("bsa", bsa));
    masterDatabases.push_back(databaseLine("bsa"));
    for (const auto& node : nodes) {
      node->installShippedCrosslinking();
      ASSERT_TRUE(node->addDatabase("bsa", bsa));
      writeNodeKorvexDat(*node, masterDatabases, {}, {}, nodeOptions);
    }
    body = multipart(
        with(with(with(searchForm(), "DB", "bsa"), "CROSSLINKING", "DSS"), "PFA", "2"), peaks);
  }

  EngineTree master;
  // The master's Options lines, Databases lines and sections after PARSE.
  std::vector<std::string> masterOptions;
  std::vector<std::string> masterDatabases = databaseLines();
  std::string masterSections;
  std::vector<std::unique_ptr<EngineTree>> nodes;
  std::vector<std::unique_ptr<ActivatedStarter>> starters;
  ChildOutcome shareStep;
  std::string fasta;
  std::string peaks;
  Fields decoyForm;
  std::string body;
};

// What two results files say of their matches, through the results reader:
// every rank of every query, target and decoy, its summary values, the
// proteins and the search's counts; times, job and node fields left out.
void expectSameMatches(const fs::path& expected, const fs::path& actual,
                       bool errorTolerantMatches) {
  using tessolin::kx_korvexresfile;
  kx_korvexresfile one(expected.c_str(), 0, nullptr);
  kx_korvexresfile other(actual.c_str(), 0, nullptr);
  ASSERT_GT(one.getNumQueries(), 0);
  ASSERT_EQ(one.getNumQueries(), other.getNumQueries());
  const auto same = [&](int section, const std::string& key) {
    EXPECT_EQ(one.getSectionString(section, key.c_str()), other.getSectionString(section, key.c_str()))
        << "section " << section << " key " << key;
  };
  for (const char* key : {"sequences", "sequences_after_tax", "residues", "queries",
                          "first_pass_threshold", "et_sequences"}) {
    same(kx_korvexresfile::kSecHeader, key);
  }
  int matched = 0;
  for (int q = 1; q <= one.getNumQueries(); ++q) {
    const std::string query = std::to_string(q);
    std::vector<int> summaries = {kx_korvexresfile::kSecSummary,
                                  kx_korvexresfile::kSecDecoySummary};
    std::vector<int> peptides = {kx_korvexresfile::kSecPeptides,
                                 kx_korvexresfile::kSecDecoyPeptides};
    if (errorTolerantMatches) {
      summaries.insert(summaries.end(), {kx_korvexresfile::kSecEtSummary,
                                         kx_korvexresfile::kSecEtDecoySummary});
      peptides.insert(peptides.end(), {kx_korvexresfile::kSecEtPeptides,
                                       kx_korvexresfile::kSecEtDecoyPeptides});
    }
    for (int section : summaries) {
      same(section, "qmatch" + query);
      same(section, "qplughole" + query);
    }
    for (int rank = 1; rank <= 10; ++rank) {
      const std::string key = "q" + query + "_p" + std::to_string(rank);
      for (int section : peptides) same(section, key);
      same(kx_korvexresfile::kSecPeptides, key + "_terms");
      if (rank == 1 && one.getSectionString(kx_korvexresfile::kSecPeptides, key.c_str()) != "-1") {
        ++matched;
      }
    }
  }
  EXPECT_GT(matched, 0);
  EXPECT_EQ(resultsSection(readFile(expected), "proteins"), resultsSection(readFile(actual), "proteins"));
}

// Other work on every processor for as long as it lives, as a lab's busy
// machine has: a shell spinning in a loop per processor, each ended (and
// waited for) when the load goes, or when the test program dies. (Each
// child only execs: a forked copy of this threaded program may do little
// else safely.)
class ProcessorLoad {
 public:
  ProcessorLoad() {
    const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < processors; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (child > 0) m_children.push_back(child);
    }
  }
  ~ProcessorLoad() {
    for (const pid_t child : m_children) ::kill(child, SIGKILL);
    for (const pid_t child : m_children) {
      int status = 0;
      ::waitpid(child, &status, 0);
    }
  }
  ProcessorLoad(const ProcessorLoad&) = delete;
  ProcessorLoad& operator=(const ProcessorLoad&) = delete;

 private:
  std::vector<pid_t> m_children;
};

// The search alone, then on the cluster (split by query or not) into
// cluster, whose matches must be the same.
// The demo's E. coli set with decoys: the nodes' shares of the entries
// together give the standalone search's matches, scores, proteins and
// false-discovery data.
TEST_F(LoopbackCluster, SplitBySequenceGivesTheStandaloneResults) {
  compareWithStandalone(master.data() / "cluster.dat", false);
}

// The search a lab runs: fixed carbamidomethyl cysteine, two variable
// modifications that lose neutral fragments (the rank records then carry
// which loss each site took), decoys, a 1 % false-discovery target and the
// error-tolerant pass. Split either way it gives the standalone ranks,
// modification strings, masses section, proteins and threshold (split by
// sequence the error-tolerant matches too), and no node's progress page
// reaches its starter's log.
class LoopbackClusterLabSearch : public LoopbackCluster,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(LoopbackClusterLabSearch, GivesTheStandaloneResults) {
  const bool byQuery = GetParam();
  useErrorTolerantUnimod();
  Fields form = with(with(errorTolerantForm(), "TARGET_FDR_PERCENT", "1"), "MODS",
                     "Carbamidomethyl (C)");
  // An error-tolerant search takes two variable modifications at most.
  form.emplace_back("IT_MODS", "Phospho (ST)");
  body = multipart(form, peaks);
  const fs::path cluster = master.data() / "lab.dat";
  // An error-tolerant match depends on which queries share the searched
  // chunk: split by query only the standard pass is compared.
  compareWithStandalone(cluster, byQuery, !byQuery);
  if (HasFailure()) return;
  EXPECT_EQ(resultsSection(readFile(aloneResults()), "masses"),
            resultsSection(readFile(cluster), "masses"));
  for (const auto& node : nodes) {
    std::string log = readFileIfAny(node->root() / "logs/starter.log");
    std::transform(log.begin(), log.end(), log.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(log.find("<html"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(BySequenceAndByQuery, LoopbackClusterLabSearch, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "ByQuery" : "BySequence";
                         });

// The same set split by query: every node searches its dealt share of the
// queries against the whole database, and the nodes' results files, merged,
// give the standalone search's results; the node files are gone afterwards.
TEST_F(LoopbackCluster, SplitByQueryGivesTheStandaloneResults) {
  // A target false-discovery rate: the master finds the threshold from
  // every node's per-query records.
  body = multipart(with(decoyForm, "TARGET_FDR_PERCENT", "5"), peaks);
  const fs::path cluster = master.data() / "byquery.dat";
  compareWithStandalone(cluster, true);
  for (const char* node : {".000", ".001", ".002"}) {
    EXPECT_FALSE(fs::exists(cluster.string() + node)) << node;
    EXPECT_FALSE(fs::exists(cluster.string() + node + ".pip")) << node;
  }
}

// A lab's MS/MS search of more spectra than the master's
// SplitNumberOfQueries, asked of a cluster that splits by sequence (the
// search forms' run mode), is split by query. The nodes' shares are broken
// here (the second node compiled the database again and holds the whole of
// it), which a search split by sequence refuses; split by query every node
// searches the whole database, and the search gives the standalone
// search's standard sections.
TEST_F(LoopbackCluster, AnMsmsSearchAboveSplitNumberOfQueriesIsSplitByQuery) {
  const fs::path plain = nodes[1]->root() / "ecoli-again.fasta";
  writeFile(plain, fasta);
  ASSERT_TRUE(compileOnNode(*nodes[1], "ecoli", plain));
  useCluster();
  const std::set<std::string> before = allSessionFiles()[0];
  expectRefusal(search(master.data() / "by-sequence.dat"), "FATAL_ERROR: M00615",
                {"Nodes node1 and node2 both hold entries "}, before);
  // 139 spectra, more than 100.
  masterOptions.push_back("SplitNumberOfQueries 100");
  const fs::path cluster = master.data() / "switched.dat";
  compareWithStandalone(cluster, false, false);
  for (const char* node : {".000", ".001", ".002"}) {
    EXPECT_FALSE(fs::exists(cluster.string() + node)) << node;
  }
}

// The same switch with fewer spectra than nodes (two spectra, more than a
// SplitNumberOfQueries of 1, on three nodes): only two nodes take part, the
// third gets no session, and the search gives the standalone search's
// matches.
TEST_F(LoopbackCluster, ASwitchedSearchOfFewerSpectraThanNodesTakesOneNodeASpectrum) {
  StarterProxy third(starters[2]->port(), [] {});
  writeFile(master.config() / "nodelist.txt",
            nodeLine(0) + nodeLine(1) + nodeListLine(2, third.port(), nodes[2]->root()));
  masterOptions.push_back("SplitNumberOfQueries 1");
  std::string two;
  for (std::size_t at = 0, taken = 0; taken < 2; ++taken) {
    const std::size_t end = peaks.find("END IONS", at) + std::string("END IONS\n").size();
    two += peaks.substr(at, end - at);
    at = end;
  }
  body = multipart(decoyForm, two);
  const fs::path cluster = master.data() / "two.dat";
  searchAloneThenOnCluster(cluster, false);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(third.sessionSeen());
  for (const char* section : {"summary", "peptides", "decoy_peptides", "proteins"}) {
    EXPECT_EQ(resultsSection(readFile(aloneResults()), section),
              resultsSection(readFile(cluster), section))
        << section;
  }
  EXPECT_NE(resultsSection(readFile(cluster), "peptides").find("q2_p1="), std::string::npos);

  // Asked for explicitly, without the switch (no more spectra than
  // SplitNumberOfQueries), a split by query of those two spectra on three
  // nodes is refused before any node searches, naming the node without
  // spectra, the node count and SplitNumberOfQueries, as the README says.
  masterOptions.clear();
  useCluster();
  const std::set<std::string> before = allSessionFiles()[0];
  expectRefusal(searchSplitByQuery(master.data() / "explicit.dat"), "FATAL_ERROR: M00564",
                {"Node 3 has no queries to process when splitting queries. 3 nodes and "
                 "SplitNumberOfQueries set to 1000"},
                before);
  EXPECT_FALSE(third.sessionSeen());
}

// A search split either way leaves its results file and completion mark on
// the master and nothing else of the session on the master or any node:
// the master's per-node input and results files, the nodes' shares of the
// queries, results and chunk files all go when the session ends.
class LoopbackClusterSessionFiles : public LoopbackCluster,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(LoopbackClusterSessionFiles, ASearchLeavesOnlyItsResultsFile) {
  useCluster();
  const std::vector<std::set<std::string>> before = allSessionFiles();
  body = multipart(with(decoyForm, "TARGET_FDR_PERCENT", "1"), peaks);
  const fs::path results = master.data() / "tidy.dat";
  const ChildOutcome outcome = GetParam() ? searchSplitByQuery(results) : search(results);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output << logs();
  const std::vector<std::set<std::string>> after = allSessionFiles();
  EXPECT_EQ(filesAdded(before[0], after[0]),
            (std::set<std::string>{"data/tidy.dat", "data/tidy.dat.flg"}));
  for (std::size_t i = 1; i < after.size(); ++i) {
    EXPECT_EQ(filesAdded(before[i], after[i]), std::set<std::string>{}) << "node " << i;
  }
}

// The search split by query with a fourth node in the list whose computer
// does not answer: the search fails when the master asks the nodes what
// they hold, after it dealt the queries into the nodes' input files, and
// nothing of it stays on the master or on the other nodes. (Split by
// sequence, the master leaves such a node out; a node killed mid-search is
// the failure below.)
TEST_F(LoopbackCluster, AFailedSearchSplitByQueryLeavesNothing) {
  useCluster();
  std::uint16_t deadPort = 0;
  int error = 0;
  const int listener = platform::listenOnLoopback(deadPort, error);
  ASSERT_GE(listener, 0);
  platform::closeSocketDescriptor(listener);
  std::string nodeList;
  for (int i = 0; i < kNodes; ++i) nodeList += nodeLine(i);
  nodeList += nodeListLine(kNodes, deadPort, master.root());
  writeFile(master.config() / "nodelist.txt", nodeList);
  const std::vector<std::set<std::string>> before = allSessionFiles();
  body = multipart(with(decoyForm, "TARGET_FDR_PERCENT", "1"), peaks);
  const ChildOutcome outcome = searchSplitByQuery(master.data() / "failed.dat");
  EXPECT_NE(outcome.exitCode, 0) << outcome.output;
  const std::vector<std::set<std::string>> after = sessionFilesOnceClean(before);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(filesAdded(before[i], after[i]), std::set<std::string>{}) << i << logs();
  }
}

INSTANTIATE_TEST_SUITE_P(BySequenceAndByQuery, LoopbackClusterSessionFiles, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "ByQuery" : "BySequence";
                         });

// The same search split by query with Percolator on (on the master and,
// for their share of the queries, on the nodes): the nodes' Percolator
// input files are fetched with their results files, merged into the
// standalone search's input file, and deleted.
TEST_F(LoopbackCluster, SplitByQueryMergesTheNodesPercolatorInputs) {
  masterOptions = {"Percolator 1", "PercolatorMinQueries 10", "PercolatorMinSequences 10",
                   "CacheDirectory ../data/cache"};
  for (const auto& node : nodes) writeNodeKorvexDat(*node, databaseLines(), {}, {}, masterOptions);
  const fs::path cluster = master.data() / "percolator.dat";
  compareWithStandalone(cluster, true);
  // The same lines; the joined file keeps the nodes' order within targets
  // and within decoys.
  std::vector<std::vector<std::string>> inputs;
  for (const fs::path& pip : filesEndingIn(master.data() / "cache", ".pip")) {
    std::vector<std::string> lines;
    std::istringstream text(readFile(pip));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    std::ranges::sort(lines);
    inputs.push_back(lines);
  }
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_GT(inputs[0].size(), 10u);
  EXPECT_EQ(inputs[0], inputs[1]);
  for (const char* node : {".000", ".001", ".002"}) {
    EXPECT_FALSE(fs::exists(cluster.string() + node + ".pip")) << node;
  }
}

// An automatic error-tolerant search split by query without decoys: each
// node chooses proteins from its standard pass, the master joins their
// choices and every node searches the joined set again with its queries,
// on the standard pass's connection. The set is the standalone search's,
// and so are the standard pass's matches. (An error-tolerant match also
// depends on which other queries share the searched chunk, so each node's
// share of the queries finds its own.)
TEST_F(LoopbackCluster, AnErrorTolerantSearchSplitByQuerySearchesTheStandaloneProteins) {
  useErrorTolerantUnimod();
  body = multipart(with(errorTolerantForm(), "DECOY", "0"), peaks);
  const fs::path cluster = master.data() / "et.dat";
  compareWithStandalone(cluster, true, false);
  const std::string file = readFile(cluster);
  EXPECT_GT(std::atoi(sectionValue(resultsSection(file, "header"), "et_sequences").c_str()), 0);
  EXPECT_NE(resultsSection(file, "et_peptides").find("_p1="), std::string::npos);
}

// The same search with decoys on a sub-cluster of one node, where the
// node's chunk holds every query: the master takes the node's per-query
// records for the false-discovery threshold that chooses the proteins, and
// the error-tolerant matches are the standalone search's too.
TEST_F(LoopbackCluster, AnErrorTolerantSearchOnOneNodeGivesTheStandaloneResults) {
  useErrorTolerantUnimod();
  writeFile(master.config() / "nodelist.txt", nodeLine(0));
  body = multipart(with(errorTolerantForm(), "TARGET_FDR_PERCENT", "1"), peaks);
  const fs::path cluster = master.data() / "et-decoys.dat";
  compareWithStandalone(cluster, true);
  EXPECT_FALSE(fs::exists(cluster.string() + ".000"));
}

// A spectral library that only the second and third nodes hold, each the
// whole of it; the first node's share of it is empty (it begins past the
// library's end), so that node searches its share of the library's
// reference database alone. The cluster's library matches are the standalone
// search's, each listed once with its occurrences once, and so are its
// database matches and counts.
TEST_F(LoopbackCluster, ALibraryOnlyLaterNodesHoldGivesTheStandaloneLibraryMatches) {
  const std::string fasta = sharedDataFile("bsa/18Protein_SoCe_Tr_detergents_trace.fasta.gz");
  const std::string library = sharedDataFile("bsa/nist-bsa_consensus.msp.gz");
  const std::string spectra = sharedDataFile("bsa/BSA_all.mgf.gz");
  if (fasta.empty() || library.empty() || spectra.empty()) {
    GTEST_SKIP() << "shared BSA set not found";
  }
  writeFile(master.root() / "bsa.fasta", fasta);
  writeFile(master.root() / "bsalib.msp", library);
  const EngineTree::Database reference{"bsa", master.root() / "bsa.fasta", "AA"};
  const EngineTree::Database spectral{"bsalib", master.root() / "bsalib.msp", "SL"};
  const std::string sections = "LibraryOptions\nbsalib_referenceFasta bsa\nend\n";
  const std::vector<std::string> lines = {databaseLine("bsa", "AA", "_*"),
                                          databaseLine("bsalib", "SL", "_*")};
  const auto install = [&](EngineTree& tree, const std::vector<EngineTree::Database>& databases) {
    ASSERT_TRUE(tree.installLibrarySearchProgram()) << "KORVEX_LIBSEARCH_PROGRAM is not set";
    tree.installShippedUnimod();
    ASSERT_TRUE(tree.addDatabases(databases, sections));
  };
  install(master, {reference, spectral});
  masterDatabases = lines;
  masterSections = sections;
  for (int i = 0; i < kNodes; ++i) {
    SCOPED_TRACE(i);
    EngineTree& node = *nodes[static_cast<std::size_t>(i)];
    install(node, {reference, spectral});
    writeNodeKorvexDat(node, lines, sections);
    if (i == 0) {
      setDatabaseShare(node, "bsalib",
                       [](std::int32_t entries) { return EntryRange(entries, entries - 1); });
    }
  }
  shareAmongNodes();
  if (HasFatalFailure()) return;
  Fields form = with(with(with(searchForm(), "DB", "bsa"), "CHARGE", "2+ and 3+"), "MODS",
                     "Carbamidomethyl (C)");
  form.emplace_back("DB", "bsalib");
  form.emplace_back("LIBRARY_SEARCH", "1");
  body = multipart(form, firstSpectra(spectra, 300));
  const fs::path cluster = master.data() / "library.dat";
  compareWithStandalone(cluster, false, false);
  const std::string alone = readFile(master.data() / "alone.dat");
  const std::string clustered = readFile(cluster);
  EXPECT_NE(resultsSection(clustered, "library_peptides").find("_p1="), std::string::npos);
  // The command a node holding the library ran (in its own installation)
  // is the library's.
  const std::string command =
      sectionValue(resultsSection(clustered, "header"), "sl_exec_command2");
  EXPECT_TRUE(command.find(nodes[1]->root().string()) != std::string::npos ||
              command.find(nodes[2]->root().string()) != std::string::npos)
      << command;
  for (const char* section : {"library_summary", "library_peptides"}) {
    EXPECT_EQ(resultsSection(alone, section), resultsSection(clustered, section)) << section;
  }
}

// A peptide mass fingerprint of serum albumin with decoys against the BSA
// set's database, split by sequence: the merged protein hits, every one down
// the list with its score, and the summed score distributions are the
// standalone search's. A node's hit list sees a third of the entries, so
// nothing a node scores, or leaves unscored, may depend on how full its
// list is.
TEST_F(LoopbackCluster, AFingerprintSplitBySequenceGivesTheStandaloneHits) {
  const std::string bsa = sharedDataFile("bsa/18Protein_SoCe_Tr_detergents_trace.fasta.gz");
  if (bsa.empty()) GTEST_SKIP() << "shared BSA set not found";
  std::vector<std::string> lines = databaseLines();
  lines.push_back(databaseLine("bsa"));
  const auto install = [&](EngineTree& tree) {
    writeFile(tree.root() / "bsa.fasta", bsa);
    ASSERT_TRUE(tree.addDatabase("bsa", tree.root() / "bsa.fasta"));
  };
  install(master);
  masterDatabases = lines;
  for (int i = 0; i < kNodes; ++i) {
    SCOPED_TRACE(i);
    EngineTree& node = *nodes[static_cast<std::size_t>(i)];
    install(node);
    writeNodeKorvexDat(node, lines);
  }
  shareAmongNodes();
  if (HasFatalFailure()) return;
  body = multipart(with(fingerprintForm(), "DECOY", "1"), massList("e2e/pmf_bsa_albumin.txt"));
  const fs::path cluster = master.data() / "fingerprint.dat";
  searchAloneThenOnCluster(cluster, false);
  if (HasFatalFailure()) return;

  using tessolin::kx_korvexresfile;
  kx_korvexresfile one(aloneResults().c_str(), 0, nullptr);
  kx_korvexresfile other(cluster.c_str(), 0, nullptr);
  for (const char* key : {"sequences", "residues", "distribution", "distribution_decoy"}) {
    EXPECT_EQ(one.getSectionString(kx_korvexresfile::kSecHeader, key),
              other.getSectionString(kx_korvexresfile::kSecHeader, key))
        << key;
  }
  for (int section : {kx_korvexresfile::kSecSummary, kx_korvexresfile::kSecDecoySummary}) {
    int hits = 0;
    for (int h = 1;; ++h) {
      const std::string key = "h" + std::to_string(h);
      const std::string expected = one.getSectionString(section, key.c_str());
      EXPECT_EQ(expected, other.getSectionString(section, key.c_str()))
          << "section " << section << " hit " << h;
      if (expected.empty()) break;
      ++hits;
    }
    EXPECT_EQ(hits, 50) << "section " << section;
  }
}

// A search under the session of a user whom the master's security files
// put in groups 4 and 7 (and not in group 5): the master hands those groups
// to every node of a search split by sequence on one GROUP_ID line, which
// each node reads (and takes for the modifications' visibility), and the
// search completes.
TEST_F(LoopbackCluster, TheSessionsGroupsReachEveryNodeOfASearchSplitBySequence) {
  const int user = 12;
  std::filesystem::copy_file(sourceTreePath("config/korvex_security_1_0.xsd"),
                             master.config() / "korvex_security_1_0.xsd");
  writeFile(master.config() / "security_options.xml",
            securityDocument("security_options",
                             "<kxs:options><kxs:securityEnabled>true</kxs:securityEnabled>"
                             "</kxs:options>"));
  writeFile(master.config() / "user.xml", usersFile(user, userXml(user, "analyst")));
  writeFile(master.config() / "group.xml",
            groupsFile(groupXml(4, "lab", {user}, "") + groupXml(5, "others", {3}, "") +
                       groupXml(7, "project", {1, user}, "")));
  fs::create_directories(master.root() / "sessions");
  // The rights a search of a database needs: an MS/MS search, every
  // database but those of an empty deny list.
  writeFile(master.root() / "sessions" / "groups-session",
            securityDocument("security_session",
                             sessionDataXml({{"securityEnabled", "true"},
                                             {"userID", std::to_string(user)},
                                             {"userName", "analyst"},
                                             {"userType", "1"}},
                                            taskXml(2, 0) + taskXml(9, 0))));
  // Each node logs the lines it reads.
  for (const auto& node : nodes) writeNodeKorvexDat(*node, databaseLines(), {}, {"IPCLogging 2"});
  useCluster();
  const fs::path request = master.data() / "request.txt";
  writeFile(request, body);
  const ChildOutcome outcome = master.run(
      {"1", "-commandline", "--sessionID", "groups-session", "-f",
       (master.data() / "groups.dat").string()},
      {std::string("CONTENT_TYPE=multipart/form-data; boundary=") + kSearchBoundary,
       "CONTENT_LENGTH=" + std::to_string(body.size()), "REQUEST_METHOD=POST"},
      "nph-korvex", request);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output << logs();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string received = readFileIfAny(nodes[i]->root() / "logs/IPC.log");
    EXPECT_NE(received.find("just read this text successfully: GROUP_ID 4 7\n"),
              std::string::npos)
        << received;
  }
}

// A node on a loopback port that says it holds the master's version of
// the database it is asked about, then takes a split-by-query job, reports
// one database searched and serves resultsFile as its results file.
class ScriptedQueryNode {
 public:
  explicit ScriptedQueryNode(std::string resultsFile) : m_results(std::move(resultsFile)) {
    int error = 0;
    m_listener = platform::listenOnLoopback(m_port, error);
    m_thread = std::thread([this] { serve(); });
  }
  ~ScriptedQueryNode() {
    if (!m_accepted) {
      // A master that never came: a connection of our own ends the wait.
      int error = 0;
      bool createFailed = false;
      const int wake = platform::connectTcp("127.0.0.1", m_port, error, createFailed);
      if (wake >= 0) platform::closeSocketDescriptor(wake);
    }
    if (m_thread.joinable()) m_thread.join();
    platform::closeSocketDescriptor(m_listener);
  }
  std::uint16_t port() const { return m_port; }
  bool servedTheFile() const { return m_served; }

 private:
  void serve() {
    int error = 0;
    const int question = platform::acceptConnection(m_listener, error);
    if (question < 0 || !answeredHolding(question)) return;
    const int connection = platform::acceptConnection(m_listener, error);
    m_accepted = true;
    if (connection < 0) return;
    tessolin::kx_socket socket;
    socket.setUp(0, 0, 0, 0, 0);
    socket.adoptHandle(connection);
    const std::string ack = tessolin::kAcknowledgement;
    char buffer[tessolin::kx_socket::kReplyBufferSize];
    // Bounded: a job takes a few dozen lines.
    for (int turn = 0; turn < 200; ++turn) {
      if (socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) <= 0) break;
      const std::string line = buffer;
      std::string reply = ack;
      std::int64_t block = 0;
      if (line.starts_with("INSTRUMENTQUERY ") || line.starts_with("UPLOADFORM ")) {
        block = std::atoll(line.c_str() + line.find(' ') + 1);
      } else if (line.starts_with("SEND_FILE_START ")) {
        block = std::atoll(line.c_str() + line.rfind('"') + 2);
      } else if (line == "GETPROGRESS") {
        reply = "OK_FINISH  10 1000 10 0";
      } else if (line.starts_with("GETFILELENGTH ")) {
        reply = ack + " " + std::to_string(m_results.size());
      } else if (line.starts_with("GETFILE ")) {
        std::string errorText;
        m_served = socket.socketWriteLargeBlock(m_results.data(),
                                                static_cast<std::int32_t>(m_results.size()),
                                                errorText, __LINE__, __FILE__) != 0;
        continue;
      } else if (line.starts_with("GETNUMERRORS")) {
        reply = ack + " 0";
      } else if (line == "END_OF_KORVEX_SEARCH") {
        break;
      }
      socket.sendString(reply.c_str(), __LINE__, __FILE__);
      if (block > 0) {
        std::string bytes(static_cast<std::size_t>(block), '\0');
        socket.receiveBlock(bytes.data(), static_cast<std::int32_t>(block), __LINE__, __FILE__);
      }
    }
    socket.close(__LINE__, __FILE__);
  }

  // The master's question of what the node holds, on a connection of its
  // own: the whole database, as many entries as the master's. False when
  // the connection asks nothing of the kind (the test's own wake-up).
  static bool answeredHolding(int connection) {
    tessolin::kx_socket socket;
    socket.setUp(0, 0, 0, 0, 0);
    socket.adoptHandle(connection);
    char buffer[tessolin::kx_socket::kReplyBufferSize];
    if (socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) <= 0) return false;
    std::istringstream line(buffer);
    std::string word;
    std::string name;
    long long entries = 0;
    std::string fingerprint;
    if (!(line >> word >> name >> entries >> fingerprint) || word != "NUM_SEQS_FOR_THIS_DB") {
      return false;
    }
    const std::string reply = std::string(tessolin::kAcknowledgement) + " " +
                              std::to_string(entries) + " 0 -1 " + std::to_string(entries) +
                              " " + fingerprint;
    socket.sendString(reply.c_str(), __LINE__, __FILE__);
    if (socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) > 0) {
      socket.sendString(tessolin::kAcknowledgement, __LINE__, __FILE__);
    }
    socket.close(__LINE__, __FILE__);
    return true;
  }

  std::string m_results;
  std::uint16_t m_port = 0;
  int m_listener = -1;
  std::atomic<bool> m_accepted{false};
  std::atomic<bool> m_served{false};
  std::thread m_thread;
};

// A node on a loopback port that answers every connection a byte at a time
// (never a whole line, never silent for more than a second) for as long as
// its peer keeps the connection, and records what each connection carried
// and how long its peer held it.
class TricklingNode {
 public:
  struct Connection {
    std::vector<std::string> lines;
    std::chrono::steady_clock::duration held{};
  };

  TricklingNode() {
    int error = 0;
    m_listener = platform::listenOnLoopback(m_port, error);
    m_acceptor = std::thread([this] { acceptConnections(); });
  }
  ~TricklingNode() {
    m_stopping = true;
    int error = 0;
    bool createFailed = false;
    const int wake = platform::connectTcp("127.0.0.1", m_port, error, createFailed);
    if (wake >= 0) platform::closeSocketDescriptor(wake);
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& served : m_served) served.join();
    platform::closeSocketDescriptor(m_listener);
  }
  std::uint16_t port() const { return m_port; }
  std::vector<Connection> connections() {
    const std::lock_guard lock(m_mutex);
    return m_connections;
  }

 private:
  void acceptConnections() {
    for (;;) {
      int error = 0;
      const int connection = platform::acceptConnection(m_listener, error);
      if (m_stopping) {
        if (connection >= 0) platform::closeSocketDescriptor(connection);
        return;
      }
      if (connection < 0) continue;
      m_served.emplace_back([this, connection] { trickle(connection); });
    }
  }
  void trickle(int connection) {
    const auto start = std::chrono::steady_clock::now();
    platform::setSocketWaitLimit(connection, 1);
    std::string bytes;
    // Bounded: a peer that never lets go is seen as held for a minute.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
      char buffer[4096];
      int error = 0;
      const std::int64_t got = platform::receiveSome(connection, buffer, sizeof buffer, error);
      if (got == 0 || (got < 0 && !platform::isWaitLimitError(error))) break;
      if (got > 0) bytes.append(buffer, static_cast<std::size_t>(got));
      if (platform::sendSome(connection, "O", 1, error) < 0) break;
    }
    Connection seen;
    seen.held = std::chrono::steady_clock::now() - start;
    for (std::size_t from = 0; from < bytes.size();) {
      const std::size_t end = std::min(bytes.find('\0', from), bytes.size());
      seen.lines.push_back(bytes.substr(from, end - from));
      from = end + 1;
    }
    platform::closeSocketDescriptor(connection);
    const std::lock_guard lock(m_mutex);
    m_connections.push_back(std::move(seen));
  }

  std::uint16_t m_port = 0;
  int m_listener = -1;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;
  std::vector<std::thread> m_served;
  std::mutex m_mutex;
  std::vector<Connection> m_connections;
};

// A crosslinking search split by query whose nodes meet their
// MaxIntactCrosslinkPeptides (1 on each node; the master keeps its own, far
// higher): the search ends a success whose merged results file says, once,
// that it fell short and on which node (the nodes' own shortfall lines are
// not copied), and its job entry carries the crosslink bit that the job
// list warns of.
TEST_F(LoopbackCluster, ANodesCrosslinkCapIsTheMergedSearchsShortfall) {
  installCrosslinkDatabase({"MaxIntactCrosslinkPeptides 1"});
  useCluster();
  const fs::path results = master.data() / "crosslinked.dat";
  const ChildOutcome outcome = searchSplitByQuery(results);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output << logs();
  const std::string header = "\n" + resultsSection(readFile(results), "header");
  EXPECT_NE(header.find("\nshortfall1=The crosslink search stopped short on node node"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("(the node said: The crosslink search stopped short: more than 1 intact "
                        "peptides (MaxIntactCrosslinkPeptides)"),
            std::string::npos)
      << header;
  EXPECT_EQ(header.find("\nshortfall2="), std::string::npos) << header;
  std::ostringstream jobs;
  pages::runJobs(pages::CgiRequest(""), master.cgi(), jobs);
  EXPECT_NE(jobs.str().find("Warning: the crosslink search stopped short"), std::string::npos)
      << jobs.str();
}

// A crosslinking search asked of a cluster that splits by sequence: each
// node holds a share of the entries while a crosslinked pair may join
// peptides of two shares (here albumin's with a synthetic protein's), so
// the master splits it by query instead and gives the standalone search's
// matches, proteins and crosslinked pairs.
TEST_F(LoopbackCluster, ACrosslinkingSearchSplitBySequenceGivesTheStandaloneResults) {
  installCrosslinkDatabase({});
  ASSERT_FALSE(HasFatalFailure());
  shareAmongNodes();
  body = multipart(with(with(with(searchForm(), "DB", "bsa"), "CROSSLINKING", "DSS"), "PFA", "2"),
                   readFile(testDataPath("nph_korvex/crosslink/bsa_linked.mgf")));
  const fs::path cluster = master.data() / "crosslinked.dat";
  compareWithStandalone(cluster, false, false);
  const std::string pairs = resultsSection(readFile(aloneResults()), "crosslink_peptides");
  EXPECT_NE(pairs.find("_linked_sites="), std::string::npos) << pairs;
  EXPECT_EQ(resultsSection(readFile(cluster), "crosslink_peptides"), pairs);
  EXPECT_EQ(runningEntryCount(master), 0);
}

// A lab's search split by query (and so by sequence) on a machine whose
// every processor is busy with other work, with the default IPCTimeout:
// the nodes are alive and searching, only slower, and the search ends a
// success with the standalone search's results. A node used to answer the
// master's progress polls only between rounds of its search threads, so
// that its other work (reading its queries, opening a database, writing a
// chunk's results) on a loaded machine outlasted IPCTimeout, and the master
// gave a live node up (message 323).
TEST_P(LoopbackClusterLabSearch, OnALoadedMachineGivesTheStandaloneResults) {
  body = multipart(labForm(), firstSpectra(peaks, 200));
  useStandalone();
  const ChildOutcome standalone = search(aloneResults());
  ASSERT_EQ(standalone.exitCode, 0) << standalone.output;
  useCluster();
  const fs::path cluster = master.data() / "loaded.dat";
  ChildOutcome clustered;
  {
    const ProcessorLoad load;
    clustered = GetParam() ? searchSplitByQuery(cluster) : search(cluster);
  }
  ASSERT_EQ(clustered.exitCode, 0) << clustered.output << logs();
  expectSameMatches(aloneResults(), cluster, true);
}

// A fourth node in the node list that answers a byte at a time, with
// IPCTimeout 3 on the master. Split by sequence, the other three hold every
// entry: the master gives up on the node within IPCTimeout when it checks
// the shares, sends it nothing more (no "GOODBYE", no session, no kill),
// and the search goes on without it, saying so on the command line and
// among the results file's warnings. Split by query the node would hold a
// share of the queries: the master gives up on it within IPCTimeout when it
// asks what the node holds of the database, and the search fails with 323
// before any node has its queries.
TEST_F(LoopbackCluster, ATricklingNodeIsGivenUpWithinIPCTimeoutAndSaid) {
  constexpr int kTimeout = 3;
  // IPCTimeout and a margin for a busy machine: the old give-up took two to
  // three times IPCTimeout.
  const auto bound = std::chrono::seconds(kTimeout + 3);
  for (const bool byQuery : {false, true}) {
    SCOPED_TRACE(byQuery ? "by query" : "by sequence");
    TricklingNode trickler;
    writeFile(master.config() / "nodelist.txt",
              nodeLine(0) + nodeLine(1) + nodeLine(2) +
                  nodeListLine(3, trickler.port(), master.root() / "trickler"));
    master.writeKorvexDat(masterOptions, masterDatabases,
                          {"Enabled 1", kClusterMasterLine,
                           "SubClusterSet 0 " + std::to_string(kNodes + 1),
                           "IPCTimeout " + std::to_string(kTimeout)},
                          masterSections);
    // Split by sequence from the web, for its page to show the warning.
    const ChildOutcome outcome =
        byQuery ? searchSplitByQuery(master.data() / "query.dat") : searchFromTheWeb(body);
    const std::string named = "Node node4 (port " + std::to_string(trickler.port()) +
                              " at IP address 127.0.0.1) did not answer; the other nodes of sub "
                              "cluster 0 hold every entry of the searched databases, and the "
                              "search goes on without it";
    if (byQuery) {
      EXPECT_NE(outcome.exitCode, 0);
      EXPECT_NE(outcome.output.find(messageTag(323)), std::string::npos) << outcome.output;
    } else {
      EXPECT_NE(outcome.output.find("Warning:"), std::string::npos) << outcome.output;
      EXPECT_NE(outcome.output.find(named), std::string::npos) << outcome.output << logs();
      const fs::path results = webResultsFile(master);
      ASSERT_FALSE(results.empty()) << outcome.output << logs();
      const std::string header = resultsSection(readFile(results), "header");
      std::istringstream lines(header);
      bool warned = false;
      for (std::string line; std::getline(lines, line);) {
        warned = warned || (line.starts_with("Warn") && line.find(named) != std::string::npos);
      }
      EXPECT_TRUE(warned) << header;
    }
    const std::vector<TricklingNode::Connection> connections = trickler.connections();
    // Either way the check of what it holds of the one database searched.
    ASSERT_EQ(connections.size(), 1u);
    const TricklingNode::Connection& only = connections[0];
    EXPECT_LT(only.held, bound);
    ASSERT_FALSE(only.lines.empty());
    EXPECT_TRUE(only.lines[0].starts_with("NUM_SEQS_FOR_THIS_DB ecoli ")) << only.lines[0];
    for (const std::string& line : only.lines) EXPECT_NE(line, "GOODBYE");
  }
}

// The second node stops in the middle of a block of its results (a proxy
// in front of it relays a hundred bytes of the block, then nothing, and
// keeps the connection open), with IPCTimeout 3 on the master: the search
// ends about one IPCTimeout after the stall, saying in the lab's words
// which node stopped answering, with no protocol text on the page or the
// command line. It used to wait twice IPCTimeout (a read of the node's
// errors on the dead connection after the failed block) and could say
// "Invalid response () to IPC command: GETNUMERRORS". The IPC log is kept
// only where korvex.dat's IPCLogging asks for it (the master's, in the
// second case); it used to be written on every computer whatever the
// setting.
TEST_F(LoopbackCluster, ANodeStalledMidBlockIsGivenUpWithinIPCTimeoutAndSaid) {
  constexpr int kTimeout = 3;
  // IPCTimeout and the second it may take more, and a second of margin
  // for a busy machine.
  const auto bound = std::chrono::seconds(kTimeout + 2);
  for (const bool byQuery : {false, true}) {
    SCOPED_TRACE(byQuery ? "by query, IPCLogging 1" : "by sequence, no IPCLogging line");
    StarterProxy proxy(starters[1]->port(), {});
    proxy.stallInBlock(100);
    writeFile(master.config() / "nodelist.txt",
              nodeLine(0) + nodeListLine(1, proxy.port(), nodes[1]->root()) + nodeLine(2));
    std::vector<std::string> cluster = {"Enabled 1", kClusterMasterLine,
                                        "SubClusterSet 0 " + std::to_string(kNodes),
                                        "IPCTimeout " + std::to_string(kTimeout)};
    if (byQuery) cluster.push_back("IPCLogging 1");
    master.writeKorvexDat(masterOptions, masterDatabases, cluster, masterSections);
    const fs::path results = master.data() / "stalled.dat";
    const ChildOutcome outcome = byQuery ? searchSplitByQuery(results) : search(results);
    EXPECT_NE(outcome.exitCode, 0);
    const std::string said = "Node node2 (port " + std::to_string(proxy.port()) +
                             " at IP address 127.0.0.1) stopped answering: nothing came from it "
                             "for 3 seconds (korvex.dat's IPCTimeout), so it was given up";
    EXPECT_NE(outcome.output.find(said), std::string::npos) << outcome.output << logs();
    EXPECT_NE(outcome.output.find(messageTag(323)), std::string::npos) << outcome.output;
    for (const char* raw : {"Invalid response", "IPC command", "Error number"}) {
      EXPECT_EQ(outcome.output.find(raw), std::string::npos) << raw << "\n" << outcome.output;
    }
    EXPECT_FALSE(fs::exists(results.string() + ".flg"));
    EXPECT_GT(proxy.stalledFor(), std::chrono::seconds(0)) << outcome.output;
    EXPECT_LT(proxy.stalledFor(), bound);
    EXPECT_EQ(fs::exists(master.root() / "logs/IPC.log"), byQuery);
    for (const auto& node : nodes) EXPECT_FALSE(fs::exists(node->root() / "logs/IPC.log"));
  }
}

// A lab's search split by sequence with the third node's starter gone at
// the start: the other nodes hold two thirds of the database, so the
// search fails at once, naming the node and the entries no one would
// search, where it used to succeed on two thirds of the database.
TEST_F(LoopbackCluster, ANodeDownAtTheStartFailsTheSearchNamingItAndTheEntries) {
  const std::uint16_t port = starters[2]->port();
  starters[2].reset();
  expectLabSearchRefused(
      "down.dat", {"Node node3 (port " + std::to_string(port) +
                       " at IP address 127.0.0.1) did not answer, and no other node holds entries ",
                   " of database ecoli in sub cluster 0; run korvex-makedb --node-shares"});
}

// The second node's share written by SET_NODE_SHARE after the master
// checked the shares and before that node's search starts (the share step
// run meanwhile): the node refuses the share the master hands it, and the
// search fails naming the node, the share checked and the share it holds
// now, where it used to search a hundred entries on that node and succeed.
TEST_F(LoopbackCluster, AShareChangedAfterTheMastersCheckFailsTheSearch) {
  std::string setReply;
  StarterProxy proxy(starters[1]->port(), [&] {
    setReply = starterReply(starters[1]->port(), "SET_NODE_SHARE ecoli 0 99");
  });
  writeFile(master.config() / "nodelist.txt",
            nodeLine(0) + nodeListLine(1, proxy.port(), nodes[1]->root()) + nodeLine(2));
  expectLabSearchRefused(
      "moved.dat", {"The share of node node2 (port " + std::to_string(proxy.port()) +
                        " at IP address 127.0.0.1) changed after the master checked it: the "
                        "master checked entries ",
                    "it now holds entries 1 to 100 of database ecoli of "});
  EXPECT_TRUE(proxy.sessionSeen());
  EXPECT_TRUE(setReply.starts_with(tessolin::kAcknowledgement)) << setReply;
}

// A node that compiles the database again holds the whole of it until the
// share step runs: a lab's search is refused before any node searches, and
// its user reads why, on the command line, on the web page and in a batch
// run's message file, with nothing else of the search left on the master
// (its upload's intermediate file included).
TEST_F(LoopbackCluster, ARefusedSearchTellsItsUserWhyAndLeavesNothing) {
  const fs::path plain = nodes[0]->root() / "ecoli-again.fasta";
  writeFile(plain, fasta);
  ASSERT_TRUE(compileOnNode(*nodes[0], "ecoli", plain));
  const std::vector<std::string> why = {"Nodes node1 and node2 both hold entries ",
                                        " of database ecoli in sub cluster 0"};
  expectLabSearchRefused("overlap.dat", why);
  const std::set<std::string> before = allSessionFiles()[0];
  expectRefusal(searchFromTheWeb(body), "The following serious system error has occurred:<BR>",
                why, before);
  // A batch run's message goes to its task's message file, the one file
  // that outlives it.
  const fs::path request = master.root() / "batch-request.txt";
  writeFile(request, body);
  const fs::path results = master.data() / "batch.dat";
  const ChildOutcome batch = master.run({"1", "-batch", "-f", results.string()},
                                        requestEnvironment(body.size()), "nph-korvex", request);
  EXPECT_NE(batch.exitCode, 0);
  const fs::path messages = results.string() + ".log";
  ASSERT_TRUE(fs::exists(messages)) << batch.output << logs();
  EXPECT_NE(readFile(messages).find(why[0]), std::string::npos) << readFile(messages);
  EXPECT_NE(readFile(messages).find("[M00615]"), std::string::npos) << readFile(messages);
  // (A batch run numbers its task in the day's task-id counter.)
  std::set<std::string> added = filesAdded(before, allSessionFiles()[0]);
  std::erase_if(added, [](const std::string& file) { return file.ends_with("/task_id"); });
  EXPECT_EQ(added, std::set<std::string>{"data/batch.dat.log"});
}

// A node results file the merge refuses (it ends before its index): the
// search fails with the merge's message, and nothing of the session is
// left on the master: no results file, half written or marked complete, no
// node's file, no node's share of the input.
TEST_F(LoopbackCluster, ANodeFileTheMergeRefusesFailsTheSearch) {
  ScriptedQueryNode node(
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=gc0p4Jq0M2Yt08jU534c0p\n\n"
      "--gc0p4Jq0M2Yt08jU534c0p\n"
      "Content-Type: application/x-Korvex; name=\"parameters\"\n\n"
      "CLE=Trypsin\n");
  useCluster();
  writeFile(master.config() / "nodelist.txt",
            "Node 127.0.0.1:" + std::to_string(node.port()) + ", scripted, 1, Linux, " +
                master.root().string() + ", , 0, -1, 4, 1\n");
  body = multipart(with(searchForm(), "DB", "ecoli"), readFile(testDataPath("e2e/planted.mgf")));
  const fs::path results = master.data() / "refused.dat";
  const std::set<std::string> before = allSessionFiles()[0];
  const ChildOutcome outcome = searchSplitByQuery(results);
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_TRUE(node.servedTheFile());
  EXPECT_NE((outcome.output + readFileIfAny(master.root() / "logs/errorlog.txt"))
                .find("node 0's results file ends before its index section"),
            std::string::npos)
      << outcome.output << logs();
  EXPECT_EQ(filesAdded(before, allSessionFiles()[0]), std::set<std::string>{});
}

}  // namespace
}  // namespace korvex::test

namespace korvex::test {
namespace {

// Polls (boundedly) until tree holds a running job entry; its process, or 0.
pid_t runningEngine(const EngineTree& tree) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    for (const EntryFacts& entry : jobEntries(tree)) {
      if (entry.running && entry.processId > 0) return entry.processId;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

// Polls (boundedly) until every node holds a running job entry, stopping
// each node's engine (SIGSTOP) the moment its search is seen running: a
// node whose share ended while the others were still being found would be
// killed after it had answered, and the search would rightly succeed. The
// engines' processes, 0 for a node where none was seen.
std::vector<pid_t> heldRunningEngines(const std::vector<std::unique_ptr<EngineTree>>& nodes) {
  std::vector<pid_t> engines(nodes.size(), 0);
  for (int attempt = 0; attempt < 400; ++attempt) {
    bool all = true;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      for (const EntryFacts& entry : jobEntries(*nodes[i])) {
        if (engines[i] != 0 || !entry.running || entry.processId <= 0) continue;
        engines[i] = entry.processId;
        ::kill(engines[i], SIGSTOP);
      }
      all = all && engines[i] != 0;
    }
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return engines;
}

// Polls (boundedly) until process has ended.
bool ends(pid_t process) {
  for (int attempt = 0; attempt < 200 && ::kill(process, 0) == 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ::kill(process, 0) != 0;
}

// One node's engine killed mid-search, split either way: the master names
// that node's port and address with 323 and fails; its results file is not
// marked complete and the other nodes stop searching. The killed engine's
// starter, which sees it end, releases its job entries and removes its
// session's files (its chunk of queries; split by query its share of the
// input and its results file), with no monitor on the node: nothing of
// the search stays anywhere, no entry is left running, and the cluster
// takes the next search at once.
TEST_P(LoopbackClusterSessionFiles, ANodeEngineKilledMidSearchLeavesNothing) {
  const bool byQuery = GetParam();
  // The long search's 4000 spectra are more than SplitNumberOfQueries
  // (1000 unless set), above which a search is split by query.
  if (!byQuery) masterOptions.push_back("SplitNumberOfQueries 5000");
  useCluster();
  const std::vector<std::set<std::string>> before = allSessionFiles();
  const fs::path results = master.data() / "killed.dat";
  const pid_t running = startSearch(master, longRequest(), results, false, false,
                                    byQuery ? kClusterRun | kSplitByQuery | 1 : 1);
  const std::vector<pid_t> engines = heldRunningEngines(nodes);
  for (const pid_t engine : engines) ASSERT_GT(engine, 0) << logs();
  const pid_t victim = engines[1];
  ASSERT_EQ(::kill(victim, SIGKILL), 0);
  for (const pid_t engine : {engines[0], engines[2]}) ::kill(engine, SIGCONT);
  EXPECT_NE(exitCodeOf(running), 0);
  const std::string output = readFileIfAny(master.root() / "killed.dat.output.txt");
  EXPECT_NE(output.find("FATAL_ERROR: M00323\nThe node on port " +
                        std::to_string(starters[1]->port()) + " at IP address 127.0.0.1 has failed"),
            std::string::npos)
      << output << logs();
  // Split by sequence, the client and the error log read which entries the
  // search lacks.
  if (!byQuery) {
    const std::string lacking = "Node node2 (port " + std::to_string(starters[1]->port()) +
                                " at IP address 127.0.0.1) did not complete its entries ";
    EXPECT_NE(output.find(lacking), std::string::npos) << output;
    EXPECT_NE(readFileIfAny(master.root() / "logs/errorlog.txt").find(lacking), std::string::npos)
        << logs();
  }
  EXPECT_FALSE(fs::exists(results.string() + ".flg"));
  expectJobListNames(messageTag(323));
  EXPECT_TRUE(ends(engines[0]));
  EXPECT_TRUE(ends(engines[2]));
  const std::vector<std::set<std::string>> after = sessionFilesOnceClean(before);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(filesAdded(before[i], after[i]), std::set<std::string>{}) << i << logs();
  }
  for (const auto& node : nodes) EXPECT_EQ(runningEntryCount(*node), 0) << logs();
  const fs::path next = master.data() / "next.dat";
  const ChildOutcome nextSearch = byQuery ? searchSplitByQuery(next) : search(next);
  EXPECT_EQ(nextSearch.exitCode, 0) << nextSearch.output << logs();
}

// An administrator's kill of the master's job through its control file
// reaches every node: each node's engine stops searching and ends with its
// entries aborted, and the master ends as killed (426).
TEST_F(LoopbackCluster, AKillOfTheMastersJobReachesEveryNode) {
  useCluster();
  const pid_t running =
      startSearch(master, longRequest(), master.data() / "stopped.dat");
  std::vector<pid_t> engines;
  for (const auto& node : nodes) engines.push_back(runningEngine(*node));
  for (const pid_t engine : engines) ASSERT_GT(engine, 0) << logs();
  ASSERT_TRUE(waitForRunningEntry(master, running));
  setControlCommand(master, running, tessolin::kCommandStop);
  EXPECT_EQ(exitCodeOf(running), 255);
  // A node whose share of the sequences was searched before the kill came
  // ends finished; every other one ends aborted, and none is left running.
  int aborted = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ends(engines[i]));
    for (const EntryFacts& entry : jobEntries(*nodes[i])) {
      EXPECT_TRUE(entry.state == tessolin::kEntryAborted ||
                  entry.state == tessolin::kEntryFinished)
          << entry.state << logs();
      if (entry.state == tessolin::kEntryAborted) ++aborted;
    }
  }
  EXPECT_GT(aborted, 0) << logs();
  EXPECT_NE(readFileIfAny(master.root() / "logs/monitor.log").find("has been killed"),
            std::string::npos);
}

// The share step on the master gives each node a third of each database,
// in node-list order, and a second run changes nothing. A node that
// compiles a database again holds the whole of it until the step runs
// again: until then a search split by sequence is refused. A node holding
// another version of a database gets no share of it, and the step says
// which node and how many entries.
TEST_F(LoopbackCluster, TheShareStepGivesEachNodeItsPartOnce) {
  for (const char* database : {"ecoli", "large"}) {
    for (const char* node : {"node1", "node2", "node3"}) {
      const std::string line = std::string(database) + " on " + node + ": entries ";
      const std::size_t at = shareStep.output.find(line);
      ASSERT_NE(at, std::string::npos) << line << "\n" << shareStep.output;
      const std::string said = shareStep.output.substr(at, shareStep.output.find('\n', at) - at);
      EXPECT_TRUE(said.ends_with("(set)")) << said;
    }
  }
  EXPECT_NE(shareStep.output.find("ecoli on node1: entries 1 to "), std::string::npos);
  const ChildOutcome again = shareDatabasesAmongNodes(master);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.output.find("(set)"), std::string::npos) << again.output;

  // A node's own compile of the same file: the whole database again.
  const fs::path plain = nodes[1]->root() / "ecoli-again.fasta";
  writeFile(plain, fasta);
  ASSERT_TRUE(compileOnNode(*nodes[1], "ecoli", plain));
  const ChildOutcome refused = search(master.data() / "stale.dat");
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(readFileIfAny(master.root() / "logs/errorlog.txt").find("both hold entries"),
            std::string::npos)
      << refused.output << logs();
  const ChildOutcome mended = shareDatabasesAmongNodes(master);
  EXPECT_EQ(mended.exitCode, 0) << mended.output;
  EXPECT_NE(mended.output.find("ecoli on node2: entries "), std::string::npos) << mended.output;
  EXPECT_EQ(mended.output.find("(set)"), mended.output.rfind("(set)")) << mended.output;

  // The step fails, saying why, whenever it leaves a database without
  // shares: a database no node holds, a node list that names no ready node.
  ASSERT_TRUE(master.addDatabase("alone", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  masterDatabases.push_back(databaseLine("alone"));
  useCluster();
  const ChildOutcome unheld = shareDatabasesAmongNodes(master);
  EXPECT_NE(unheld.exitCode, 0);
  EXPECT_NE(unheld.output.find("korvex-makedb: no node holds alone in sub cluster 0"),
            std::string::npos)
      << unheld.output;
  const std::string readyLine = nodeLine(0);
  writeFile(master.config() / "nodelist.txt",
            readyLine.substr(0, readyLine.rfind(", 4, ")) + ", 0, 1\n");
  const ChildOutcome noneReady = shareDatabasesAmongNodes(master);
  EXPECT_NE(noneReady.exitCode, 0);
  EXPECT_NE(noneReady.output.find("names no ready node"), std::string::npos) << noneReady.output;
  masterDatabases.pop_back();
  writeFile(master.config() / "nodelist.txt", nodeLine(0) + nodeLine(1) + nodeLine(2));
  useCluster();

  // Another version on the third node: fewer entries than the master's.
  ASSERT_TRUE(compileOnNode(*nodes[2], "ecoli", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const ChildOutcome mismatched = shareDatabasesAmongNodes(master);
  EXPECT_NE(mismatched.exitCode, 0);
  EXPECT_NE(mismatched.output.find("node node3 holds 10 entries of ecoli, the master "),
            std::string::npos)
      << mismatched.output;
  // A search split either way is refused naming the node and both counts
  // before any node searches: split by query the node would search its
  // version whole, split by sequence a share of it.
  const std::string node3 = "Node node3 (port " + std::to_string(starters[2]->port()) +
                            " at IP address 127.0.0.1) holds 10 entries of ecoli, the master ";
  for (const bool byQuery : {true, false}) {
    SCOPED_TRACE(byQuery ? "by query" : "by sequence");
    const std::set<std::string> before = allSessionFiles()[0];
    const fs::path results = master.data() / "other-version.dat";
    expectRefusal(byQuery ? searchSplitByQuery(results) : search(results), "FATAL_ERROR: M00615",
                  {node3, "compile the same FASTA file on every computer"}, before);
  }
}

// A node holding another version of a database under the master's entry
// count (its entries in another order, as another release gives them), or
// without a database the others hold: the share step says so and fails,
// and a search split either way is refused before any node searches,
// naming the node, the database and what differs. Only the entry count was
// compared, and such a node's matches were merged as the master's.
TEST_F(LoopbackCluster, ANodeWithAnotherVersionOrWithoutADatabaseIsRefusedNamingIt) {
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < fasta.size();) {
    const std::size_t next = std::min(fasta.find("\n>", at), fasta.size() - 1) + 1;
    entries.push_back(fasta.substr(at, next - at));
    at = next;
  }
  std::string reordered;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) reordered += *entry;
  const fs::path tiny = testDataPath("nph_korvex/scoring/ten_proteins.fasta");
  const std::string node3 = "Node node3 (port " + std::to_string(starters[2]->port()) +
                            " at IP address 127.0.0.1) ";
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* database;  // the second database the search names, if any
    std::string shareText;
    std::string searchText;
  };
  const std::vector<Case> cases = {
      {"another order",
       [&] {
         writeFile(nodes[2]->root() / "ecoli-reordered.fasta", reordered);
         compileOnNode(*nodes[2], "ecoli", nodes[2]->root() / "ecoli-reordered.fasta");
       },
       nullptr,
       "node node3 holds other sequences under the same " +
           tessolin::groupedCount(static_cast<std::int64_t>(entries.size())) + " entries of ecoli",
       "holds other sequences under the same "},
      {"without",
       [&] {
         ASSERT_TRUE(master.addDatabase("tiny", tiny));
         masterDatabases.push_back(databaseLine("tiny"));
         for (int i = 0; i < 2; ++i) {
           ASSERT_TRUE(nodes[static_cast<std::size_t>(i)]->addDatabase("tiny", tiny));
           writeNodeKorvexDat(*nodes[static_cast<std::size_t>(i)], masterDatabases);
         }
         useCluster();
       },
       "tiny", "node node3 does not hold tiny", "does not hold tiny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    if (HasFatalFailure()) return;
    const ChildOutcome step = shareDatabasesAmongNodes(master);
    EXPECT_NE(step.exitCode, 0) << step.output;
    EXPECT_NE(step.output.find(c.shareText), std::string::npos) << step.output;
    Fields form = decoyForm;
    if (c.database != nullptr) form.emplace_back("DB", c.database);
    body = multipart(form, peaks);
    for (const bool byQuery : {false, true}) {
      SCOPED_TRACE(byQuery ? "by query" : "by sequence");
      const std::set<std::string> before = allSessionFiles()[0];
      const fs::path results = master.data() / "refused.dat";
      expectRefusal(byQuery ? searchSplitByQuery(results) : search(results), "FATAL_ERROR: M00615",
                    {node3 + c.searchText, "compile the same FASTA file on every computer"},
                    before);
    }
  }
}

// The share step never leaves a database's shares half changed, which a
// search would refuse: a node with a search running on the database
// refuses its new share, and the node set before it gets its old share
// back; while a search runs in the sub-cluster nothing changes at all. The
// master's monitor tries again every round and succeeds once the search
// has ended.
TEST_F(LoopbackCluster, TheShareStepChangesADatabasesSharesAllOrNothing) {
  writeFile(master.config() / "nodelist.txt", nodeLine(0) + nodeLine(1));
  const std::string held = "NUM_SEQS_FOR_THIS_DB ecoli 0";
  const std::string firstNodeHeld = starterReply(starters[0]->port(), held);
  markSearchRunning(*nodes[1], "ecoli", true);
  const ChildOutcome refused = shareDatabasesAmongNodes(master);
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.output.find("node node2 did not take its share of ecoli in sub cluster 0"),
            std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("(given back)"), std::string::npos) << refused.output;
  EXPECT_EQ(starterReply(starters[0]->port(), held), firstNodeHeld);
  markSearchRunning(*nodes[1], "ecoli", false);

  const pid_t running = startSearch(master, longRequest(), master.data() / "long.dat");
  ASSERT_TRUE(waitForRunningEntry(master, running)) << logs();
  const ChildOutcome waiting = shareDatabasesAmongNodes(master);
  EXPECT_NE(waiting.exitCode, 0);
  EXPECT_NE(waiting.output.find("searches are running in sub cluster 0 (1 job); no share of it "
                                "was changed"),
            std::string::npos)
      << waiting.output;
  EXPECT_EQ(waiting.output.find("(set)"), std::string::npos) << waiting.output;

  const fs::path stop = master.root() / "stop-monitor";
  ChildOutcome rounds;
  std::thread monitorThread([&] {
    rounds = runInChild(master.cgi(), [stop] {
      monitor::MonitorArguments arguments;
      arguments.intervalSeconds = 1;
      std::atomic<bool> stopRequested{false};
      std::thread watch([&] {
        while (!fs::exists(stop)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stopRequested = true;
      });
      const int code = monitor::runMonitor(arguments, std::cout, std::cout, stopRequested);
      watch.join();
      std::fflush(nullptr);
      std::cout.flush();
      std::_Exit(code);
    });
  });
  // A few rounds meet the running search, then it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  setControlCommand(master, running, tessolin::kCommandStop);
  exitCodeOf(running);
  bool shared = false;
  for (int attempt = 0; attempt < 300 && !shared; ++attempt) {
    shared = starterReply(starters[0]->port(), held) != firstNodeHeld;
    if (!shared) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  writeFile(stop, "");
  monitorThread.join();
  EXPECT_TRUE(shared) << rounds.output;
  const std::string retry = "trying again every round until they do";
  EXPECT_NE(rounds.output.find(retry), std::string::npos) << rounds.output;
  EXPECT_EQ(rounds.output.find(retry), rounds.output.rfind(retry)) << rounds.output;
  EXPECT_NE(rounds.output.find("ecoli on node2: entries "), std::string::npos) << rounds.output;
  EXPECT_NE(rounds.output.find("(set)"), std::string::npos) << rounds.output;
}

// The master's monitor gives the nodes their shares when it starts and
// whenever the node list changes: here to a list of two of the nodes, each
// of which then holds half of each database.
TEST_F(LoopbackCluster, TheMastersMonitorSharesTheDatabasesWhenTheNodeListChanges) {
  writeFile(master.config() / "nodelist.txt", nodeLine(0) + nodeLine(1));
  const ChildOutcome round = runInChild(master.cgi(), [] {
    monitor::MonitorArguments arguments;
    arguments.once = true;
    const std::atomic<bool> stop{false};
    const int code = monitor::runMonitor(arguments, std::cout, std::cout, stop);
    std::fflush(nullptr);
    std::cout.flush();
    std::_Exit(code);
  });
  EXPECT_EQ(round.exitCode, 0) << round.output;
  for (const char* database : {"ecoli", "large"}) {
    EXPECT_NE(round.output.find(std::string(database) + " on node1: entries 1 to "),
              std::string::npos)
        << round.output;
    const std::size_t second = round.output.find(std::string(database) + " on node2: entries ");
    ASSERT_NE(second, std::string::npos) << round.output;
    const std::string said = round.output.substr(second, round.output.find('\n', second) - second);
    EXPECT_TRUE(said.ends_with("(set)")) << said;
  }
  EXPECT_EQ(round.output.find("node3"), std::string::npos) << round.output;
}

// Nodes whose shares of a database overlap would count those entries'
// candidates twice, and shares that leave entries out would miss their
// matches: the search is refused before any node searches, naming the
// nodes or the entries, and its job entries end. The share step mends
// either.
TEST_F(LoopbackCluster, OverlappingOrMissingNodeSharesAreRefusedBeforeSearching) {
  struct Case {
    const char* name;
    std::function<EntryRange(std::int32_t)> secondNodesShare;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"overlap", [](std::int32_t entries) { return EntryRange(0, entries - 1); },
       "Nodes node1 and node2 both hold entries 1 to "},
      {"gap", [](std::int32_t entries) { return EntryRange(entries, entries - 1); },
       "No node holds entries "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setDatabaseShare(*nodes[1], "ecoli", c.secondNodesShare);
    const fs::path results = master.data() / (std::string(c.name) + ".dat");
    const ChildOutcome outcome = search(results);
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_NE(outcome.output.find(std::string("FATAL_ERROR: M00615\n") + c.message),
              std::string::npos)
        << outcome.output;
    const std::string errors = readFileIfAny(master.root() / "logs/errorlog.txt");
    EXPECT_NE(errors.find(c.message), std::string::npos) << outcome.output << logs();
    EXPECT_NE(errors.find("run korvex-makedb --node-shares"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(results.string() + ".flg"));
    EXPECT_EQ(runningEntryCount(master), 0);
    const ChildOutcome mended = shareDatabasesAmongNodes(master);
    EXPECT_EQ(mended.exitCode, 0) << mended.output;
    EXPECT_NE(mended.output.find("ecoli on node2: entries "), std::string::npos) << mended.output;
  }
}

// A database that no node of the sub-cluster holds: the search fails with
// a message naming it, where it would otherwise run on nodes that hold
// nothing and report no match as a success, and its job entries end.
TEST_F(LoopbackCluster, ADatabaseNoNodeHoldsFailsTheSearch) {
  ASSERT_TRUE(master.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  std::vector<std::string> lines = databaseLines();
  lines.push_back(databaseLine("tiny"));
  master.writeKorvexDat({}, lines,
                        {"Enabled 1", kClusterMasterLine, "SubClusterSet 0 " + std::to_string(kNodes)});
  writeFile(master.config() / "iam.dat", "-1\n");
  const ChildOutcome outcome =
      master.search(master.data() / "nowhere.dat",
                    multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))),
                    kSearchBoundary);
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_NE(readFileIfAny(master.root() / "logs/errorlog.txt")
                .find("No node of sub cluster 0 holds sequences of the searched databases (tiny)"),
            std::string::npos)
      << outcome.output << logs();
  EXPECT_FALSE(fs::exists(master.data() / "nowhere.dat.flg"));
  EXPECT_EQ(runningEntryCount(master), 0);
}

}  // namespace
}  // namespace korvex::test
