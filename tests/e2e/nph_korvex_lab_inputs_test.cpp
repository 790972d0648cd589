// What a lab's own inputs make of a search, each through the real
// nph-korvex: a variant codon in a nucleic-acid database, sequence tags
// reaching either terminus, element masses of its Unimod file, its
// taxonomy choices and its quantitation file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "e2e/command_line_search.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// A manual error-tolerant search of a nucleic-acid database in which the
// first V of LAVFAVR is coded GCT (A): the E. coli spectra of LAVFAVR find
// it only as a one-nucleotide variant, and every such match names the
// database's codons and the variant's, GCT against GTT.
TEST_F(EcoliSearch, NucleotideVariantNamesBothCodonStrings) {
  tree.installShippedUnimod();
  ASSERT_TRUE(tree.addDatabase("dld", testDataPath("e2e/dld_codon_changed.fasta"), "NA"));
  Fields request = with(with(form(), "DB", "dld"), "ERRORTOLERANT", "1");
  request = with(with(request, "ACCESSION", "\"DLD_DNA\""), "IT_MODS", "Oxidation (M)");
  request = with(with(request, "DECOY", "1"), "TARGET_FDR_PERCENT", "1");
  const ChildOutcome outcome = search(multipart(request, peaks));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string section = "\n" + resultsSection(readFile(results()), "peptides");
  int variants = 0;
  int lavfavr = 0;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t key = line.find("_na_diff=");
    if (key == std::string::npos) continue;
    ++variants;
    const std::string value = line.substr(key + 9);
    const std::size_t comma = value.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    const std::string database = value.substr(0, comma);
    const std::string variant = value.substr(comma + 1);
    EXPECT_FALSE(database.empty()) << line;
    EXPECT_EQ(database.size(), variant.size()) << line;
    EXPECT_EQ(database.find_first_not_of("ACGTN"), std::string::npos) << line;
    EXPECT_EQ(variant.find_first_not_of("ACGTN"), std::string::npos) << line;
    const std::string query = line.substr(0, line.find("_na_diff="));
    if (sectionValue(section, query).find(",LAVFAVR,") == std::string::npos) continue;
    EXPECT_EQ(database, "CTGGCTGCTTTTGCTGTTCGT") << line;
    EXPECT_EQ(variant, "CTGGCTGTTTTTGCTGTTCGT") << line;
    ++lavfavr;
  }
  EXPECT_GT(variants, 0) << section;
  EXPECT_GT(lavfavr, 0) << section;
}

// Sequence queries of IIVDTYGGMAR ([M+H]+ 1195.614) whose tag starts at
// mass 0: the b3 ion from the N-terminus, the y3 ion from the C-terminus,
// the whole peptide, beside a tag between two b ions. Each finds the
// peptide by its tag. A tag of 300 residues is the user's error, named in
// the message, and the search ends as for any other bad input.
TEST_F(EcoliSearch, SequenceTagsFromEitherTerminusFindTheirPeptide) {
  const auto request = [](const std::string& query) {
    return Fields{{"FORMVER", "1.01"},
                  {"SEARCH", "SQ"},
                  {"DB", "ecoli"},
                  {"CLE", "Trypsin"},
                  {"PFA", "1"},
                  {"TOL", "20"},
                  {"TOLU", "ppm"},
                  {"ITOL", "0.5"},
                  {"ITOLU", "Da"},
                  {"MASS", "Monoisotopic"},
                  {"CHARGE", "1+"},
                  {"MODS", "Carbamidomethyl (C)"},
                  {"IT_MODS", "Oxidation (M)"},
                  {"REPORT", "AUTO"},
                  {"QUE", query}};
  };
  tree.installShippedUnimod();
  for (const char* tag : {"tag(0,IIV,326.2438)", "tag(0,RAM,377.1966)",
                          "tag(0,IIVDTYGGMAR,1195.614)", "tag(326.2438,DTY,705.3818)"}) {
    SCOPED_TRACE(tag);
    const ChildOutcome outcome =
        search(multipartWithoutFile(request(std::string("1195.614 ") + tag)));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string file = readFile(results());
    EXPECT_EQ(file.find("Invalid sequence tag"), std::string::npos) << file;
    const std::string peptides = "\n" + resultsSection(file, "peptides");
    EXPECT_NE(sectionValue(peptides, "q1_p1").find(",IIVDTYGGMAR,"), std::string::npos) << peptides;
    EXPECT_TRUE(sectionValue(peptides, "q1_p1_tag").starts_with("1:")) << peptides;
  }

  const std::string residues(300, 'G');
  const std::string longTag = "tag(0," + residues + ",1195.614)";
  const ChildOutcome outcome = search(multipartWithoutFile(request("1195.614 " + longTag)));
  EXPECT_EQ(outcome.exitCode, exitFor(407)) << outcome.output;
  EXPECT_EQ(outcome.output.find(messageTag(3)), std::string::npos) << outcome.output;
  const std::size_t refused = outcome.output.find(messageTag(407));
  ASSERT_NE(refused, std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.rfind(residues + ",1195.614)", refused), std::string::npos)
      << outcome.output;
}

