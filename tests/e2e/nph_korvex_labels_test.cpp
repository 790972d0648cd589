// Searches that name a quantitation method with labels or a crosslinking
// method, through the real nph-korvex on spectra computed here: each
// labelled form of a peptide is found in the group of its own label, and a
// crosslinked pair is found as that pair with the method's crosslinker,
// with the shipped crosslinking methods as with a hand-made one; and
// korvex-report's peptide view of every kind of modified match draws the
// ions the engine scored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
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
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/computed_spectra.h"
#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfilelinks.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "pages/cgi_request.h"
#include "pages/jobs_program.h"
#include "pages/report_page.h"
#include "pages/report_program.h"
#include "summary/summary.h"
#include "support/program_run.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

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

// A crosslinker whose mass is no number, is infinite or lies beyond any
// chemistry stops the search, naming the file, the line and the value.
TEST_F(CrossLinkSearch, LinkerMassThatIsNoChemicalMassIsRefused) {
  const std::string linker = readFile(tree.config() / "unimod_xl.xml");
  const std::string good = "mono_mass=\"138.06808\"";
  ASSERT_NE(linker.find(good), std::string::npos);
  const std::string spectra = computedSpectrum("plain", "DIKPGALFWGLNR", {});
  for (const char* value : {"NaN", "INF", "1e308"}) {
    SCOPED_TRACE(value);
    std::string hostile = linker;
    hostile.replace(hostile.find(good), good.size(), std::string("mono_mass=\"") + value + "\"");
    writeFile(tree.config() / "unimod_xl.xml", hostile);
    const ChildOutcome outcome =
        search(multipart(with(searchForm(), "CROSSLINKING", "DSS"), spectra));
    EXPECT_NE(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find(std::string("'mono_mass' contains data in wrong format: ") +
                                  value + " in ../config/unimod_xl.xml line 20"),
              std::string::npos)
        << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(results()));
  }
}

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
  EXPECT_TRUE(
      std::regex_match(sectionValue(linked, "q3_p1_linked_sites"), std::regex("1:3:.,2:2:.")))
      << linked;

  // LKTVEER with the monolink that DSS leaves after taking up water: the
  // standard pass finds it, and its line names the crosslinker's linker.
  const std::string peptides = "\n" + resultsSection(file, "peptides");
  EXPECT_TRUE(std::regex_search(sectionValue(peptides, "q1_p1"), std::regex(",LKTVEER,")))
      << peptides;
  EXPECT_EQ(sectionValue(peptides, "q1_p1_monolink"), "001000000") << peptides;
}

// The b and y ions of peptide (singly charged) around link sites (0-based
// residues; -1 the N-terminus): an ion holding every site carries extra, one
// holding some but not all of them (inside a loop) is not seen.
std::vector<double> linkedIons(const std::string& peptide, const std::vector<int>& sites,
                               double extra) {
  std::vector<double> ions;
  const int n = static_cast<int>(peptide.size());
  const auto held = [&](int from, int to) {  // sites in residues from..to-1
    int count = 0;
    for (const int site : sites) count += site >= from && site < to ? 1 : 0;
    return count;
  };
  const std::vector<double> plain = fragmentIons(peptide, n - 1, n - 1);
  for (int i = 1; i < n; ++i) {
    const int b = held(-1, i);
    if (b == 0 || b == static_cast<int>(sites.size())) {
      ions.push_back(plain[static_cast<std::size_t>(i - 1)] + (b != 0 ? extra : 0.0));
    }
    const int y = held(n - i, n);
    if (y == 0 || y == static_cast<int>(sites.size())) {
      ions.push_back(plain[static_cast<std::size_t>(n - 1 + i - 1)] + (y != 0 ? extra : 0.0));
    }
  }
  return ions;
}

// The m/z values of the fragment table's matched cells.
std::vector<double> matchedCells(const std::string& page) {
  std::vector<double> masses;
  const std::regex matched("<td class=\"num match\">([0-9.]+)</td>");
  for (std::sregex_iterator it(page.begin(), page.end(), matched), end; it != end; ++it) {
    masses.push_back(std::stod((*it)[1].str()));
  }
  return masses;
}

