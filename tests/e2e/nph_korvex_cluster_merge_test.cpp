// A search split by query comes out as the whole search: real spectra
// searched by nph-korvex once whole and once as node shares, dealt round the
// node query slots as the master's upload reader deals them; each share's
// results file is put in the form a split-by-query node writes (proteins
// with entry numbers in place of descriptions), and the master's merge
// joins them with its own databases. The merged sections equal the whole
// search's line for line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/search_section_writers.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/chunk_results_writer.h"
#include "nph_korvex/process/description_iterators.h"
#include "support/test_data.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

constexpr int kSpectra = 20;
constexpr int kMasterJob = 7001;

// The peak list's BEGIN IONS blocks.
std::vector<std::string> ionBlocksOf(const std::string& peakList) {
  std::vector<std::string> spectra;
  std::string current;
  for (const std::string& line : linesOf(peakList)) {
    if (line.starts_with("BEGIN IONS")) current.clear();
    current += line + "\n";
    if (line.starts_with("END IONS")) spectra.push_back(current);
  }
  return spectra;
}

// Line for line, the first difference shown.
void expectSameLines(const std::string& merged, const std::string& whole, const std::string& name) {
  const std::vector<std::string> a = linesOf(merged), b = linesOf(whole);
  EXPECT_EQ(a.size(), b.size()) << name;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      ADD_FAILURE() << name << " line " << i + 1 << "\n merged: " << a[i] << "\n whole:  " << b[i];
      return;
    }
  }
}

// A query section without its "index=" line: the position of the spectrum
// in the uploaded file, which a share searched as an upload of its own
// counts in its own file (a node keeps the master's).
std::string withoutFilePosition(const std::string& section) {
  std::string out;
  for (const std::string& line : linesOf(section)) {
    if (!line.starts_with("index=")) out += line + "\n";
  }
  return out;
}

// The master's databases and job, as its merge reads them: run in a child
// in the installation's cgi/ directory.
class MergingMaster {
 public:
  MergingMaster()
      : m_datFile("../config/korvex.dat", 0),
        m_jobs(kMasterJob),
        m_descriptions(m_parameters, m_jobs, kMasterJob, m_options.maxDescriptionLen) {
    tessolin::reloadConfiguration(*m_datFile.getKorvexOptions(), *m_datFile.getClusterParams());
    m_control.open(m_datFile.getKorvexOptions(), false, false);
    m_jobs.setOptions(m_datFile.getKorvexOptions());
    m_jobs.setControlFile(&m_control);
    m_jobs.setJob(0, kMasterJob);
    m_registered = m_jobs.registerJob({"ecoli"}, 0, "master", "", "1", "merge", "MIS", 1, true);
    m_parameters.setConfiguration({nullptr, nullptr, &m_datFile});
    m_parameters.databaseNames = {"ecoli"};
    m_parameters.databaseTypes = {kAminoAcidDatabase};
    m_parameters.decoySearch = true;
    m_sections =
        std::make_unique<SearchSectionWriters>(searchSectionSettingsOf(m_parameters, m_options));
    m_sections->setProteinDescriptions(&m_descriptions);
    OutfileSearch search;
    search.parameters = &m_parameters;
    search.options = &m_options;
    m_outfile.setSearch(search);
    OutfileNeighbours neighbours;
    neighbours.sections = m_sections.get();
    neighbours.openDescriptionIterators = [this](bool withDescriptions, bool) {
      return m_descriptions.open(withDescriptions);
    };
    neighbours.closeDescriptionIterators = [this] { m_descriptions.close(); };
    m_outfile.setNeighbours(neighbours);
  }

  bool registered() const { return m_registered; }

