// One search per capability of docs/features.md, each run by the real
// nph-korvex on small data and checked in its results file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "e2e/command_line_search.h"
#include "e2e/computed_spectra.h"
#include "summary/summary.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// Field n (0-based) of each rank-1 line of a peptides section, by query
// number; unmatched queries are left out.
std::map<int, std::string> topMatchField(const std::string& section, int n) {
  std::map<int, std::string> fields;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t p1 = line.find("_p1=");
    if (!line.starts_with("q") || p1 == std::string::npos || line.ends_with("=-1")) continue;
    std::istringstream values(line.substr(p1 + 4));
    std::string field;
    for (int i = 0; i <= n && std::getline(values, field, ','); ++i) {
    }
    fields[std::atoi(line.c_str() + 1)] = field;
  }
  return fields;
}

// The engine's decoys with an FDR target: the first pass's significance
// threshold is the one at which decoys reach the target, so a looser target
// gives a looser threshold, and neither is the 0.05 fallback. The results
// file read back gives korvex-summary's threshold search the same matches,
// so at the search's own target it cuts where the search did: at 5 % this
// dense set has matches scoring under 13 between the two cuts a search
// counting them would make.
TEST_F(EcoliSearch, FdrTargetSetsTheSignificanceThreshold) {
  std::map<std::string, double> thresholds;
  for (const char* percent : {"0.1", "5"}) {
    SCOPED_TRACE(percent);
    const ChildOutcome outcome =
        search(multipart(with(with(form(), "DECOY", "1"), "TARGET_FDR_PERCENT", percent), peaks));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string threshold = sectionValue(header(), "first_pass_threshold");
    ASSERT_FALSE(threshold.empty());
    thresholds[percent] = std::stod(threshold);
    EXPECT_NE(thresholds[percent], 0.05);
    summary::SearchSummary fromFile;
    std::string error;
    ASSERT_TRUE(summary::summarise(results().string(), std::nullopt, 1, fromFile, error)) << error;
    EXPECT_EQ(fromFile.fdr.source, summary::FdrTarget::Source::kSearch);
    ASSERT_TRUE(fromFile.reached);
    char written[32];
    std::snprintf(written, sizeof written, "%.4g", fromFile.threshold);
    EXPECT_EQ(threshold, written);
  }
  EXPECT_LT(thresholds["0.1"], thresholds["5"]);
}

// An automatic error-tolerant search with a variable modification, the
// engine's decoys and an FDR target: the second pass searches the proteins
// of the first pass's significant matches, with every Unimod modification,
// and finds modified peptides for spectra the first pass left unmatched.
TEST_F(EcoliSearch, ErrorTolerantPassSearchesTheFirstPassProteins) {
  tree.installShippedUnimod();
  const Fields request = with(with(with(with(form(), "ERRORTOLERANT", "1"), "IT_MODS",
                                        "Oxidation (M)"),
                                   "DECOY", "1"),
                              "TARGET_FDR_PERCENT", "1");
  const ChildOutcome outcome = search(multipart(request, peaks));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_GT(std::atoi(sectionValue(header(), "et_sequences").c_str()), 0) << header();
  const std::string file = readFile(results());
  const std::map<int, std::string> firstPass = topMatchField(resultsSection(file, "peptides"), 4);
  // Field 6: the modification string, X where an unsuspected modification sits.
  int newlyMatched = 0;
  for (const auto& [query, mods] : topMatchField(resultsSection(file, "et_peptides"), 6)) {
    if (mods.find('X') != std::string::npos && !firstPass.contains(query)) ++newlyMatched;
  }
  EXPECT_GT(newlyMatched, 0);
}