// A fresh installation's shipped chemistry: Unimod, the crosslinkers made
// from it and the crosslinking methods, with their schemas; the database
// is the ten synthetic proteins and the mature chain of bovine serum
// albumin.
class ShippedCrossLinkSearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    tree.installShippedCrosslinking();
    const std::filesystem::path fasta = tree.root() / "bsa_and_ten.fasta";
    writeFile(fasta, readFile(testDataPath("nph_korvex/crosslink/bsa_mature.fasta")) +
                         readFile(testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
    ASSERT_TRUE(tree.addDatabase("bsa", fasta));
  }

  // Four spectra of albumin, numbered by mass: LSQKFPK with the monolink
  // DSS leaves after water takes its other end (q1), DTHKSEIAHR, the
  // protein's N-terminal peptide, with one DSS looping its N-terminus to
  // its lysine 4 (q2), QTALVELLKHKPK with one DSS looping its lysines 9
  // and 11 (q3), and DTHKSEIAHR linked at its N-terminus to the lysine 3
  // of ALKAWSVAR (q4).
  static constexpr double kLinker = 138.06808;
  // q4's ions: each peptide's b and y ions, those that hold the link site
  // carrying the linker and the other peptide.
  static std::vector<double> pairIons() {
    std::vector<double> ions = linkedIons("DTHKSEIAHR", {-1}, kLinker + peptideMass("ALKAWSVAR"));
    const std::vector<double> partnerIons =
        linkedIons("ALKAWSVAR", {2}, kLinker + peptideMass("DTHKSEIAHR"));
    ions.insert(ions.end(), partnerIons.begin(), partnerIons.end());
    std::sort(ions.begin(), ions.end());
    return ions;
  }

  static std::string spectra() {
    const double linker = kLinker;
    const std::string nTerminal = "DTHKSEIAHR";
    const std::string partner = "ALKAWSVAR";
    const std::string looped = "QTALVELLKHKPK";
    return mgfBlock("monolinked", peptideMass("LSQKFPK") + 156.078644, 2,
                    linkedIons("LSQKFPK", {3}, 156.078644)) +
           mgfBlock("looplinked at the N-terminus", peptideMass(nTerminal) + linker, 2,
                    linkedIons(nTerminal, {-1, 3}, linker)) +
           mgfBlock("looplinked", peptideMass(looped) + linker, 2,
                    linkedIons(looped, {8, 10}, linker)) +
           mgfBlock("crosslinked", peptideMass(nTerminal) + peptideMass(partner) + linker, 3,
                    pairIons());
  }

  ChildOutcome searchShipped(const std::vector<std::string>& environment = {},
                             const std::string& method = "DSS",
                             const std::vector<std::string>& variableMods = {}) {
    Fields form = with(with(with(searchForm(), "DB", "bsa"), "CROSSLINKING", method), "PFA", "2");
    for (const std::string& mod : variableMods) form.emplace_back("IT_MODS", mod);
    const std::string body = multipart(form, spectra());
    const std::filesystem::path request = tree.data() / "request.txt";
    writeFile(request, body);
    std::vector<std::string> variables{
        "CONTENT_TYPE=multipart/form-data; boundary=" + std::string(kSearchBoundary),
        "CONTENT_LENGTH=" + std::to_string(body.size()), "REQUEST_METHOD=POST"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    return tree.run({"1", "-commandline", "-f", results().string()}, variables, "nph-korvex",
                    request);
  }
};

// A fixed modification that a crosslinking search cannot keep fixed (a
// variable one names the same residue) is searched as a variable one, as
// outside crosslinking: warning 274 names it on the search's page and among
// the results file's warnings, its masses line says it was variable, and the
// carbamidomethylated YICDNQDTISSK is found with it.
TEST_F(ShippedCrossLinkSearch, AFixedModificationThatCannotStayFixedIsSearchedAsVariable) {
  Fields form = with(with(with(with(searchForm(), "DB", "bsa"), "CROSSLINKING", "DSS"), "PFA", "2"),
                     "MODS", "Carbamidomethyl (C)");
  for (const char* mod : {"Oxidation (M)", "Propionamide (C)"}) form.emplace_back("IT_MODS", mod);
  const double carbamidomethyl = 57.021464;
  const ChildOutcome page = searchFromTheWeb(
      tree, multipart(form, spectra() + computedSpectrum("carbamidomethylated", "YICDNQDTISSK",
                                                         {{'C', carbamidomethyl}})));
  ASSERT_EQ(page.exitCode, 0) << page.output;
  const std::string warning =
      "'Carbamidomethyl (C)' can only be used as a variable modification; setting it to variable";
  EXPECT_NE(page.output.find(messageTag(274)), std::string::npos) << page.output;
  EXPECT_NE(page.output.find(warning), std::string::npos) << page.output;
  const std::string file = readFile(webResultsFile(tree));
  EXPECT_NE(resultsSection(file, "header").find(warning), std::string::npos)
      << resultsSection(file, "header");
  const std::string masses = "\n" + resultsSection(file, "masses");
  EXPECT_EQ(masses.find("FixedMod"), std::string::npos) << masses;
  std::smatch code;
  ASSERT_TRUE(std::regex_search(
      masses, code, std::regex("\ndelta([1-9A-Z])=57\\.021[0-9]*,Carbamidomethyl \\(C\\)\n")))
      << masses;
  const std::string peptides = resultsSection(file, "peptides");
  EXPECT_TRUE(std::regex_search(peptides,
                                std::regex(",YICDNQDTISSK,[0-9]+,000" + code[1].str() + "0{10},")))
      << peptides;
}

// A crosslinking search that meets MaxIntactCrosslinkPeptides ends as a
// success that says it fell short: the results file carries the sentence,
// the report shows it as a warning, the job list warns, and the summary's
// answer names it.
TEST_F(ShippedCrossLinkSearch, StoppingAtTheIntactPeptideCapIsAWarningEverywhere) {
  tree.setOptions({"MaxIntactCrosslinkPeptides 1"});
  const ChildOutcome outcome = searchShipped();
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string header = resultsSection(readFile(results()), "header");
  const std::string sentence =
      "The crosslink search stopped short: more than 1 intact peptides "
      "(MaxIntactCrosslinkPeptides) "
      "were candidates for crosslinking, so no crosslinked pair was scored.";
  EXPECT_NE(header.find("\nshortfall1=" + sentence + "\n"), std::string::npos) << header;

  std::ostringstream report;
  pages::runReport(pages::CgiRequest("file=../data/results.dat"), tree.cgi(), report);
  EXPECT_NE(report.str().find("Warning: " + sentence), std::string::npos) << report.str();
  std::ostringstream jobs;
  pages::runJobs(pages::CgiRequest(""), tree.cgi(), jobs);
  EXPECT_NE(jobs.str().find("Warning: the crosslink search stopped short"), std::string::npos)
      << jobs.str();
  summary::SearchSummary summary;
  std::string error;
  ASSERT_TRUE(summary::summarise(results().string(), std::nullopt, 5, summary, error)) << error;
  std::ostringstream printed;
  summary::printSummary(summary, results().string(), printed);
  EXPECT_NE(printed.str().find("Warning: " + sentence), std::string::npos) << printed.str();
  // So does the command line, before its outcome.
  EXPECT_NE(outcome.output.find("Warning: " + sentence + "\nSUCCESS\n"), std::string::npos)
      << outcome.output;
}

// Every progress page closes on the counts its results header gives: a
// plain, an error-tolerant and a crosslinking search of a lab's kind
// (decoys where allowed, a 1 % FDR target, two variable modifications). Their later
// passes search fewer entries (the proteins found, the crosslink
// candidates), which the page once closed on.
TEST_F(ShippedCrossLinkSearch, ProgressPageClosesOnTheHeadersCounts) {
  const struct {
    const char* what;
    const char* field;
    const char* value;
    const char* decoy;
  } cases[] = {
      {"plain", "PFA", "2", "1"},
      {"error tolerant", "ERRORTOLERANT", "1", "1"},
      {"crosslinking", "CROSSLINKING", "DSS", "0"},  // no decoys (message 598)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fields form =
        with(with(with(searchForm(), "DB", "bsa"), "DECOY", c.decoy), "TARGET_FDR_PERCENT", "1");
    form = with(with(with(form, "PFA", "2"), "IT_MODS", "Oxidation (M)"), c.field, c.value);
    form.emplace_back("IT_MODS", "Deamidated (NQ)");
    const std::string body = multipart(form, spectra());
    const std::filesystem::path request = tree.data() / "request.txt";
    writeFile(request, body);
    const ChildOutcome page = tree.run({"1", "-f", results().string()},
                                       requestEnvironment(body.size()), "nph-korvex", request);
    ASSERT_EQ(page.exitCode, 0) << page.output;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(
        page.output, counts, std::regex("\n([0-9]+) sequences and ([0-9]+) residues checked\\.")))
        << page.output;
    const std::string header = resultsSection(readFile(results()), "header");
    EXPECT_EQ(counts[1].str(), sectionValue(header, "sequences")) << header;
    EXPECT_EQ(counts[2].str(), sectionValue(header, "residues")) << header;
  }
}