  // The entry number of every accession of the database, as a node's
  // writer puts it in place of the description.
  std::map<std::string, int> entryNumbers() {
    std::map<std::string, int> numbers;
    m_descriptions.open(false);
    const tessolin::CONTROL_FILE_DB* db = m_jobs.getDatabaseEntry("ecoli");
    const int count = db != nullptr ? db->sequenceCount : 0;
    for (int entry = 0; entry <= count; ++entry) {
      m_descriptions.gotoEntry(0, entry, 0);
      const std::string accession = m_descriptions.accession(0);
      if (!accession.empty()) numbers.emplace(accession, entry);
    }
    m_descriptions.close();
    return numbers;
  }

  bool merge(const std::string& results, const std::vector<std::string>& nodeFiles,
             const std::vector<int>& slots, int& queries) {
    return m_outfile.open(results) &&
           m_outfile.mergeClusterResults(nodeFiles, slots, m_jobs, queries);
  }

 private:
  tessolin::kx_datfile m_datFile;
  tessolin::kx_controlfile m_control;
  tessolin::CJobManager m_jobs;
  CSearchParameters m_parameters;
  EngineOptions m_options;
  DescriptionIterators m_descriptions;
  std::unique_ptr<SearchSectionWriters> m_sections;
  COutfile m_outfile;
  bool m_registered = false;
};

// A share's results file as a split-by-query node writes it: each protein
// line carries its entry number where the description was.
std::string asNodeFile(const std::string& results, const std::map<std::string, int>& entries) {
  std::string out;
  bool inProteins = false;
  for (const std::string& line : linesOf(results)) {
    if (line.starts_with("Content-Type: application/x-Korvex; name=")) {
      inProteins = line.ends_with("name=\"proteins\"");
    }
    std::string written = line;
    const std::size_t close = line.find("\"=");
    if (inProteins && line.starts_with('"') && close != std::string::npos) {
      const auto entry = entries.find(line.substr(1, close - 1));
      const std::size_t comma = line.find(',', close);
      if (entry != entries.end() && comma != std::string::npos) {
        written = line.substr(0, comma + 1) + std::to_string(entry->second);
      }
    }
    out += written + "\n";
  }
  return out;
}

class SplitByQuerySearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    const std::string fasta = sharedDataFile("ecoli-small/ecoli_k12.fasta.gz");
    const std::string peaks = sharedDataFile("ecoli-small/Ecoli_MS2_small.mgf.gz");
    if (fasta.empty() || peaks.empty()) GTEST_SKIP() << "no shared E. coli data";
    writeFile(tree.root() / "ecoli.fasta", fasta);
    ASSERT_TRUE(tree.addDatabase("ecoli", tree.root() / "ecoli.fasta"));
    spectra = ionBlocksOf(peaks);
    spectra.resize(std::min<std::size_t>(spectra.size(), kSpectra));
    ASSERT_EQ(spectra.size(), static_cast<std::size_t>(kSpectra));
  }

  // Searches the spectra and keeps the results file as name.
  fs::path searchSpectra(const std::vector<std::string>& which, const std::string& name) {
    std::string peakList;
    for (const std::string& spectrum : which) peakList += spectrum;
    Fields form = with(with(searchForm(), "DB", "ecoli"), "CHARGE", "2+ and 3+");
    const ChildOutcome outcome = search(multipart(with(form, "DECOY", "1"), peakList));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    const fs::path kept = tree.data() / name;
    fs::rename(results(), kept);
    return kept;
  }

  // The spectrum whose title the results file shows (encoded as the
  // results file writes it).
  std::string spectrumTitled(const std::string& shownTitle) const {
    for (const std::string& spectrum : spectra) {
      const std::size_t at = spectrum.find("TITLE=");
      const std::size_t end = spectrum.find('\n', at);
      std::string title = spectrum.substr(at + 6, end - at - 6);
      std::string encoded;
      for (char c : title) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
        encoded += plain ? std::string(1, c) : std::string(hex);
      }
      if (encoded == shownTitle) return spectrum;
    }
    ADD_FAILURE() << "no spectrum titled " << shownTitle;
    return {};
  }

  std::vector<std::string> spectra;
};