// A Unimod file whose oxygen is written in exponent form, its monoisotopic
// mass 0.1599491463e2 and its average 1.59994e1: the search finds the
// planted peptides with those masses, and the results file's unimod
// section states the masses it used, 15.99491463 and 15.9994.
TEST_F(CommandLineSearch, UnimodSectionStatesTheElementMassesTheSearchUsed) {
  tree.installShippedUnimod();
  std::string unimod = readFile(tree.config() / "unimod.xml");
  const std::string oxygen =
      "<umod:elem title=\"O\" full_name=\"Oxygen\" avge_mass=\"15.9994\" "
      "mono_mass=\"15.99491463\"/>";
  const std::size_t at = unimod.find(oxygen);
  ASSERT_NE(at, std::string::npos);
  unimod.replace(at, oxygen.size(),
                 "<umod:elem title=\"O\" full_name=\"Oxygen\" avge_mass=\"1.59994e1\" "
                 "mono_mass=\"0.1599491463e2\"/>");
  writeFile(tree.config() / "unimod.xml", unimod);
  const ChildOutcome outcome = search(multipart(with(searchForm(), "IT_MODS", "Oxidation (M)"),
                                                readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string file = readFile(results());
  EXPECT_FALSE(topPeptides(results()).empty()) << resultsSection(file, "peptides");
  const std::string section = resultsSection(file, "unimod");
  const std::size_t end = section.find(" title=\"O\"/>");
  ASSERT_NE(end, std::string::npos) << section.substr(0, 3000);
  const std::size_t element = section.rfind("<umod:elem ", end);
  ASSERT_NE(element, std::string::npos) << section.substr(0, 3000);
  const std::string written = section.substr(element, end - element);
  EXPECT_NE(written.find("mono_mass=\"15.99491463\""), std::string::npos) << written;
  EXPECT_NE(written.find("avge_mass=\"15.9994\""), std::string::npos) << written;
}

// An installation whose korvex.dat is gone: the search says which file it
// looked for, the default place beside the engine.
TEST(NphKorvexConfiguration, AMissingConfigurationFileIsNamed) {
  EngineTree tree;
  std::filesystem::remove(tree.config() / "korvex.dat");
  const ChildOutcome outcome = tree.run({"1", "-commandline"});
  EXPECT_NE(outcome.exitCode, 0) << outcome.output;
  const std::string expected = "Cannot find Korvex configuration file '" +
                               (tree.config() / "korvex.dat").lexically_normal().string() + "'";
  EXPECT_NE(outcome.output.find(expected), std::string::npos) << outcome.output;
}

// A quantitation file with one bad number: a search naming any of its
// methods stops with the file, the line and the reason, and the schema the
// file is read against (its own version's).
TEST_F(CommandLineSearch, ABadNumberInTheQuantitationFileIsNamedWithItsLine) {
  tree.installShippedUnimod();
  std::string methods = readFile(tree.config() / "quantitation.xml");
  const std::size_t at = methods.find("min_num_peptides=\"1\"");
  ASSERT_NE(at, std::string::npos);
  const auto line = 1 + std::count(methods.begin(), methods.begin() + static_cast<long>(at), '\n');
  methods.replace(at, std::string("min_num_peptides=\"1\"").size(), "min_num_peptides=\"1x\"");
  writeFile(tree.config() / "quantitation.xml", methods);
  for (const char* method : {"Heavy-KR", "Label-free average"}) {
    SCOPED_TRACE(method);
    const ChildOutcome outcome = search(multipart(with(searchForm(), "QUANTITATION", method),
                                                  readFile(testDataPath("e2e/planted.mgf"))));
    EXPECT_EQ(outcome.exitCode, exitFor(472)) << outcome.output;
    const std::size_t message = outcome.output.find("Error while loading quantitation file");
    ASSERT_NE(message, std::string::npos) << outcome.output;
    const std::string text =
        outcome.output.substr(message, outcome.output.find("[M00472]", message) - message);
    EXPECT_NE(text.find("quantitation.xml"), std::string::npos) << text;
    EXPECT_NE(text.find("line " + std::to_string(line)), std::string::npos) << text;
    EXPECT_NE(text.find("1x"), std::string::npos) << text;
    EXPECT_NE(text.find("quantitation_2.xsd"), std::string::npos) << text;
    EXPECT_EQ(text.find("quantitation_1"), std::string::npos) << text;
  }
}

// Taxonomy choices as a lab writes them, on the ten proteins (nine of
// cattle, one of a fish). An Include line of any length is read whole: with
// the mammals' id after 200 characters of other ids "Mammals" still selects
// the nine. A node line with an id far beyond any taxonomy's is refused,
// naming it, and the rest of the file still places every taxon. A taxonomy
// that cannot be read is never a search of nothing: the search stops,
// naming the file (and the line, for a line it cannot read) and what is
// wrong. A node file that changes makes the index of the choices be built
// again.
TEST_F(TaxonomySearch, TaxonomyChoicesAreReadWholeOrRefusedNamingTheFile) {
  enableTaxonomy();
  writeNodes();
  const std::filesystem::path choices = tree.config() / "taxonomy";
  const std::filesystem::path nodes = tree.root() / "taxonomy/nodes.dmp";
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  const auto run = [&](const char* choice) {
    return search(multipart(with(with(searchForm(), "DB", "taxa"), "TAXONOMY", choice), planted));
  };

  std::string others;
  while (others.size() < 200) others += "7898000, ";
  const std::string longLine = "Include: " + others + "40674";
  writeFile(choices, "Title:Mammals\n" + longLine + "\n*\nTitle:Fish\nInclude: 7898\n*\n");
  const std::string shipped = readFile(nodes);
  writeFile(nodes, shipped + "268435455\t|\t1\t|\tspecies\t|\t\t|\t0\t|\t0\t|\t1\t|\t0\t|\t1\t|\n");
  {
    const ChildOutcome outcome = run("Mammals");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string header = "\n" + resultsSection(readFile(results()), "header");
    EXPECT_EQ(sectionValue(header, "sequences_after_tax"), "9") << header;
    const std::string log = readFile(tree.root() / "logs/errorlog.txt");
    EXPECT_NE(log.find("268435455"), std::string::npos) << log;
  }
  writeFile(nodes, shipped);

  struct Unreadable {
    const char* what;
    std::filesystem::path path;
    std::function<void()> make;
    std::string shown;  // in the refusal, after the file's name
  };
  const auto fifo = [](const std::filesystem::path& path) {
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  };
  const Unreadable cases[] = {
      {"node file missing", nodes, [&] { std::filesystem::remove(nodes); }, ": it is missing"},
      {"node file empty", nodes, [&] { writeFile(nodes, ""); }, ": it is empty"},
      {"node file a FIFO", nodes, [&] { fifo(nodes); }, ": it is a FIFO"},
      {"node file a directory", nodes,
       [&] {
         std::filesystem::remove(nodes);
         std::filesystem::create_directory(nodes);
       },
       ": it is a directory"},
      {"choices a FIFO", choices, [&] { fifo(choices); }, ": it is a FIFO"},
      {"node line without a parent", nodes,
       [&] { writeFile(nodes, shipped + "9606\t|\tHomo sapiens\t|\n"); },
       "]: line 6, the parent of the taxonomy id is not a number"},
      {"node file of comments only", nodes, [&] { writeFile(nodes, "# taxa to come\n"); },
       "] holds no taxonomy node line"},
  };
  const std::string choiceText = readFile(choices);
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const ChildOutcome outcome = run("Mammals");
    EXPECT_EQ(outcome.exitCode, exitFor(403)) << outcome.output;
    EXPECT_NE(outcome.output.find(messageTag(403)), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find(c.path.filename().string() + c.shown), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("is not available"), std::string::npos) << outcome.output;
    std::filesystem::remove_all(c.path);
    if (c.path == nodes)
      writeFile(nodes, shipped);
    else
      writeFile(choices, choiceText);
  }

  // The index of the choices answers for the node file it was built from:
  // with the cattle moved under the fish (a line of the same size) "Fish"
  // selects all ten at once.
  const auto selected = [&](const char* choice) {
    const ChildOutcome outcome = run(choice);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return sectionValue("\n" + resultsSection(readFile(results()), "header"),
                        "sequences_after_tax");
  };
  EXPECT_EQ(selected("Fish"), "1");
  std::string moved = shipped;
  const std::string cattle = "9913\t|\t40674\t|";
  ASSERT_NE(moved.find(cattle), std::string::npos);
  moved.replace(moved.find(cattle), cattle.size(), "9913\t|\t07898\t|");
  writeFile(nodes, moved);
  EXPECT_EQ(selected("Fish"), "10");
}

}  // namespace
}  // namespace korvex::test
