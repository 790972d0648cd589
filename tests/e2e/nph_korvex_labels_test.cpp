// Searches that name a quantitation method with labels or a crosslinking
// method, through the real nph-korvex on spectra computed here: each
// labelled form of a peptide is found in the group of its own label, and a
// crosslinked pair is found as that pair with the method's crosslinker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "e2e/command_line_search.h"
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

constexpr double kProtonMass = 1.007276467;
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

double peptideMass(const std::string& peptide, const std::map<char, double>& labels = {}) {
  double total = kWater;
  for (const char residue : peptide) {
    const auto label = labels.find(residue);
    total += residueMass(residue) + (label != labels.end() ? label->second : 0.0);
  }
  return total;
}

// One MGF block of a precursor of mass mr at charge, with the given peaks.
std::string mgfBlock(const std::string& title, double mr, int charge,
                     const std::vector<double>& peaks) {
  char line[64];
  std::snprintf(line, sizeof line, "PEPMASS=%.5f\nCHARGE=%d+\n", (mr + charge * kProtonMass) / charge,
                charge);
  std::string block = "BEGIN IONS\nTITLE=" + title + "\n" + line;
  for (const double peak : peaks) {
    std::snprintf(line, sizeof line, "%.4f 100\n", peak);
    block += line;
  }
  return block + "END IONS\n";
}

// The singly charged b ions of peptide's first bCount residues and y ions
// of its last yCount, each residue weighing labels[residue] more.
std::vector<double> fragmentIons(const std::string& peptide, std::size_t bCount,
                                 std::size_t yCount, const std::map<char, double>& labels = {}) {
  std::vector<double> ions;
  double b = kProtonMass;
  double y = kWater + kProtonMass;
  for (std::size_t i = 0; i < bCount; ++i) {
    b += peptideMass(peptide.substr(i, 1), labels) - kWater;
    ions.push_back(b);
  }
  for (std::size_t i = 0; i < yCount; ++i) {
    y += peptideMass(peptide.substr(peptide.size() - 1 - i, 1), labels) - kWater;
    ions.push_back(y);
  }
  return ions;
}

// The b and y ions of peptide as [M+2H]2+.
std::string computedSpectrum(const std::string& title, const std::string& peptide,
                             const std::map<char, double>& labels) {
  const std::size_t n = peptide.size() - 1;
  return mgfBlock(title, peptideMass(peptide, labels), 2, fragmentIons(peptide, n, n, labels));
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
// form, found in the group of its component, which the match's _comp line
// names as the results-file reader reads it.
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
  tessolin::kx_korvexresfile reader(results().c_str(), 0, nullptr);
  ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
  const struct {
    const char* query;
    double mr;
    const char* component;
  } matches[] = {{"q1_p1", light, "light"}, {"q2_p1", light + 18.022468, "heavy"}};
  for (const auto& [query, mr, component] : matches) {
    const std::string match = sectionValue(peptides, query);
    // ...,PEPTIDE,peaks used,modification string,...
    EXPECT_TRUE(std::regex_search(match, std::regex("," + peptide + ",[0-9]+,0+,"))) << peptides;
    const std::size_t comma = match.find(',');
    ASSERT_NE(comma, std::string::npos) << peptides;
    EXPECT_NEAR(std::stod(match.substr(comma + 1)), mr, 1e-4) << peptides;
    EXPECT_EQ(reader.getSectionString(tessolin::kx_korvexresfile::kSecPeptides,
                                      (std::string(query) + "_comp").c_str()),
              component);
  }

  // The file's quantitation section holds exactly that method: the results
  // reader names it among the search's parameters, and the quantitation
  // reader reads the section back.
  const std::string section = resultsSection(readFile(results()), "quantitation");
  ASSERT_NE(reader.getParams(), nullptr);
  EXPECT_EQ(reader.getParams()->getQUANTITATION(), "Heavy-KR");
  const std::filesystem::path copy = tree.root() / "quantitation_copy.xml";
  writeFile(copy, section.substr(std::min(section.find("<?xml"), section.size())));
  tessolin::kx_quant_configfile method;
  method.setFileName(copy.c_str());
  method.setSchemaFileName(
      (tree.root() / "html/xmlns/schema/quantitation_2/quantitation_2.xsd").c_str());
  method.read();
  ASSERT_TRUE(method.errs().isOk()) << method.errs().lastText() << section;
  ASSERT_EQ(method.getNumberOfMethods(), 1) << section;
  EXPECT_NE(method.getMethodByName("Heavy-KR"), nullptr) << section;
}