TEST_F(SplitByQuerySearch, MergedNodeSharesEqualTheWholeSearch) {
  const fs::path whole = searchSpectra(spectra, "whole.dat");
  const std::string wholeText = readFile(whole);
  for (const std::vector<int>& slots : {std::vector<int>{0, 1}, std::vector<int>{0, 0, 1}}) {
    SCOPED_TRACE(slots.size());
    // The upload reader deals the search's query k (the queries in the
    // search's order) to the node of slot k mod slots.
    std::vector<std::vector<std::string>> shares(2);
    for (int k = 0; k < kSpectra; ++k) {
      const std::string title =
          sectionValue(resultsSection(wholeText, "query" + std::to_string(k + 1)), "title");
      shares[static_cast<std::size_t>(slots[static_cast<std::size_t>(k) % slots.size()])].push_back(
          spectrumTitled(title));
    }
    std::vector<fs::path> shareResults;
    for (std::size_t node = 0; node < shares.size(); ++node) {
      shareResults.push_back(searchSpectra(shares[node], "share.00" + std::to_string(node)));
    }
    const fs::path merged = tree.data() / "F000001.dat";
    const ChildOutcome outcome = runInChild(tree.cgi(), [&] {
      tessolin::errorReporter().setExitOnFatalEnabled(false);
      MergingMaster master;
      ASSERT_TRUE(master.registered());
      const std::map<std::string, int> entries = master.entryNumbers();
      ASSERT_FALSE(entries.empty());
      std::vector<std::string> nodeFiles;
      for (std::size_t node = 0; node < shareResults.size(); ++node) {
        nodeFiles.push_back(merged.string() + ".00" + std::to_string(node));
        writeFile(nodeFiles.back(), asNodeFile(readFile(shareResults[node]), entries));
      }
      int queries = 0;
      EXPECT_TRUE(master.merge(merged.string(), nodeFiles, slots, queries));
      EXPECT_EQ(queries, kSpectra);
    });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;

    const std::string mergedText = readFile(merged);
    for (const char* name :
         {"summary", "decoy_summary", "peptides", "decoy_peptides", "proteins"}) {
      expectSameLines(resultsSection(mergedText, name), resultsSection(wholeText, name), name);
    }
    for (int q = 1; q <= kSpectra; ++q) {
      const std::string name = "query" + std::to_string(q);
      expectSameLines(withoutFilePosition(resultsSection(mergedText, name)),
                      withoutFilePosition(resultsSection(wholeText, name)), name);
    }
    EXPECT_FALSE(resultsSection(wholeText, "peptides").empty());
    EXPECT_EQ(sectionValue(resultsSection(mergedText, "header"), "queries"),
              std::to_string(kSpectra));
    EXPECT_TRUE(fs::exists(merged.string() + ".flg"));

    // The reader opens the merged file, and every index value is its
    // section's boundary line.
    tessolin::kx_korvexresfile reader(merged.string().c_str(), 0, nullptr);
    EXPECT_TRUE(reader.isOk()) << reader.getLastErrorString();
    const std::vector<std::string> lines = linesOf(mergedText);
    const std::vector<std::string> index = linesOf(resultsSection(mergedText, "index"));
    ASSERT_GT(index.size(), 2u);
    for (std::size_t i = 2; i < index.size(); ++i) {
      const std::string& entry = index[i];
      const std::size_t eq = entry.find('=');
      ASSERT_NE(eq, std::string::npos) << entry;
      const std::size_t line = std::stoul(entry.substr(eq + 1));
      ASSERT_GE(line, 1u);
      ASSERT_LT(line, lines.size());
      EXPECT_EQ(lines[line - 1], std::string("--") + COutfile::kBoundary) << entry;
      EXPECT_EQ(lines[line],
                "Content-Type: application/x-Korvex; name=\"" + entry.substr(0, eq) + "\"")
          << entry;
    }
  }
}

}  // namespace
}  // namespace korvex::test
