/*
 * Supplies what the output tests share: section writers with fixed, tiny content, and a harness
 * that feeds COutfile and reads the results back. prepare() builds the outfile from the harness's
 * settings; runSearch() calls it and then passes one chunk after another, as a search would.
 * lines() and section() read the file from disk on each call, so they show whatever has been
 * written by then.
 */
#include "outfile_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvex::test {

void FakeSectionWriters::writeUnimod(COutfile&, CountedFile& file) { file.print(1, "<umod/>\n"); }

void FakeSectionWriters::writeSummaryLines(COutfile&, const OutfileChunk&, OutfileTarget which,
                                           CountedFile& file) {
  // Only the target side is counted on; decoy lines start again at query 1 in each chunk.
  const int first = which == OutfileTarget::kTarget ? m_summaryQuery : 0;
  for (int q = 1; q <= queriesPerChunk; ++q) file.print(1, "qmass%d=100.0\n", first + q);
  if (which == OutfileTarget::kTarget) m_summaryQuery += queriesPerChunk;
}

void FakeSectionWriters::writeSummaryAndMixture(COutfile& outfile, const OutfileChunk&,
                                                OutfileTarget which, CountedFile& file) {
  const int summary = which == OutfileTarget::kTarget ? kSectionSummary : kSectionDecoySummary;
  file.print(1, "num_hits=0\n");
  // Must come before the opening is written, because that adds to file.lines(). The 3 stands for
  // the summary's own opening, which is not in this count: with one line written, the next section
  // starts 4 lines after the summary.
  outfile.setSectionLine(summary + 1, outfile.sectionLine(summary) + 3 + file.lines());
  outfile.markSectionPresent(summary + 1);
  COutfile::writeSectionOpening(file, COutfile::sectionName(summary + 1));
  file.print(1, "mixture=0\n");
}

void FakeSectionWriters::writeQuerySections(COutfile& outfile, const OutfileChunk&,
                                            CountedFile& file) {
  for (int q = 0; q < queriesPerChunk; ++q) {
    const int number = outfile.beginQuerySection(file);
    file.print(1, "title=spectrum%d\n", number);
    file.print(0, "Ions1=100:1");
    file.print(1, ",200:2\n");
  }
}

void FakeSectionWriters::writePeptides(COutfile& outfile, const OutfileChunk&, OutfileTarget which,
                                       CountedFile& file) {
  if (which == OutfileTarget::kTarget) {
    if (targetMatches) {
      outfile.markSectionPresent(kSectionPeptides);
      for (int q = 1; q <= queriesPerChunk; ++q)
        file.print(1, "q%d_p1=PEPTIDE\n", m_peptideQuery + q);
    }
    // Moves on even when no matches are written, so that the numbers of later chunks stay right.
    m_peptideQuery += queriesPerChunk;
  } else if (which == OutfileTarget::kDecoy && decoyMatches) {
    outfile.markSectionPresent(kSectionDecoyPeptides);
    file.print(1, "q1_p1=EDITPEP\n");
  }
}

void FakeSectionWriters::writeProteins(COutfile&, CountedFile& file) {
  file.print(1, "\"P1\"=1000.0,\"protein one\"\n");
}

// The neighbours point to members of this very harness; a copy of it would go on using the
// original's writers and masses.
OutfileHarness::OutfileHarness() {
  options.setDefaults();
  neighbours.sections = &writers;
  neighbours.masses = &masses;
  neighbours.queries = &queries;
  neighbours.aliasName = [](const std::string& name) { return name; };
  parameters.enzymeName = "Trypsin";
}

void OutfileHarness::prepare() {
  outfile = std::make_unique<COutfile>();
  OutfileSearch search;
  search.parameters = &parameters;
  search.options = &options;
  search.form = &form;
  search.extraFields = &extraFields;
  // Copied at this point, so kinds has to be set before prepare() runs.
  search.kinds = kinds;
  outfile->setSearch(search);
  outfile->setNeighbours(neighbours);
}

void OutfileHarness::runSearch(int chunks, bool errorTolerantPass) {
  prepare();
  ASSERT_TRUE(outfile->open(resultsPath().string()));
  outfile->createFiles(nullptr, false);
  const int passes = errorTolerantPass ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int c = 0; c < chunks; ++c) {
      // Two chunks with an error tolerant pass make four calls, and only the fourth has both
      // lastPass and lastChunk set.
      OutfileChunk chunk;
      chunk.errorTolerantPass = pass == 1;
      chunk.lastPass = pass == passes - 1;
      chunk.lastChunk = c == chunks - 1;
      chunk.searchStart = searchStart != 0 ? searchStart : std::time(nullptr);
      chunk.target = &target;
      chunk.decoy = &decoy;
      chunk.job = &job;
      outfile->outputIntermediateFile(chunk);
    }
    // Runs once, after the first pass, and lets a test change the data the second pass will see.
    if (pass + 1 < passes && betweenPasses) betweenPasses();
  }
}

// A file that cannot be opened gives an empty list, not an error.
std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> OutfileHarness::lines() const { return readLines(resultsPath()); }

std::vector<std::string> OutfileHarness::section(const std::string& name) const {
  const std::vector<std::string> all = lines();
  const std::string opening = "Content-Type: application/x-Korvex; name=\"" + name + "\"";
  std::vector<std::string> content;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != opening) continue;
    // Starts two lines on, past the blank line after the content type. The boundary is matched as
    // a prefix, so one with a suffix also ends the section. A section that is absent gives the
    // same empty list as one without content.
    for (std::size_t j = i + 2; j < all.size() && all[j].rfind("--gc0p4Jq0M2Yt08jU534c0p", 0) != 0;
         ++j) {
      content.push_back(all[j]);
    }
    break;
  }
  return content;
}

}  // namespace korvex::test
