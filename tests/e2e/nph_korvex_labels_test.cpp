// Searches that name a quantitation method with labels, through the real
// nph-korvex on spectra computed here: each labelled form of a peptide is
// found in the group of its own label.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <utility>
#include <string>

#include "e2e/command_line_search.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

constexpr double kProton = 1.007276467;
constexpr double kWater = 18.010564684;

double residueMass(char residue) {
  static const std::map<char, double> masses = {
      {'G', 57.021464}, {'A', 71.037114}, {'S', 87.032028}, {'P', 97.052764},
      {'V', 99.068414}, {'T', 101.047679}, {'C', 103.009185}, {'L', 113.084064},
      {'I', 113.084064}, {'N', 114.042927}, {'D', 115.026943}, {'Q', 128.058578},
      {'K', 128.094963}, {'E', 129.042593}, {'M', 131.040485}, {'H', 137.058912},
      {'F', 147.068414}, {'R', 156.101111}, {'Y', 163.06332}, {'W', 186.079313}};
  return masses.at(residue);
}

// One MGF block: the singly charged b and y ions of peptide as [M+2H]2+,
// each residue weighing labels[residue] more.
std::string computedSpectrum(const std::string& title, const std::string& peptide,
                             const std::map<char, double>& labels) {
  const auto mass = [&](char residue) {
    const auto label = labels.find(residue);
    return residueMass(residue) + (label != labels.end() ? label->second : 0.0);
  };
  double total = kWater;
  for (const char residue : peptide) total += mass(residue);
  char line[64];
  std::snprintf(line, sizeof line, "PEPMASS=%.5f\n", (total + 2 * kProton) / 2);
  std::string block = "BEGIN IONS\nTITLE=" + title + "\n" + line + "CHARGE=2+\n";
  double b = kProton;
  double y = kWater + kProton;
  for (std::size_t i = 0; i + 1 < peptide.size(); ++i) {
    b += mass(peptide[i]);
    y += mass(peptide[peptide.size() - 1 - i]);
    std::snprintf(line, sizeof line, "%.4f 100\n%.4f 150\n", b, y);
    block += line;
  }
  return block + "END IONS\n";
}

class LabelledSearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    tree.installShippedUnimod();
  }
};

// DIKPGALFWGLNR of ten_proteins.fasta, light and with the heavy lysine and
// arginine of the shipped method Heavy-KR: each spectrum matches its own
// form, found in the group of its component.
TEST_F(LabelledSearch, HeavyAndLightFormsAreEachFoundInTheirOwnGroup) {
  const std::string peptide = "DIKPGALFWGLNR";
  const std::string spectra =
      computedSpectrum("light", peptide, {}) +
      computedSpectrum("heavy", peptide, {{'K', 8.014199}, {'R', 10.008269}});
  const ChildOutcome outcome =
      search(multipart(with(searchForm(), "QUANTITATION", "Heavy-KR"), spectra));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string peptides = "\n" + resultsSection(readFile(results()), "peptides");
  // Queries are numbered by mass: the light form first. Each match's
  // calculated Mr is that of its group, whose labels are fixed: the light
  // form unlabelled, the heavy one 8 + 10 Da heavier, with no variable
  // modification in either.
  const double light = 1485.809219;
  for (const auto& [query, mr] : {std::pair{"q1_p1", light}, std::pair{"q2_p1", light + 18.022468}}) {
    const std::string match = sectionValue(peptides, query);
    // ...,PEPTIDE,peaks used,modification string,...
    EXPECT_TRUE(std::regex_search(match, std::regex("," + peptide + ",[0-9]+,0+,"))) << peptides;
    const std::size_t comma = match.find(',');
    ASSERT_NE(comma, std::string::npos) << peptides;
    EXPECT_NEAR(std::stod(match.substr(comma + 1)), mr, 1e-4) << peptides;
  }
}

}  // namespace
}  // namespace korvex::test
