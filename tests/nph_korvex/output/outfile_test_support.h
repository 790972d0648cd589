// A results-file writer set up in a temporary directory with hand-filled
// neighbours, a stand-in for the sibling section writers that writes a few
// counted lines per query, and a reader of the finished file.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/form_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/output/outfile.h"
#include "support/temp_dir.h"

namespace korvex::test {

// Writes, per chunk, queriesPerChunk summary lines, query sections and
// (when asked) peptide lines, and a mixture section after the summary.
class FakeSectionWriters : public OutfileSectionWriters {
 public:
  int queriesPerChunk = 4;
  bool targetMatches = true;
  bool decoyMatches = true;

  void writeUnimod(COutfile&, CountedFile& file) override;
  void writeSummaryLines(COutfile&, const OutfileChunk&, OutfileTarget, CountedFile&) override;
  void writeSummaryAndMixture(COutfile&, const OutfileChunk&, OutfileTarget, CountedFile&) override;
  void writeQuerySections(COutfile&, const OutfileChunk&, CountedFile&) override;
  void writePeptides(COutfile&, const OutfileChunk&, OutfileTarget, CountedFile&) override;
  void writeProteins(COutfile&, CountedFile&) override;

 private:
  int m_summaryQuery = 0;
  int m_peptideQuery = 0;
};

class OutfileHarness {
 public:
  OutfileHarness();

  std::filesystem::path resultsPath() const { return dir / "F000001.dat"; }
  // open, createFiles and one call per chunk (the last one finishing).
  void runSearch(int chunks, bool errorTolerantPass = false);
  // The search's start the chunks carry (0: the time each is written), and
  // what happens after each pass but the last.
  std::time_t searchStart = 0;
  std::function<void()> betweenPasses;
  std::vector<std::string> lines() const;
  // The lines of section name (without its opening lines); empty if absent.
  std::vector<std::string> section(const std::string& name) const;

  TempDir dir;
  CSearchParameters parameters;
  EngineOptions options;
  CFormData form;
  std::vector<FormEntry> extraFields;
  OutfileMassComponent masses;
  OutfileQueries queries;
  OutfileResults target;
  OutfileResults decoy;
  OutfileJob job;
  FakeSectionWriters writers;
  OutfileNeighbours neighbours;
  OutfileSearchKinds kinds;
  std::unique_ptr<COutfile> outfile;
  void prepare();
};

std::vector<std::string> readLines(const std::filesystem::path& path);

}  // namespace korvex::test