// The error-tolerant pass finds a modified peptide whatever else its upload
// holds. The first pass finds yafJ through YIASLADELR; the pass after it
// finds LVQDYPIK phosphorylated on its tyrosine (the unmodified peptide
// lighter than every query of the upload) and DGWGITFYEGK with its
// tryptophan read as glycine (the unmodified peptide heavier than every
// query). Each is the same match, rank for rank, when an unrelated spectrum
// lighter or heavier than them all shares the upload.
TEST_F(EcoliSearch, ErrorTolerantMatchDoesNotDependOnTheOtherQueries) {
  tree.installShippedUnimod();
  const double phospho = 79.966331;
  const double tryptophanToGlycine = residueMass('G') - residueMass('W');
  const std::string spectra =
      computedSpectrum("anchor", "YIASLADELR") +
      computedSpectrum("phosphorylated", "LVQDYPIK", {{'Y', phospho}}) +
      mgfBlock("substituted", peptideMass("DGWGITFYEGK") + tryptophanToGlycine, 2,
               fragmentIons("DGWGITFYEGK", 10, 10, {{'W', tryptophanToGlycine}}));
  // Tryptic masses of no E. coli peptide, peaks of none.
  const std::string lighter = mgfBlock("lighter", 948.0, 2, {175.1, 288.2, 401.3, 514.4});
  const std::string heavier = mgfBlock("heavier", 2250.0, 2, {175.1, 288.2, 401.3, 514.4});
  const Fields request = with(form(), "ERRORTOLERANT", "1");
  // Per run, the error-tolerant rank-1 match and its modification of each
  // titled spectrum.
  const auto etMatches = [&](const std::string& upload) {
    std::map<std::string, std::string> byTitle;
    const ChildOutcome outcome = search(multipart(request, upload));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string file = readFile(results());
    const std::string matches = "\n" + resultsSection(file, "et_peptides");
    for (int query = 1;; ++query) {
      const std::string section = resultsSection(file, "query" + std::to_string(query));
      if (section.empty()) break;
      const std::string q = "q" + std::to_string(query) + "_p1";
      byTitle[sectionValue("\n" + section, "title")] =
          sectionValue(matches, q) + " | " + sectionValue(matches, q + "_et_mods");
    }
    return byTitle;
  };
  const std::map<std::string, std::string> alone = etMatches(spectra);
  ASSERT_NE(alone.at("phosphorylated").find(",LVQDYPIK,"), std::string::npos)
      << alone.at("phosphorylated");
  EXPECT_NE(alone.at("phosphorylated").find("Phospho"), std::string::npos)
      << alone.at("phosphorylated");
  ASSERT_NE(alone.at("substituted").find(",DGWGITFYEGK,"), std::string::npos)
      << alone.at("substituted");
  for (const std::string& other : {lighter, heavier}) {
    const std::map<std::string, std::string> shared = etMatches(spectra + other);
    for (const char* title : {"phosphorylated", "substituted"}) {
      EXPECT_EQ(shared.at(title), alone.at(title)) << title;
    }
  }
}