TEST_F(ShippedCrossLinkSearch, DssPairLinkedAtTheProteinNTerminusMonolinkAndLoopLink) {
  const ChildOutcome outcome = searchShipped();
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  tessolin::kx_korvexresfile reader(results().c_str(), 0, nullptr);
  ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
  ASSERT_NE(reader.getParams(), nullptr);
  EXPECT_EQ(reader.getParams()->getCROSSLINKING(), "DSS");
  const auto crosslinked = [&](const std::string& key) {
    return reader.getSectionString(tessolin::kx_korvexresfile::kSecCrosslinkPeptides, key.c_str());
  };
  const auto peptides = [&](const std::string& key) {
    return reader.getSectionString(tessolin::kx_korvexresfile::kSecPeptides, key.c_str());
  };
  const std::string file = readFile(results());

  // The pair at rank 1: the N-terminal peptide linked at its N-terminus
  // (site 0), ALKAWSVAR at its lysine, each with its albumin position.
  EXPECT_TRUE(std::regex_match(crosslinked("q4_p1_sequence_1"),
                               std::regex("[0-9]+,1192\\.59[0-9]*,DTHKSEIAHR,[0-9A-Z]+;"
                                          "\"ALBU_BOVIN\":0:1:10:[0-9]+")))
      << resultsSection(file, "crosslink_peptides");
  EXPECT_TRUE(std::regex_match(crosslinked("q4_p1_sequence_2"),
                               std::regex("[0-9]+,1000\\.58[0-9]*,ALKAWSVAR,[0-9A-Z]+;"
                                          "\"ALBU_BOVIN\":0:[0-9]+:[0-9]+:[0-9]+")))
      << resultsSection(file, "crosslink_peptides");
  EXPECT_TRUE(std::regex_match(crosslinked("q4_p1_linked_sites"), std::regex("1:0:.,2:3:.")))
      << resultsSection(file, "crosslink_peptides");
  std::array<tessolin::kx_linked_site, 2> sites{};
  tessolin::kx_resfilelinks pair(reader, tessolin::kx_korvexresfile::kSecCrosslinkPeptides, 4, 1);
  EXPECT_TRUE(pair.getLinkedSites(sites));
  EXPECT_EQ(sites[0].site, 0);
  EXPECT_EQ(sites[1].site, 3);

  // The monolinked and loop-linked peptides are named as such: the
  // lysine's code is the DSS crosslinker's (its masses line), the monolink
  // line names the linker's loss the monolink is (loss 2, the water uptake:
  // 0 the linker, 1 ammonia, 2 water, 3 Tris). The loop link keeps the
  // linker's own mass once: its opening lysine carries the code, its
  // closing lysine is named with it in the loop-link line.
  const std::string masses = resultsSection(file, "masses");
  std::smatch code;
  const std::string monolinked = peptides("q1_p1");
  const std::string looplinked = peptides("q3_p1");
  ASSERT_TRUE(
      std::regex_search(monolinked, code, std::regex(",LSQKFPK,[0-9]+,0000([1-9A-Z])0000,")))
      << resultsSection(file, "peptides");
  EXPECT_TRUE(std::regex_search(
      masses, std::regex("\ndelta" + code[1].str() + "=138\\.068[0-9]*,Xlink:DSS \\(K\\)\n")))
      << masses;
  using tessolin::kx_korvexresfile;
  tessolin::kx_resfilelinks monolinkedLinks(reader, kx_korvexresfile::kSecPeptides, 1, 1);
  EXPECT_EQ(monolinkedLinks.getMonolinks(0), "000020000") << resultsSection(file, "peptides");
  std::vector<tessolin::kx_loop_link> loops{{1, 2}};
  EXPECT_TRUE(monolinkedLinks.getLoopLinks(0, loops));
  EXPECT_TRUE(loops.empty());

  ASSERT_TRUE(std::regex_search(looplinked, code,
                                std::regex("^[0-9]+,1641\\.98[0-9]*,[-0-9.]+,[0-9]+,"
                                           "QTALVELLKHKPK,[0-9]+,0{9}([1-9A-Z])0{5},")))
      << resultsSection(file, "peptides");
  EXPECT_TRUE(std::regex_search(
      masses, std::regex("\ndelta" + code[1].str() + "=138\\.068[0-9]*,Xlink:DSS \\(K\\)\n")))
      << masses;
  tessolin::kx_resfilelinks looplinkedLinks(reader, kx_korvexresfile::kSecPeptides, 3, 1);
  EXPECT_TRUE(looplinkedLinks.getLoopLinks(0, loops));
  EXPECT_EQ(loops, (std::vector<tessolin::kx_loop_link>{{9, 11}}))
      << resultsSection(file, "peptides");
  EXPECT_EQ(looplinkedLinks.getMonolinks(0), "000000000000000");
  // The loop from the protein's N-terminus: the terminus carries the
  // protein N-terminal crosslinker's code, the lysine closes it.
  const std::string terminallyLooped = peptides("q2_p1");
  ASSERT_TRUE(
      std::regex_search(terminallyLooped, code, std::regex(",DTHKSEIAHR,[0-9]+,([1-9A-Z])0{11},")))
      << resultsSection(file, "peptides");
  EXPECT_TRUE(std::regex_search(
      masses,
      std::regex("\ndelta" + code[1].str() + "=138\\.068[0-9]*,Xlink:DSS \\(Protein N-term\\)\n")))
      << masses;
  tessolin::kx_resfilelinks terminalLoop(reader, kx_korvexresfile::kSecPeptides, 2, 1);
  EXPECT_TRUE(terminalLoop.getLoopLinks(0, loops));
  EXPECT_EQ(loops, (std::vector<tessolin::kx_loop_link>{{0, 4}}))
      << resultsSection(file, "peptides");
  EXPECT_TRUE(reader.isOk()) << reader.getLastErrorString();

  // The report shows what the search wrote: the pair with both link
  // sites, the monolink with its linker form, the loop link, and the pair's
  // own view.
  pages::ReportRequest request;
  request.file = "../data/F.dat";
  const pages::ReportView report = pages::renderReport(reader, request, {});
  for (const char* shown :
       {"Crosslinked pairs", ">DTHKSEIAHR</a>", "<td>N-term</td>", "<td>K3</td>",
        "Xlink:DSS (K) @ K4 (monolink, form 2)", "Xlink:DSS (K) @ K9; loop link K9 to K11"}) {
    EXPECT_NE(report.body.find(shown), std::string::npos) << shown << report.body;
  }
  request.query = 4;
  request.rank = 1;
  request.set = pages::MatchSet::kCrosslink;
  const pages::ReportView pairView = pages::renderReport(reader, request, {});
  ASSERT_TRUE(pairView.found);
  EXPECT_NE(pairView.body.find("DTHKSEIAHR (N-term) &mdash; ALKAWSVAR (K3)"), std::string::npos)
      << pairView.body;
  // Its fragment tables draw the ions the engine scored: every ion of the
  // pair's spectrum is matched, and the page gives one figure of them, the
  // count of the ions it draws as matched.
  const std::vector<double> drawn = matchedCells(pairView.body);
  const std::regex figure("Fragment ions matched(?:</th><td>| )([0-9]+)");
  std::set<std::string> figures;
  for (std::sregex_iterator it(pairView.body.begin(), pairView.body.end(), figure), end; it != end;
       ++it) {
    figures.insert((*it)[1].str());
  }
  EXPECT_EQ(figures, std::set<std::string>{std::to_string(drawn.size())}) << pairView.body;
  for (const double ion : pairIons()) {
    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(),
                            [&](double cell) { return std::abs(cell - ion) < 0.005; }))
        << "ion " << ion << " not drawn as matched\n"
        << pairView.body;
  }

  // korvex-summary's table of each query's best target match holds the
  // pair, the only match of its query, as its two peptides and protein.
  const char* summaryProgram = std::getenv("KORVEX_SUMMARY_PROGRAM");
  ASSERT_NE(summaryProgram, nullptr) << "KORVEX_SUMMARY_PROGRAM is not set";
  const ProgramRun table = runProgram(summaryProgram, {"--table", results().string()});
  EXPECT_EQ(table.exitCode, 0) << table.output;
  EXPECT_TRUE(std::regex_search(
      table.output, std::regex("\n?[^\t\n]+\t[0-9.e+-]+\tDTHKSEIAHR\\+ALKAWSVAR\tALBU_BOVIN\n")))
      << table.output;

  // The crosslinking section is the shipped method, read back by the
  // crosslinking configuration's own reader against its schema.
  const std::string section = resultsSection(file, "crosslinking");
  const std::filesystem::path copy = tree.root() / "crosslinking_copy.xml";
  writeFile(copy, section.substr(std::min(section.find("<?xml"), section.size())));
  tessolin::kx_crosslinking_configfile method;
  method.setFileName(copy.c_str());
  method.setSchemaFileName(
      (tree.root() / "html/xmlns/schema/crosslinking_1/crosslinking_1.xsd").c_str());
  method.read();
  ASSERT_TRUE(method.errs().isOk()) << method.errs().lastText() << section;
  ASSERT_EQ(method.getNumberOfMethods(), 1) << section;
  EXPECT_NE(method.getMethodByName("DSS"), nullptr) << section;
}