// A crosslinking installation: a method DSS linking lysines, the crosslinker
// in the crosslinking Unimod file and the crosslinking schema.
class CrossLinkSearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    const auto replace = std::filesystem::copy_options::overwrite_existing;
    const std::filesystem::path schema = tree.root() / "html/xmlns/schema/crosslinking_1";
    std::filesystem::create_directories(schema);
    std::filesystem::copy_file(testDataPath("kxparser/configfiles/crosslinking_1.xsd"),
                               schema / "crosslinking_1.xsd");
    std::filesystem::copy_file(testDataPath("nph_korvex/quantitation/unimod_xl_linker.xml"),
                               tree.config() / "unimod_xl.xml", replace);
    writeFile(tree.config() / "crosslinking.xml",
              "<?xml version='1.0' encoding='UTF-8'?>\n"
              "<kxm:crosslinking xmlns:kxm='http://www.korvex.org/xmlns/schema/crosslinking_1' "
              "majorVersion='1' minorVersion='1'>\n"
              "  <kxm:method name='DSS' strategy='Brute-Force'>\n"
              "    <kxm:linkers><kxm:linker ModFileName='Xlink:DSS (K)'>"
              "<kxm:monolink>156</kxm:monolink></kxm:linker></kxm:linkers>\n"
              "    <kxm:scope><kxm:parameter name='InterLink'>yes</kxm:parameter></kxm:scope>\n"
              "  </kxm:method>\n"
              "</kxm:crosslinking>\n");
  }
};

// DIKPGALFWGLNR and LKTVEER of ten_proteins.fasta joined at their lysines
// by DSS, beside a plain spectrum of DIKPGALFWGLNR: the search runs its
// standard and crosslink passes with the method's crosslinker and its
// monolink, and the pair's spectrum is matched as that linked pair.
TEST_F(CrossLinkSearch, PlantedCrosslinkedPairIsMatchedAsThatPair) {
  const std::string first = "DIKPGALFWGLNR";
  const std::string second = "LKTVEER";
  std::vector<double> ions = fragmentIons(first, 2, first.size() - 3);
  const std::vector<double> secondIons = fragmentIons(second, 1, second.size() - 2);
  ions.insert(ions.end(), secondIons.begin(), secondIons.end());
  const double pair = peptideMass(first) + peptideMass(second) + 138.06808;
  const std::string spectra = computedSpectrum("plain", first, {}) +
                              mgfBlock("crosslinked", pair, 3, ions) +
                              computedSpectrum("monolinked", second, {{'K', 156.078645}});
  const ChildOutcome outcome =
      search(multipart(with(searchForm(), "CROSSLINKING", "DSS"), spectra));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(outcome.output.find(messageTag(607)), std::string::npos) << outcome.output;
  const std::string file = readFile(results());
  EXPECT_EQ(sectionValue("\n" + resultsSection(file, "parameters"), "CROSSLINKING"), "DSS");
  EXPECT_NE(resultsSection(file, "crosslinking").find("name=\"DSS\""), std::string::npos)
      << resultsSection(file, "crosslinking");
  // The crosslink pass ran with the crosslinker itself as the link: its
  // own delta, not that of the monolink its water uptake gives.
  EXPECT_TRUE(std::regex_search(resultsSection(file, "masses"),
                                std::regex("\ndelta[0-9]+=138\\.068[0-9]*,Xlink:DSS \\(K\\)\n")))
      << resultsSection(file, "masses");
  // Queries are numbered by mass: the pair is query 3. Its best match is
  // the planted pair, linked at the K of each peptide (residues 3 and 2),
  // each peptide with its own mass and protein.
  const std::string linked = "\n" + resultsSection(file, "crosslink_peptides");
  const std::string top = sectionValue(linked, "q3_p1");
  ASSERT_FALSE(top.empty()) << linked;
  EXPECT_NEAR(std::stod(top), 0.0, 0.01) << top;
  EXPECT_TRUE(std::regex_match(sectionValue(linked, "q3_p1_sequence_1"),
                               std::regex("[0-9]+,1485\\.80[0-9]*,DIKPGALFWGLNR,0+[1-9A-W]0+;"
                                          "\"PMF01\":0:248:260:[0-9]+")))
      << linked;
  EXPECT_TRUE(std::regex_match(sectionValue(linked, "q3_p1_sequence_2"),
                               std::regex("[0-9]+,873\\.49[0-9]*,LKTVEER,0+[1-9A-W]0+;"
                                          "\"PMF01\":0:121:127:[0-9]+")))
      << linked;
  EXPECT_TRUE(std::regex_match(sectionValue(linked, "q3_p1_linked_sites"),
                               std::regex("1:3:.,2:2:.")))
      << linked;

  // LKTVEER with the monolink that DSS leaves after taking up water: the
  // standard pass finds it, and its line names the crosslinker's linker.
  const std::string peptides = "\n" + resultsSection(file, "peptides");
  EXPECT_TRUE(std::regex_search(sectionValue(peptides, "q1_p1"), std::regex(",LKTVEER,")))
      << peptides;
  EXPECT_EQ(sectionValue(peptides, "q1_p1_monolink"), "001000000") << peptides;
}

}  // namespace
}  // namespace korvex::test