// A manual error-tolerant search: ERRORTOLERANT with an accession list
// naming three proteins the plain search found searches those three, in its
// one pass, with every Unimod modification and without: an unmodified
// match is the plain search's for that spectrum, a modified one names its
// unsuspected modification, and no match lies outside the three. With the
// engine's decoys the header's threshold is the summary's cut, as a plain
// search's is.
TEST_F(EcoliSearch, ManualErrorTolerantSearchSearchesTheListedProteins) {
  tree.installShippedUnimod();
  ChildOutcome outcome = search(multipart(form(), peaks));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string file = readFile(results());
  std::set<std::string> listed;
  std::string list;
  std::istringstream proteins(resultsSection(file, "proteins"));
  for (std::string line; listed.size() < 3 && std::getline(proteins, line);) {
    if (!line.starts_with("\"") || line.find("\"_tax=") != std::string::npos) continue;
    const std::string quoted = line.substr(0, line.find('='));
    listed.insert(quoted.substr(1, quoted.size() - 2));
    list += (list.empty() ? "" : ",") + quoted;
  }
  ASSERT_EQ(listed.size(), 3u);
  const std::map<int, std::string> plain = topMatchField(resultsSection(file, "peptides"), 4);

  Fields request = with(with(form(), "ERRORTOLERANT", "1"), "IT_MODS", "Oxidation (M)");
  request = with(with(with(request, "ACCESSION", list), "DECOY", "1"), "TARGET_FDR_PERCENT", "1");
  outcome = search(multipart(request, peaks));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  // The header's threshold is where korvex-summary cuts the file at the
  // search's target: one answer, also when (as with three proteins) no
  // decoy match scores enough to take part and none is cut at the rate.
  const std::string threshold = sectionValue(header(), "first_pass_threshold");
  ASSERT_FALSE(threshold.empty());
  summary::SearchSummary fromFile;
  std::string error;
  ASSERT_TRUE(summary::summarise(results().string(), std::nullopt, 1, fromFile, error)) << error;
  EXPECT_NEAR(fromFile.threshold, std::stod(threshold), std::stod(threshold) * 1e-3);
  const std::string section = "\n" + resultsSection(readFile(results()), "peptides");
  const std::map<int, std::string> peptides = topMatchField(section, 4);
  const std::map<int, std::string> mods = topMatchField(section, 6);
  const std::regex accession("\"([^\"]*)\":");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), accession);
       it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(listed.contains((*it)[1].str())) << (*it)[1].str();
  }
  int kept = 0;
  int modified = 0;
  for (const auto& [query, mod] : mods) {
    if (mod.find('X') == std::string::npos) {
      // Unmodified: what the plain search found for that spectrum.
      EXPECT_EQ(peptides.at(query), plain.contains(query) ? plain.at(query) : "") << query;
      ++kept;
      continue;
    }
    ++modified;
    EXPECT_FALSE(sectionValue(section, "q" + std::to_string(query) + "_p1_et_mods").empty())
        << query;
  }
  EXPECT_GT(kept, 0) << section;
  EXPECT_GT(modified, 0) << section;
}

// A modification named by one spectrum alone: with IT_MODS "Oxidation (M)"
// in spectrum 105 and none in the form, that spectrum's oxidised
// NALTTLPMGGGK is found; without it, only the unmodified peptide of other
// spectra is.
TEST_F(EcoliSearch, SpectrumOwnModificationFindsItsPeptide) {
  const std::size_t at = peaks.find("TITLE=Ecoli_MS2_small.105.105.2 ");
  ASSERT_NE(at, std::string::npos);
  std::string withMods = peaks;
  withMods.insert(at, "IT_MODS=Oxidation (M)\n");
  tree.installShippedUnimod();
  for (const bool ownMods : {false, true}) {
    SCOPED_TRACE(ownMods);
    const ChildOutcome outcome = search(multipart(form(), ownMods ? withMods : peaks));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string section = resultsSection(readFile(results()), "peptides");
    const std::map<int, std::string> mods = topMatchField(section, 6);
    int oxidised = 0;
    for (const auto& [query, peptide] : topMatchField(section, 4)) {
      if (peptide == "NALTTLPMGGGK" && mods.at(query) != "00000000000000") ++oxidised;
    }
    EXPECT_EQ(oxidised, ownMods ? 1 : 0) << section;
  }
}

// The planted tryptic peptide is found whatever the cleavage and mass kind:
// semi-specific and unspecific digestion, and average masses (with a
// precursor window wide enough for them).
TEST_F(CommandLineSearch, PlantedPeptideUnderOtherDigestionsAndMasses) {
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  const std::pair<const char*, Fields> cases[] = {
      {"semi-specific", with(searchForm(), "CLE", "semiTrypsin")},
      {"no enzyme", with(searchForm(), "CLE", "NONE")},
      {"average masses",
       with(with(with(searchForm(), "MASS", "Average"), "TOL", "1"), "TOLU", "Da")},
  };
  for (const auto& [what, form] : cases) {
    SCOPED_TRACE(what);
    const ChildOutcome outcome = search(multipart(form, planted));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_TRUE(topPeptides(results()).contains("DIKPGALFWGLNR"));
  }
}

}  // namespace
}  // namespace korvex::test