// A method whose protein N-terminal linker does not pair with the lysine
// one: neither the pair nor the loop is linked at the N-terminus; the
// lysine loop is still found.
TEST_F(ShippedCrossLinkSearch, SitesTheMethodDoesNotPairAreNeverLinked) {
  const std::filesystem::path methods = tree.config() / "crosslinking.xml";
  std::string text = readFile(methods);
  const std::size_t from = text.find("  <kxm:method name=\"DSS\"");
  const std::size_t to = text.find("</kxm:method>\n", from) + std::string("</kxm:method>\n").size();
  ASSERT_NE(from, std::string::npos);
  std::string unpaired = text.substr(from, to - from);
  unpaired.replace(unpaired.find("name=\"DSS\""), 10, "name=\"DSS-K\"");
  const std::string nTerminal = "<kxm:linker ModFileName=\"Xlink:DSS (Protein N-term)\">";
  unpaired.insert(unpaired.find("</kxm:linker>", unpaired.find(nTerminal)),
                  "<kxm:does_not_pair_with ModFileName=\"Xlink:DSS (K)\"/>");
  text.insert(text.find("</kxm:crosslinking>"), unpaired);
  writeFile(methods, text);

  const ChildOutcome outcome = searchShipped({}, "DSS-K");
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string file = readFile(results());
  const std::string peptides = "\n" + resultsSection(file, "peptides");
  const std::string crosslinked = "\n" + resultsSection(file, "crosslink_peptides");
  EXPECT_EQ(sectionValue(peptides, "q3_p1_looplinked_sites"), "9:11") << peptides;
  EXPECT_EQ(peptides.find("_looplinked_sites=0:"), std::string::npos) << peptides;
  // The pair is found linked at the N-terminal peptide's lysine instead.
  EXPECT_TRUE(
      std::regex_match(sectionValue(crosslinked, "q4_p1_linked_sites"), std::regex("1:4:.,2:3:.")))
      << crosslinked;
  EXPECT_EQ(crosslinked.find("_linked_sites=1:0:"), std::string::npos) << crosslinked;
}

// The pairs chosen by mass and by the sites of their two peptides, each
// candidate paired with its partners by the thread that took it, give what
// the full pairing gives: every link type's matches with the same ranks and
// scores, on one thread and on eight, with a lab's variable modifications
// on residues besides the linker's. The header's time counts the crosslink
// pass.
TEST_F(ShippedCrossLinkSearch, PairsChosenByMassMatchAsTheFullPairingOnAnyThreads) {
  const auto searchOn = [&](int threads, const std::vector<std::string>& environment) {
    tree.writeKorvexDat({}, {"bsa\t../sequence/bsa/current/bsa_*.fasta\tAA\t1234\t1\t1\t0\t" +
                             std::to_string(threads) + "\t0\t0\t1\t2\t0"});
    const ChildOutcome outcome =
        searchShipped(environment, "DSS", {"Oxidation (M)", "Deamidated (NQ)"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return readFile(results());
  };
  const std::string chosen = searchOn(1, {});
  const std::string section = resultsSection(chosen, "crosslink_peptides");
  EXPECT_FALSE(sectionValue("\n" + section, "q4_p1_linked_sites").empty()) << section;
  const std::string header = "\n" + resultsSection(chosen, "header");
  EXPECT_FALSE(sectionValue(header, "exec_time").empty()) << header;
  for (const auto& [threads, environment] : std::vector<std::pair<int, std::vector<std::string>>>{
           {1, {"KORVEX_CROSSLINK_FULL_PAIRING=1"}}, {8, {}}}) {
    SCOPED_TRACE(threads);
    const std::string other = searchOn(threads, environment);
    for (const char* name : {"crosslink_peptides", "crosslink_summary", "peptides", "summary"}) {
      EXPECT_EQ(resultsSection(chosen, name), resultsSection(other, name)) << name;
    }
  }
}

// The monoisotopic mass that the shipped config/unimod.xml gives the
// element opening with head (a modification's delta, an amino acid), read
// as text: the arithmetic of the tests below owes nothing to the engine's.
double shippedMass(const std::string& head, const std::string& field,
                   const char* file = "config/unimod.xml") {
  const std::string unimod = readFile(sourceTreePath(file));
  const std::size_t element = unimod.find(head);
  const std::size_t value = unimod.find(field, element);
  if (element == std::string::npos || value == std::string::npos) {
    ADD_FAILURE() << head << " has no " << field;
    return 0.0;
  }
  // field names the attribute, or the element whose mono_mass it is.
  const std::string mass = field.ends_with("=\"") ? field : "mono_mass=\"";
  const std::size_t at = field.ends_with("=\"") ? value : unimod.find(mass, value);
  return std::stod(unimod.substr(at + mass.size()));
}

double shippedDelta(const std::string& title, const char* file = "config/unimod.xml") {
  return shippedMass("<umod:mod title=\"" + title + "\"", "<umod:delta ", file);
}

// The neutral losses of public Unimod: H3PO4 from a phosphorylated serine
// or threonine, CH4OS from an oxidised methionine.
constexpr double kPhosphoricAcidLoss = 97.976896;
constexpr double kMethanesulfenicAcidLoss = 63.998285;

double shippedResidue(char residue) {
  return shippedMass(std::string("<umod:aa title=\"") + residue + "\"", " mono_mass=\"");
}

// A peptide as the engine is to score it: its residues (a substitution's
// residue in place), the mass each slot gains (0 the N-terminus, i the
// residue i) and the neutral loss of a slot's modification, which every
// fragment ion holding the slot has lost (the precursor has not).
struct ScoredPeptide {
  std::string sequence;
  std::map<int, double> slotDeltas;
  std::map<int, double> fragmentLosses = {};

  // What the fragment ions holding slots first..last (inclusive) have lost.
  double lossBetween(int first, int last) const {
    double lost = 0.0;
    for (const auto& [slot, loss] : fragmentLosses) {
      if (slot >= first && slot <= last) lost += loss;
    }
    return lost;
  }

  double residueMass(std::size_t i) const {
    const auto delta = slotDeltas.find(static_cast<int>(i) + 1);
    return shippedResidue(sequence[i]) + (delta != slotDeltas.end() ? delta->second : 0.0);
  }
  double nTermDelta() const {
    const auto delta = slotDeltas.find(0);
    return delta != slotDeltas.end() ? delta->second : 0.0;
  }
  double mr() const {
    double mass = kWaterMass + nTermDelta();
    for (std::size_t i = 0; i < sequence.size(); ++i) mass += residueMass(i);
    return mass;
  }
  // Singly charged b1 .. b(n-1) and y1 .. y(n-1).
  std::vector<double> bAndYIons() const {
    std::vector<double> ions;
    double b = kProtonMass + nTermDelta();
    double y = kWaterMass + kProtonMass;
    const int length = static_cast<int>(sequence.size());
    for (int i = 0; i + 1 < length; ++i) {
      b += residueMass(static_cast<std::size_t>(i));
      y += residueMass(static_cast<std::size_t>(length - 1 - i));
      ions.push_back(b - lossBetween(0, i + 1));
      ions.push_back(y - lossBetween(length - i, length + 1));
    }
    return ions;
  }
};

// The partner of a linked pair whose other peptide is a case's scored one:
// each peptide linked by DSS at its slot (1-based residue; 0 its
// N-terminus). Each peptide's b and y ions that hold its link site carry
// the linker and the other peptide.
struct LinkedPartner {
  ScoredPeptide peptide;
  int site;        // the partner's
  int scoredSite;  // the scored peptide's
  static constexpr double kLinker = 138.06808;

  static std::vector<double> ionsOf(const ScoredPeptide& scored, int site, double extra) {
    std::vector<double> ions = scored.bAndYIons();
    const int length = static_cast<int>(scored.sequence.size());
    for (int i = 0; i + 1 < length; ++i) {
      // b(i+1) holds slots 0 .. i+1, y(i+1) slots length-i .. length.
      if (site <= i + 1) ions[static_cast<std::size_t>(2 * i)] += extra;
      if (site >= length - i) ions[static_cast<std::size_t>(2 * i + 1)] += extra;
    }
    return ions;
  }
  double mr(const ScoredPeptide& scored) const { return scored.mr() + peptide.mr() + kLinker; }
  std::vector<double> ions(const ScoredPeptide& scored) const {
    std::vector<double> all = ionsOf(scored, scoredSite, kLinker + peptide.mr());
    const std::vector<double> partner =
        ionsOf(peptide, site, kLinker + scored.mr() - scored.lossBetween(0, 1000));
    all.insert(all.end(), partner.begin(), partner.end());
    std::sort(all.begin(), all.end());
    return all;
  }
};

// The shipped chemistry and the report program beside the engine; the
// database "bsa" is the mature chain of bovine serum albumin and the ten
// synthetic proteins, "lpca" two E. coli proteins (lpcA, yafJ).
class PeptideViewSearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    tree.installShippedCrosslinking();
    const std::filesystem::path fasta = tree.root() / "bsa_and_ten.fasta";
    writeFile(fasta, readFile(testDataPath("nph_korvex/crosslink/bsa_mature.fasta")) +
                         readFile(testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
    ASSERT_TRUE(tree.addDatabase("bsa", fasta));
    ASSERT_TRUE(tree.addDatabase("lpca", testDataPath("nph_korvex/scoring/lpcA_yafJ.fasta")));
    installProgram(builtProgram("KORVEX_REPORT_PROGRAM"), tree.cgi(), "korvex-report");
  }

  // The report program's page for request, as a web server runs it.
  ChildOutcome report(const std::string& request) {
    return runInChild(tree.cgi(), [&] {
      setenv("REQUEST_METHOD", "GET", 1);
      setenv("QUERY_STRING", request.c_str(), 1);
      execl("./korvex-report", "korvex-report", static_cast<char*>(nullptr));
    });
  }
};

// A spectrum made of the b and y ions of a known peptide, however the
// search came to modify it, read through nph-korvex and korvex-report: the
// peptide view names each modification and substitution of the match and
// draws the fragment masses the engine scored, so every ion of the
// spectrum is matched. A modification named by the spectrum itself is
// shown as the same one named on the form, also beside a quantitation
// method's variable tag and where other spectra of the upload, searched in
// other chunks, name other modifications of their own.
TEST_F(PeptideViewSearch, ViewNamesEveryModificationAndMatchesEveryIon) {
  // EMFTGLAASK of PMF03; the protein's other peptides let an
  // error-tolerant search find the protein in its first pass.
  const std::string peptide = "EMFTGLAASK";
  const double oxidation = shippedDelta("Oxidation");
  // A further spectrum of the upload, ahead of the scored one, whose view
  // is checked as the scored one's.
  struct Beside {
    const char* title;
    const char* ownLines;
    ScoredPeptide scored;
    std::vector<std::string> shown;
  };
  const struct Case {
    const char* what;
    Fields fields;
    const char* ownLines;
    ScoredPeptide scored;
    const char* set;
    std::vector<std::string> shown;
    const char* aliases = "";  // config/mod_aliases
    std::vector<Beside> beside = {};
    // SplitNumberOfQueries: how many queries a chunk holds.
    const char* queriesPerChunk = "1000";
    // The scored peptide's partner where the scored spectrum is a linked
    // pair's (set "crosslink").
    std::optional<LinkedPartner> partner = {};
  } cases[] = {
      {"variable modification on the form",
       {{"IT_MODS", "Oxidation (M)"}},
       "",
       {peptide, {{2, oxidation}}},
       "target",
       {"Oxidation (M) @ M2"}},
      {"the spectrum's own variable modification",
       {},
       "IT_MODS=Oxidation (M)\n",
       {peptide, {{2, oxidation}}},
       "target",
       {"Oxidation (M) @ M2"}},
      {"the spectrum's own beside the form's",
       {{"IT_MODS", "Deamidated (NQ)"}},
       "IT_MODS=Oxidation (M)\n",
       {peptide, {{2, oxidation}}},
       "target",
       {"Oxidation (M) @ M2"}},
      {"fixed N-terminal tag",
       {{"MODS", "iTRAQ4plex (N-term)"}},
       "",
       {peptide, {{0, shippedDelta("iTRAQ4plex")}}},
       "target",
       {"iTRAQ4plex (N-term) @ N-term"}},
      {"heavy label",
       {{"QUANTITATION", "Heavy-KR"}},
       "",
       {peptide, {{10, shippedDelta("Label:13C(6)15N(2)")}}},
       "target",
       {"Label:13C(6)15N(2) (K) @ K10"}},
      {"monolinked crosslinker",
       {{"DB", "bsa"}, {"CROSSLINKING", "DSS"}, {"PFA", "2"}},
       "",
       {"LSQKFPK", {{4, shippedDelta("Xlink:DSS", "config/unimod_xl.xml") + kWaterMass}}},
       "target",
       {"Xlink:DSS (K) @ K4 (monolink, form 2)"}},
      {"phosphoserine scored with the loss of phosphoric acid",
       {{"DB", "lpca"}, {"IT_MODS", "Phospho (ST)"}},
       "",
       {"YIASLADELR", {{4, shippedDelta("Phospho")}}, {{4, kPhosphoricAcidLoss}}},
       "target",
       {"Phospho (ST) @ S4 (neutral loss 97.9769)"}},
      {"phosphothreonine scored with the loss of phosphoric acid",
       {{"DB", "lpca"}, {"IT_MODS", "Phospho (ST)"}},
       "",
       {"NELNEAAETLANFLK", {{9, shippedDelta("Phospho")}}, {{9, kPhosphoricAcidLoss}}},
       "target",
       {"Phospho (ST) @ T9 (neutral loss 97.9769)"}},
      {"the spectrum's own phosphorylation scored with its loss",
       {{"DB", "lpca"}},
       "IT_MODS=Phospho (ST)\n",
       {"YIASLADELR", {{4, shippedDelta("Phospho")}}, {{4, kPhosphoricAcidLoss}}},
       "target",
       {"Phospho (ST) @ S4 (neutral loss 97.9769)"}},
      {"oxidised methionine scored with the loss of methanesulfenic acid",
       {{"IT_MODS", "Oxidation (M)"}},
       "",
       {peptide, {{2, oxidation}}, {{2, kMethanesulfenicAcidLoss}}},
       "target",
       {"Oxidation (M) @ M2 (neutral loss 63.9983)"}},
      {"oxidation fixed on the form, searched as variable for its losses",
       {{"MODS", "Oxidation (M)"}},
       "",
       {peptide, {{2, oxidation}}, {{2, kMethanesulfenicAcidLoss}}},
       "target",
       {"Oxidation (M) @ M2 (neutral loss 63.9983)"}},
      {"linked pair whose peptide's oxidised methionine is scored with its loss",
       {{"DB", "bsa"},
        {"CROSSLINKING", "DSS"},
        {"PFA", "2"},
        {"MODS", "Carbamidomethyl (C)"},
        {"IT_MODS", "Oxidation (M)"}},
       "",
       {"GACLLPKIETMR",
        {{3, shippedDelta("Carbamidomethyl")}, {11, oxidation}},
        {{11, kMethanesulfenicAcidLoss}}},
       "crosslink",
       {"Oxidation (M) @ M11 (neutral loss 63.9983)"},
       "",
       {},
       "1000",
       LinkedPartner{{"ALKAWSVAR", {}}, 3, 7}},
      {"monolinked crosslinker on a protein N-terminus",
       {{"DB", "lpca"}, {"CROSSLINKING", "DSS"}, {"PFA", "2"}},
       "",
       {"MYQDLIR", {{0, shippedDelta("Xlink:DSS", "config/unimod_xl.xml") + kWaterMass}}},
       "target",
       {"Xlink:DSS (Protein N-term) @ N-term (monolink, form 2)"}},
      {"variable modification named by an alias",
       {{"IT_MODS", "Oxi (M)"}},
       "",
       {peptide, {{2, oxidation}}},
       "target",
       {"Oxidation (M) @ M2"},
       "'Oxi (M)' = \"Oxidation (M)\"\n"},
      {"error-tolerant substitution",
       {{"ERRORTOLERANT", "1"}},
       "",
       {peptide, {{6, shippedResidue('W') - shippedResidue('L')}}},
       "et",
       {"Xle-&gt;Trp (L) @ L6"}},
      {"error-tolerant modification",
       {{"ERRORTOLERANT", "1"}},
       "",
       {peptide, {{4, shippedDelta("Phospho")}}},
       "et",
       {"Phospho (ST) @ T4"}},
      {"spectra's own modifications, each different, in chunks of one query",
       {},
       "IT_MODS=Oxidation (M)\n",
       {peptide, {{2, oxidation}}},
       "target",
       {"Oxidation (M) @ M2"},
       "",
       {{"deamidated",
         "IT_MODS=Deamidated (NQ)\n",
         {"SALLEDGMWNK", {{10, shippedDelta("Deamidated")}}},
         {"Deamidated (NQ) @ N10"}},
        {"phosphorylated",
         "IT_MODS=Phospho (ST)\n",
         {"MLALQSGR", {{6, shippedDelta("Phospho")}}},
         {"Phospho (ST) @ S6"}}},
       "1"},
      {"spectra's own modifications beside the form's, in chunks of one query",
       {{"IT_MODS", "Deamidated (NQ)"}},
       "IT_MODS=Oxidation (M)\n",
       {peptide, {{2, oxidation}}},
       "target",
       {"Oxidation (M) @ M2"},
       "",
       {{"phosphorylated",
         "IT_MODS=Phospho (ST)\n",
         {"MLALQSGR", {{6, shippedDelta("Phospho")}}},
         {"Phospho (ST) @ S6"}},
        {"deamidated",
         "",
         {"SALLEDGMWNK", {{10, shippedDelta("Deamidated")}}},
         {"Deamidated (NQ) @ N10"}}},
       "1"},
      {"the spectrum's own beside the quantitation method's variable tag",
       {{"QUANTITATION", "Isobaric-4"}},
       "IT_MODS=Oxidation (M)\n",
       {peptide,
        {{0, shippedDelta("iTRAQ4plex")}, {2, oxidation}, {10, shippedDelta("iTRAQ4plex")}}},
       "target",
       {"Oxidation (M) @ M2", "iTRAQ4plex (N-term) @ N-term", "iTRAQ4plex (K) @ K10"}},
      {"the spectrum's own beside labels kept apart",
       {{"QUANTITATION", "Heavy-KR"}},
       "IT_MODS=Oxidation (M)\n",
       {peptide, {{2, oxidation}, {10, shippedDelta("Label:13C(6)15N(2)")}}},
       "target",
       {"Oxidation (M) @ M2", "Label:13C(6)15N(2) (K) @ K10"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fields form = searchForm();
    for (const auto& [name, value] : c.fields) form = with(form, name, value);
    std::vector<Beside> viewed = c.beside;
    viewed.push_back({"scored", c.ownLines, c.scored, c.shown});
    std::string spectra;
    std::vector<std::vector<double>> ionsOf;
    for (const Beside& spectrum : viewed) {
      // A linked pair's spectrum is the scored peptide's and its
      // partner's, three times charged.
      const bool pair = c.partner && &spectrum == &viewed.back();
      std::vector<double> ions =
          pair ? c.partner->ions(spectrum.scored) : spectrum.scored.bAndYIons();
      const double mr = pair ? c.partner->mr(spectrum.scored) : spectrum.scored.mr();
      const int charge = pair ? 3 : 2;
      // The engine sets aside the peaks near the precursor's m/z.
      const double precursor = mr / charge + kProtonMass;
      std::erase_if(ions, [&](double ion) { return std::abs(ion - precursor) < 3.0; });
      spectra += mgfBlock(spectrum.title, mr, charge, ions, spectrum.ownLines);
      ionsOf.push_back(ions);
    }
    for (const char* other : {"MLALQSGR", "ALDFFVLER", "SALLEDGMWNK", "FLLEFQAALPR"}) {
      spectra += computedSpectrum(other, other, {});
    }
    writeFile(tree.config() / "mod_aliases", c.aliases);
    tree.setOptions({std::string("SplitNumberOfQueries ") + c.queriesPerChunk});
    const ChildOutcome outcome = search(multipart(form, spectra));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    // The file defines every modification the search used, whatever the
    // request called it: each name of the masses section and of the
    // spectra's own lists has its entry in the unimod section.
    const std::string file = readFile(results());
    const std::string unimod = resultsSection(file, "unimod");
    std::vector<std::string> used;
    const std::regex named("\n(?:delta|FixedMod)[0-9]+=[-0-9.]+,([^\n]+) \\([^\n]*\\)");
    const std::string masses = "\n" + resultsSection(file, "masses");
    for (std::sregex_iterator it(masses.begin(), masses.end(), named), end; it != end; ++it) {
      used.push_back((*it)[1].str());
    }
    for (const Beside& spectrum : viewed) {
      const std::string own = spectrum.ownLines;
      if (own.starts_with("IT_MODS=")) used.push_back(own.substr(8, own.find(" (") - 8));
    }
    for (const std::string& title : used) {
      const bool inXlFile = title.starts_with("Xlink:");
      EXPECT_NE(
          (inXlFile ? resultsSection(file, "unimod_xl") : unimod).find("title=\"" + title + "\""),
          std::string::npos)
          << title;
    }
    const std::string name = "view" + std::to_string(++number) + ".dat";
    std::filesystem::rename(results(), tree.data() / name);

    std::map<std::string, int> queries;
    {
      tessolin::kx_korvexresfile reader((tree.data() / name).c_str(), 0, nullptr);
      ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
      for (int q = 1; q <= reader.getNumQueries(); ++q) {
        queries.emplace(reader.getQueryString(q, "title"), q);
      }
    }
    for (std::size_t s = 0; s < viewed.size(); ++s) {
      const Beside& spectrum = viewed[s];
      SCOPED_TRACE(spectrum.title);
      ASSERT_EQ(queries.count(spectrum.title), 1u);
      const ChildOutcome page =
          report("file=../data/" + name + "&query=" + std::to_string(queries[spectrum.title]) +
                 "&rank=1&set=" + c.set);
      ASSERT_EQ(page.exitCode, 0) << page.output;
      const std::string title =
          c.partner && s + 1 == viewed.size()
              ? "Linked pair: " + spectrum.scored.sequence + " + " + c.partner->peptide.sequence
              : "Peptide view: " + spectrum.scored.sequence;
      EXPECT_NE(page.output.find(title), std::string::npos) << page.output;
      for (const std::string& shown : spectrum.shown) {
        EXPECT_NE(page.output.find(shown), std::string::npos) << shown << "\n" << page.output;
      }
      const std::vector<double> matched = matchedCells(page.output);
      for (const double ion : ionsOf[s]) {
        EXPECT_TRUE(std::any_of(matched.begin(), matched.end(),
                                [&](double cell) { return std::abs(cell - ion) < 0.005; }))
            << "ion " << ion << " not drawn as matched\n"
            << page.output;
      }
    }
    if (std::string(c.set) == "et") {
      // An error-tolerant match that is its query's best is the query's
      // line of korvex-summary's table.
      const ProgramRun table = runProgram(std::getenv("KORVEX_SUMMARY_PROGRAM"),
                                          {"--table", (tree.data() / name).string()});
      EXPECT_EQ(table.exitCode, 0) << table.output;
      std::smatch line;
      ASSERT_TRUE(
          std::regex_search(table.output, line, std::regex("(?:^|\n)scored\t([^\t]+)\t([A-Z]+)\t")))
          << table.output;
      EXPECT_EQ(line[2].str(), c.scored.sequence) << table.output;
      EXPECT_LT(std::stod(line[1].str()), 0.05) << table.output;
    }
    // The search view names what a quantitation method fixes and varies:
    // a label method's labels, an isobaric method's tags.
    // So does it a modification the form fixed that the search varied.
    const std::map<std::string, std::pair<std::string, std::string>> methodModifications = {
        {"Heavy-KR", {"Label:13C(6)15N(2) (K), Label:13C(6)15N(4) (R)", ""}},
        {"Isobaric-4", {"iTRAQ4plex (K), iTRAQ4plex (N-term)", "iTRAQ4plex (Y)"}},
        {"Oxidation (M)", {"", "Oxidation (M)"}}};
    const auto method = methodModifications.find(
        c.fields.empty() || c.fields[0].first == "IT_MODS" ? "" : c.fields[0].second);
    if (c.fields.size() == 1 && method != methodModifications.end()) {
      const ChildOutcome search = report("file=../data/" + name);
      for (const std::string& shown :
           {"Fixed modifications</th><td>" + method->second.first + "</td>",
            "Variable modifications</th><td>" + method->second.second + "</td>"}) {
        EXPECT_NE(search.output.find(shown), std::string::npos) << shown << "\n" << search.output;
      }
    }
  }
}

// A decoy search of clean spectra of known peptides, whose decoys all score
// under 13 and so take no part in the cut: the header's threshold, the
// report and korvex-summary give one answer about where the matches are
// cut, with a target rate and without one; the summary counts the
// matches (exit 0) and says why the decoys decide nothing. Both count an
// error-tolerant match that is its query's best.
TEST_F(PeptideViewSearch, HeaderReportAndSummaryGiveOneCutWhateverTheDecoysScored) {
  const char* summaryProgram = std::getenv("KORVEX_SUMMARY_PROGRAM");
  ASSERT_NE(summaryProgram, nullptr) << "KORVEX_SUMMARY_PROGRAM is not set";
  std::string plain;
  for (const char* peptide : {"MLALQSGR", "ALDFFVLER", "SALLEDGMWNK", "FLLEFQAALPR"}) {
    plain += computedSpectrum(peptide, peptide, {});
  }
  // EMFTGLAASK with its leucine read as tryptophan, which only the
  // error-tolerant pass finds: its match is its query's best, and counts.
  const ScoredPeptide substituted{"EMFTGLAASK", {{6, shippedResidue('W') - shippedResidue('L')}}};
  const std::string withSubstitution =
      plain + mgfBlock("substituted", substituted.mr(), 2, substituted.bAndYIons());
  const Fields decoy = with(searchForm(), "DECOY", "1");
  const struct {
    Fields form;
    const std::string& spectra;
    int matches;
  } cases[] = {
      {decoy, plain, 4},
      {with(decoy, "TARGET_FDR_PERCENT", "1"), plain, 4},
      {with(decoy, "ERRORTOLERANT", "1"), withSubstitution, 5},
  };
  for (const auto& c : cases) {
    const Fields& form = c.form;
    SCOPED_TRACE(form.back().first + "=" + form.back().second);
    const ChildOutcome outcome = search(multipart(form, c.spectra));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string file = readFile(results());
    const std::string threshold =
        sectionValue("\n" + resultsSection(file, "header"), "first_pass_threshold");
    std::filesystem::rename(results(), tree.data() / "cut.dat");
    const ChildOutcome page = report("file=../data/cut.dat");
    ASSERT_EQ(page.exitCode, 0) << page.output;
    const std::size_t significance = page.output.find("<h2>Significance</h2>");
    ASSERT_NE(significance, std::string::npos) << page.output;
    const std::string cut = page.output.substr(significance, 600);
    EXPECT_EQ(threshold, "0.05");
    const std::string count = std::to_string(c.matches);
    for (const std::string& said :
         {std::string("no decoy matches take part in the cut"),
          "matches count at expectation &le; 0.050: " + count + " target and 0 decoy"}) {
      EXPECT_NE(cut.find(said), std::string::npos) << said << "\n" << cut;
    }
    const ProgramRun summary = runProgram(summaryProgram, {(tree.data() / "cut.dat").string()});
    EXPECT_EQ(summary.exitCode, 0) << summary.output;
    for (const std::string& said :
         {std::string("no decoy match takes part"),
          std::string("matches count at expectation <= 0.05"),
          "Peptide matches:           " + count + " at expectation <= 0.05 (0 decoys"}) {
      EXPECT_NE(summary.output.find(said), std::string::npos) << said << "\n" << summary.output;
    }
  }
}

// DTHKSEIAHR linked at its N-terminus by DSS to the lysine of ALKAWSVAR:
// each peptide's b and y ions, those holding the link site carrying the
// linker and the other peptide.
std::string linkedPairSpectrum(const std::string& title) {
  const double linker = 138.06808;
  std::vector<double> ions = linkedIons("DTHKSEIAHR", {-1}, linker + peptideMass("ALKAWSVAR"));
  const std::vector<double> partner =
      linkedIons("ALKAWSVAR", {2}, linker + peptideMass("DTHKSEIAHR"));
  ions.insert(ions.end(), partner.begin(), partner.end());
  std::sort(ions.begin(), ions.end());
  return mgfBlock(title, peptideMass("DTHKSEIAHR") + peptideMass("ALKAWSVAR") + linker, 3, ions);
}

// The report's protein hits count each query's best match of every kind:
// a protein that only an error-tolerant match gives (a second protein
// whose other peptide is shared with the first, so that the standard pass
// folds it into the first's) is a hit of its own, its row that match; a
// crosslink search whose only match is a linked pair lists the pair's
// protein with the pair. korvex-summary counts the same.
TEST_F(PeptideViewSearch, ReportProteinHitsCountEveryKindOfBestMatch) {
  ASSERT_TRUE(tree.addDatabase("shared", testDataPath("nph_korvex/scoring/shared_peptide.fasta")));
  std::string plain;
  for (const char* peptide : {"MLALQSGR", "ALDFFVLER", "SALLEDGMWNK", "FLLEFQAALPR"}) {
    plain += computedSpectrum(peptide, peptide, {});
  }
  // EMFTGLAASK, only SHARED_B's, with its leucine read as tryptophan:
  // only the error-tolerant pass finds it.
  const ScoredPeptide substituted{"EMFTGLAASK", {{6, shippedResidue('W') - shippedResidue('L')}}};
  const struct {
    const char* what;
    Fields form;
    std::string spectra;
    const char* protein;
    const char* row;  // the link of the protein's row
    int matches;      // korvex-summary's count
  } cases[] = {
      {"error-tolerant",
       with(with(with(searchForm(), "DB", "shared"), "ERRORTOLERANT", "1"), "DECOY", "1"),
       plain + mgfBlock("substituted", substituted.mr(), 2, substituted.bAndYIons()), "SHARED_B",
       "set=et\">EMFTGLAASK</a>", 5},
      {"crosslinked pair",
       with(with(with(searchForm(), "DB", "bsa"), "CROSSLINKING", "DSS"), "PFA", "2"),
       linkedPairSpectrum("crosslinked"), "ALBU_BOVIN",
       "set=crosslink\">DTHKSEIAHR + ALKAWSVAR</a>", 1},
  };
  const char* summaryProgram = std::getenv("KORVEX_SUMMARY_PROGRAM");
  ASSERT_NE(summaryProgram, nullptr) << "KORVEX_SUMMARY_PROGRAM is not set";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildOutcome outcome = search(multipart(c.form, c.spectra));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string name = std::string("every_kind_") + (c.what[0] == 'e' ? "et" : "xl") + ".dat";
    std::filesystem::rename(results(), tree.data() / name);
    const ChildOutcome page = report("file=../data/" + name);
    ASSERT_EQ(page.exitCode, 0) << page.output;
    const std::size_t hits = page.output.find("<h2 id=\"proteins\">");
    ASSERT_NE(hits, std::string::npos) << page.output;
    const std::size_t hit = page.output.find(". " + std::string(c.protein) + "</h3>", hits);
    ASSERT_NE(hit, std::string::npos) << page.output.substr(hits, 4000);
    const std::size_t next = page.output.find("<h3", hit + 1);
    EXPECT_NE(page.output.substr(hit, next - hit).find(c.row), std::string::npos)
        << page.output.substr(hit, next - hit);
    const ProgramRun summary = runProgram(summaryProgram, {(tree.data() / name).string()});
    EXPECT_EQ(summary.exitCode, 0) << summary.output;
    EXPECT_NE(summary.output.find("Peptide matches:           " + std::to_string(c.matches)),
              std::string::npos)
        << summary.output;
    EXPECT_NE(summary.output.find("  " + std::string(c.protein) + "  "), std::string::npos)
        << summary.output;
  }
}

// korvex-summary on every kind of results file a search writes: the exit
// code the README gives it and the first line it prints (standard error's
// where it refuses, with nothing on standard output).
TEST_F(PeptideViewSearch, SummaryExitCodeAndFirstLineOfEveryKindOfResultsFile) {
  const char* summaryProgram = std::getenv("KORVEX_SUMMARY_PROGRAM");
  ASSERT_NE(summaryProgram, nullptr) << "KORVEX_SUMMARY_PROGRAM is not set";
  std::string plain;
  for (const char* peptide : {"MLALQSGR", "ALDFFVLER", "SALLEDGMWNK", "FLLEFQAALPR"}) {
    plain += computedSpectrum(peptide, peptide, {});
  }
  const ScoredPeptide substituted{"EMFTGLAASK", {{6, shippedResidue('W') - shippedResidue('L')}}};
  const Fields decoy = with(searchForm(), "DECOY", "1");
  const Fields sequenceQuery = {{"FORMVER", "1.01"},
                                {"SEARCH", "SQ"},
                                {"DB", "bsa"},
                                {"CLE", "Trypsin"},
                                {"PFA", "1"},
                                {"TOL", "20"},
                                {"TOLU", "ppm"},
                                {"ITOL", "0.5"},
                                {"ITOLU", "Da"},
                                {"MASS", "Monoisotopic"},
                                {"CHARGE", "1+"},
                                {"REPORT", "AUTO"},
                                {"QUE", "1163.6307 seq(n-LVNE)"}};
  const std::string figures = "False discovery rate:      1 % (";
  const std::string fingerprint = "korvex-summary: " + (tree.data() / "fingerprint.dat").string() +
                                  " is a peptide mass fingerprint";
  const struct {
    const char* what;
    std::string body;
    std::vector<std::string> options;
    // The file cut short where this text begins (its last occurrence); ""
    // for the whole file.
    const char* cutAt;
    int exitCode;           // as the README's table gives it
    std::string firstLine;  // its beginning
  } cases[] = {
      {"tandem", multipart(with(decoy, "IT_MODS", "Oxidation (M)"), plain), {}, "", 0, figures},
      {"tandem table", multipart(decoy, plain), {"--table"}, "", 0, "MLALQSGR\t"},
      {"error-tolerant",
       multipart(with(decoy, "ERRORTOLERANT", "1"),
                 plain + mgfBlock("substituted", substituted.mr(), 2, substituted.bAndYIons())),
       {},
       "",
       0,
       figures},
      {"crosslink",
       multipart(with(with(with(searchForm(), "DB", "bsa"), "CROSSLINKING", "DSS"), "PFA", "2"),
                 linkedPairSpectrum("crosslinked")),
       {},
       "",
       0,
       figures},
      {"fingerprint",
       multipart(with(fingerprintForm(), "DECOY", "1"), massList("e2e/pmf_bsa_albumin.txt")),
       {},
       "",
       5,
       fingerprint},
      {"fingerprint table",
       multipart(fingerprintForm(), massList("e2e/pmf_bsa_albumin.txt")),
       {"--table"},
       "",
       5,
       fingerprint},
      {"sequence query", multipartWithoutFile(sequenceQuery), {}, "", 0, figures},
      {"no decoys", multipart(searchForm(), plain), {}, "", 0, figures},
      {"cut in its last query",
       multipart(decoy, plain),
       {},
       "title=",
       3,
       "Incomplete results file: "},
      {"cut before its header",
       multipart(decoy, plain),
       {},
       "name=\"header\"",
       2,
       "korvex-summary: cannot read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildOutcome outcome = search(c.body);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::filesystem::path file =
        tree.data() /
        (std::string(c.what).starts_with("fingerprint") ? "fingerprint.dat" : "kind.dat");
    std::filesystem::rename(results(), file);
    if (*c.cutAt != '\0') {
      const std::string text = readFile(file);
      const std::size_t at = text.rfind(c.cutAt);
      ASSERT_NE(at, std::string::npos) << c.cutAt;
      writeFile(file, text.substr(0, at));
    }
    std::vector<std::string> arguments = c.options;
    arguments.push_back(file.string());
    const ProgramRun run = runProgram(summaryProgram, arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // Standard error after standard output, so that a refusal's line is
    // first where standard output is empty.
    std::vector<std::string> both = {"-c", "\"$0\" \"$@\" 2>&1", summaryProgram};
    both.insert(both.end(), arguments.begin(), arguments.end());
    const ProgramRun merged = runProgram("/bin/sh", both);
    EXPECT_EQ(merged.exitCode, c.exitCode) << merged.output;
    EXPECT_TRUE(merged.output.starts_with(c.firstLine)) << merged.output;
    if (c.exitCode == 5) {
      EXPECT_EQ(run.output, "");
    }
  }
}

}  // namespace
}  // namespace korvex::test
