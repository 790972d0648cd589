// Search options that change how a search scores or what it searches, each
// shown through the real nph-korvex on small data: modification neutral
// losses, per-spectrum modifications, sequence queries, nucleic-acid
// databases, taxonomy, mixtures, accession width and restriction, pause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/job_entries.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "support/awaiting.h"
#include "support/control_file_writer.h"
#include "support/test_data.h"
#include "tessolin/forked_child.h"

namespace korvex::test {
namespace {

// Searches against the BSA subset of the shared set's database.
class BsaSearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    addDatabaseFrom("bsa", testDataPath("e2e/bsa_subset.fasta.gz"));
    tree.installShippedUnimod();
  }
  Fields form() const { return with(searchForm(), "DB", "bsa"); }
  std::string peptides() const { return resultsSection(readFile(results()), "peptides"); }
};

// MPCTEDYLSLILNR with its methionine oxidised, twice: the library's
// consensus spectrum, whose b ions are mostly whole, and a computed one whose
// b ions all lost methanesulfenic acid (64 Da). Each match is scored with and
// without the loss and keeps the better: the results say which loss the
// methionine took (1: none, 2: the 64 Da loss).
TEST_F(BsaSearch, OxidisedMethionineIsScoredWithAndWithoutItsNeutralLoss) {
  const std::string spectra = readFile(testDataPath("e2e/bsa_oxidised_mpc.mgf")) +
                              readFile(testDataPath("e2e/bsa_oxidised_mpc_computed.mgf"));
  const ChildOutcome outcome =
      search(multipart(with(form(), "IT_MODS", "Oxidation (M)"), spectra));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string section = "\n" + peptides();
  for (const char* query : {"q1", "q2"}) {
    const std::string match = sectionValue(section, std::string(query) + "_p1");
    EXPECT_NE(match.find(",MPCTEDYLSLILNR,"), std::string::npos) << match;
    EXPECT_NE(match.find(",0100000000000000,"), std::string::npos) << match;
  }
  // Queries are numbered by mass: the computed spectrum's is the lighter.
  EXPECT_EQ(sectionValue(section, "q1_p1_primary_nl"), "0200000000000000") << section;
  EXPECT_EQ(sectionValue(section, "q2_p1_primary_nl"), "0100000000000000") << section;
}

// Field n (0-based) of a peptide line's value.
std::string peptideField(const std::string& value, int n) {
  std::istringstream fields(value);
  std::string field;
  for (int i = 0; i <= n && std::getline(fields, field, ','); ++i) {
  }
  return field;
}

// Peptide neutral losses. With a Unimod file whose Oxidation (M) requires
// the loss of methanesulfenic acid (64 Da) from the precursor, the library
// spectrum of M(O)PCTEDYLSLILNR, whose base peak (810.7) is that loss, is
// matched with that peak left out of the ion score (a score of its own, not
// the one under the shipped Unimod file); without that peak the oxidised
// peptide cannot be matched at all.
TEST_F(BsaSearch, RequiredPeptideNeutralLossUsesItsPeaks) {
  const std::string spectrum = readFile(testDataPath("e2e/bsa_oxidised_mpc.mgf"));
  std::string withoutLoss = spectrum;
  withoutLoss.erase(withoutLoss.find("810.7 10000\n"), std::string("810.7 10000\n").size());
  const Fields request = with(form(), "IT_MODS", "Oxidation (M)");
  const auto topMatch = [&](const std::string& peaks) {
    const ChildOutcome outcome = search(multipart(request, peaks));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return sectionValue("\n" + peptides(), "q1_p1");
  };
  const std::string shipped = topMatch(spectrum);
  ASSERT_EQ(peptideField(shipped, 4), "MPCTEDYLSLILNR") << shipped;
  ASSERT_EQ(peptideField(shipped, 6), "0100000000000000") << shipped;

  std::string unimod = readFile(tree.config() / "unimod.xml");
  const std::size_t oxidation = unimod.find("<umod:mod title=\"Oxidation\"");
  const std::size_t methionine = unimod.find("site=\"M\"", oxidation);
  const std::size_t lossEnd = unimod.find("</umod:NeutralLoss>", methionine);
  ASSERT_NE(lossEnd, std::string::npos);
  unimod.insert(lossEnd + std::string("</umod:NeutralLoss>").size(),
                "<umod:PepNeutralLoss mono_mass=\"63.998285\" avge_mass=\"64.1069\" "
                "required=\"true\" composition=\"H(4) C O S\"><umod:element symbol=\"H\" "
                "number=\"4\"/><umod:element symbol=\"C\" number=\"1\"/><umod:element "
                "symbol=\"O\" number=\"1\"/><umod:element symbol=\"S\" number=\"1\"/>"
                "</umod:PepNeutralLoss>");
  writeFile(tree.config() / "unimod.xml", unimod);

  const std::string required = topMatch(spectrum);
  EXPECT_EQ(peptideField(required, 4), "MPCTEDYLSLILNR") << required;
  EXPECT_EQ(peptideField(required, 6), "0100000000000000") << required;
  EXPECT_NE(peptideField(required, 7), peptideField(shipped, 7)) << required << "\n" << shipped;

  const std::string missing = topMatch(withoutLoss);
  EXPECT_FALSE(peptideField(missing, 4) == "MPCTEDYLSLILNR" &&
               peptideField(missing, 6) == "0100000000000000")
      << missing;
}

// Sequence queries without fragment ions: the [M+H]+ of LVNELTEFAK, with
// its first four residues as an N-terminal pattern, with its composition,
// and alone. Their peptides have no ions score: the protein score ranks
// them, and the search reports protein hits holding the peptide. With a
// pattern or a composition only LVNELTEFAK fits, and albumin comes first;
// the bare mass fits peptides of other proteins as closely, and albumin is
// among them with LVNELTEFAK.
TEST_F(BsaSearch, SequenceQueryWithoutFragmentsFindsItsPeptide) {
  const Fields request = {{"FORMVER", "1.01"},  {"SEARCH", "SQ"},    {"DB", "bsa"},
                          {"CLE", "Trypsin"},   {"PFA", "1"},        {"TOL", "20"},
                          {"TOLU", "ppm"},      {"ITOL", "0.5"},     {"ITOLU", "Da"},
                          {"MASS", "Monoisotopic"},                  {"CHARGE", "1+"},
                          {"REPORT", "AUTO"}};
  const std::pair<const char*, bool> queries[] = {
      {"1163.6307 seq(n-LVNE)", true}, {"1163.6307 comp(2[E]1[K])", true}, {"1163.6307", false}};
  for (const auto& [query, albuminFirst] : queries) {
    SCOPED_TRACE(query);
    const ChildOutcome outcome = search(multipartWithoutFile(with(request, "QUE", query)));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string summary = "\n" + resultsSection(readFile(results()), "summary");
    const int hits = std::atoi(sectionValue(summary, "num_hits").c_str());
    int albumin = 0;
    for (int hit = 1; hit <= hits && albumin == 0; ++hit) {
      if (sectionValue(summary, "h" + std::to_string(hit)).starts_with("P02769")) albumin = hit;
    }
    ASSERT_NE(albumin, 0) << summary;
    if (albuminFirst) {
      EXPECT_EQ(albumin, 1) << summary;
    }
    EXPECT_NE(sectionValue(summary, "h" + std::to_string(albumin) + "_q1").find(",LVNELTEFAK,"),
              std::string::npos)
        << summary;
  }
}

// A sequence tag: the [M+H]+ of LVNELTEFAK with the b ions b2 and b5 around
// NEL finds the peptide by its tag score, as a peptide match, with where the
// tag matched and the tag itself in the file. The file's repeat line gives
// the tag back, and searching that query again ranks the same peptide
// first with the same tag match.
TEST_F(BsaSearch, SequenceTagFindsItsPeptide) {
  const Fields request = {{"FORMVER", "1.01"},  {"SEARCH", "SQ"},    {"DB", "bsa"},
                          {"CLE", "Trypsin"},   {"PFA", "1"},        {"TOL", "20"},
                          {"TOLU", "ppm"},      {"ITOL", "0.5"},     {"ITOLU", "Da"},
                          {"MASS", "Monoisotopic"},                  {"CHARGE", "1+"},
                          {"REPORT", "AUTO"},   {"QUE", "1163.6307 tag(213.1598,NEL,569.3293)"}};
  const ChildOutcome outcome = search(multipartWithoutFile(request));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_TRUE(topPeptides(results()).contains("LVNELTEFAK")) << readFile(results());
  const std::string peptides = "\n" + resultsSection(readFile(results()), "peptides");
  const std::string tagMatch = sectionValue(peptides, "q1_p1_tag");
  EXPECT_TRUE(tagMatch.starts_with("1:")) << peptides;
  EXPECT_EQ(sectionValue("\n" + resultsSection(readFile(results()), "query1"), "Tag1"),
            "t,213.1598,NEL,569.3293");

  const std::filesystem::path first = tree.data() / "tagged.dat";
  std::filesystem::copy_file(results(), first);
  tessolin::kx_korvexresfile file(first.c_str(), 0, nullptr);
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  EXPECT_NE(file.getRepeatSearchString(1).find(" tag(213.1598,NEL,569.3293)"), std::string::npos)
      << file.getRepeatSearchString(1);

  Fields repeat = request;
  repeat.erase(std::find_if(repeat.begin(), repeat.end(),
                            [](const auto& field) { return field.first == "QUE"; }));
  repeat.emplace_back("INTERMEDIATE", first.string());
  repeat.emplace_back("QUERYLIST", "1");
  const ChildOutcome again = search(multipartWithoutFile(repeat));
  ASSERT_EQ(again.exitCode, 0) << again.output;
  const std::string repeated = "\n" + resultsSection(readFile(results()), "peptides");
  EXPECT_EQ(sectionValue(repeated, "q1_p1"), sectionValue(peptides, "q1_p1")) << repeated;
  EXPECT_EQ(sectionValue(repeated, "q1_p1_tag"), tagMatch) << repeated;
}

// A DNA sequence whose first reading frame codes for protein, one codon per
// residue ('*' a stop).
std::string backTranslated(const std::string& protein) {
  static const std::map<char, const char*> codons = {
      {'A', "GCT"}, {'C', "TGT"}, {'D', "GAT"}, {'E', "GAA"}, {'F', "TTT"}, {'G', "GGT"},
      {'H', "CAT"}, {'I', "ATT"}, {'K', "AAA"}, {'L', "CTG"}, {'M', "ATG"}, {'N', "AAT"},
      {'P', "CCG"}, {'Q', "CAG"}, {'R', "CGT"}, {'S', "TCT"}, {'T', "ACC"}, {'V', "GTT"},
      {'W', "TGG"}, {'Y', "TAT"}, {'*', "TAA"}};
  std::string dna;
  for (const char residue : protein) dna += codons.at(residue);
  return dna;
}

// A nucleic-acid database: D-lactate dehydrogenase of E. coli coded in DNA,
// with a stop codon right after its peptide LAVFAVR, once followed by the
// rest of the protein and once ending the sequence. The E. coli spectra
// find LAVFAVR in the translation either way.
TEST_F(CommandLineSearch, NucleicAcidPeptideBeforeAStopCodonIsMatched) {
  const std::string head =
      "MSSMTTTDNKAFLNELARLVGSSHLLTDPAKTARYRKGFRSGQGDALAVVFPGSLLELWRVLKACVTADKIILMQAANTGLTEGSTPN"
      "GNDYDRDVVIISTLRLDKLHVLGKGEQVLAYPGTTLYSLEKALKPLGREPHSVIGSSCIGASVIGGICNNSGGSLVQRGPAYTEMSL"
      "FARINEDGKLTLVNHLGIDLGETPEQILSKLDDDRIKDDDVRHDGRHAHDYDYVHRVRDIEADTPARYNADPDRLFESSGCAGKLAVF"
      "AVR";
  const std::string tail = "LDTFEAEKNQQVFYIGTNQPEVLTEIRRHILANFENLPVAGEYMHRDIYDIAEKYGKDTFLMIDK";
  const std::string peaks = readGzipFile(testDataDir() / "../../demo/data/Ecoli_MS2_small.mgf.gz");
  const std::pair<const char*, std::string> entries[] = {{"stop then residues", head + "*" + tail},
                                                         {"stop at the end", head + "*"}};
  int database = 0;
  for (const auto& [what, protein] : entries) {
    SCOPED_TRACE(what);
    const std::string name = "dna" + std::to_string(++database);
    const std::filesystem::path fasta = tree.root() / (name + ".fasta");
    writeFile(fasta, ">DLD_DNA coding dld\n" + backTranslated(protein) + "\n");
    ASSERT_TRUE(tree.addDatabase(name, fasta, "NA"));
    const ChildOutcome outcome =
        search(multipart(with(with(searchForm(), "DB", name), "CHARGE", "2+ and 3+"), peaks));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_TRUE(topPeptides(results()).contains("LAVFAVR"))
        << resultsSection(readFile(results()), "peptides");
  }
}

// Taxonomy choices on the ten proteins, all of cattle (9913) but PMF10, a
// fish's (7955). While the database's line switches its taxonomy off, a
// choice is ignored (556) and every entry is searched. Once the line names
// its Taxonomy_1 section, but the section's node file is missing, the
// search is refused naming the node file (403) rather than searching
// nothing. With the node file, "Mammals" selects the nine cattle proteins
// and "Fish" the fish protein.
TEST_F(TaxonomySearch, TaxonomyChoiceSelectsEntriesOnlyWhereTheDatabaseHasTaxonomy) {
  for (const char* choice : {"Mammals", "Fish"}) {
    SCOPED_TRACE(choice);
    const std::string header = searchWith(choice);
    EXPECT_EQ(sectionValue(header, "sequences"), "10") << header;
    EXPECT_EQ(sectionValue(header, "sequences_after_tax"), "10") << header;
    EXPECT_NE(readFile(results()).find("ignored. Searching all entries"), std::string::npos);
  }

  enableTaxonomy();
  {
    const ChildOutcome outcome =
        search(multipart(with(with(searchForm(), "DB", "taxa"), "TAXONOMY", "Mammals"),
                         readFile(testDataPath("e2e/planted.mgf"))));
    EXPECT_EQ(outcome.exitCode, exitFor(403)) << outcome.output;
    EXPECT_NE(outcome.output.find("nodes.dmp: it is missing"), std::string::npos) << outcome.output;
  }

  writeNodes();
  for (const auto& [choice, selected] : {std::pair("Mammals", "9"), {"Fish", "1"}}) {
    SCOPED_TRACE(choice);
    const std::string header = searchWith(choice);
    EXPECT_EQ(sectionValue(header, "sequences"), "10") << header;
    EXPECT_EQ(sectionValue(header, "sequences_after_tax"), selected) << header;
  }
}

// Fingerprints of mixtures. Albumin's masses with the computed [M+H]+ of
// fifteen tryptic peptides of GAPDH (P46406) give the mixture of the two,
// led by albumin, and the summary's hits lead with both. The BSA set's
// mixture list adds one or two masses of each of seven other proteins to
// albumin's: none of them raises the score enough to count (each protein
// added must gain 10 log10(20), about 13), so its mixture section is empty.
TEST_F(BsaSearch, FingerprintOfTwoProteinsGivesTheirMixture) {
  const Fields request = with(fingerprintForm(), "IT_MODS", "Oxidation (M)");
  const std::string gapdh =
      "805.4315\n694.3519\n977.5414\n2277.0379\n2213.1093\n1819.9041\n2618.3759\n760.3835\n"
      "1369.7434\n869.5091\n795.4182\n1556.8101\n829.4414\n1763.8024\n1229.6381\n";
  for (const auto& [what, masses] :
       {std::pair("albumin and GAPDH", massList("e2e/pmf_bsa_albumin.txt") + gapdh),
        {"the BSA set's mixture list", massList("e2e/pmf_bsa_mixture.txt")}}) {
    SCOPED_TRACE(what);
    const ChildOutcome outcome = search(multipart(request, masses));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string file = readFile(results());
    const std::string summary = "\n" + resultsSection(file, "summary");
    EXPECT_TRUE(sectionValue(summary, "h1").starts_with("P02769")) << summary;
    const std::string mixture = "\n" + resultsSection(file, "mixture");
    ASSERT_NE(mixture, "\n") << file;
    const int count = std::atoi(sectionValue(mixture, "num_hits").c_str());
    if (masses.size() != massList("e2e/pmf_bsa_albumin.txt").size() + gapdh.size()) {
      EXPECT_EQ(count, 0) << mixture;
      continue;
    }
    EXPECT_TRUE(sectionValue(summary, "h2").starts_with("P46406")) << summary;
    ASSERT_GE(count, 1) << mixture << summary;
    EXPECT_EQ(sectionValue(mixture, "h1_numprot"), "2") << mixture;
    EXPECT_TRUE(sectionValue(mixture, "h1_m1").starts_with("P02769")) << mixture;
    EXPECT_TRUE(sectionValue(mixture, "h1_m2").starts_with("P46406")) << mixture;
    const double score = std::stod(sectionValue(mixture, "h1_score"));
    const std::string albumin = sectionValue(summary, "h1");
    EXPECT_TRUE(std::isfinite(score)) << mixture;
    EXPECT_GT(score, std::stod(albumin.substr(albumin.find(',') + 1))) << mixture << summary;
  }
}

// Accessions as long as a database has them: twelve copies of PMF01, each
// under an accession of 300 characters, searched on eight threads (so that
// the copies' matches are merged from several threads): the planted
// peptide's line names all twelve, each whole.
TEST_F(CommandLineSearch, LongAccessionsAreWrittenWhole) {
  std::string protein;
  {
    std::istringstream lines(readFile(testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(">")) inside = line.starts_with(">PMF01 ");
      else if (inside) protein += line;
    }
  }
  ASSERT_NE(protein.find("DIKPGALFWGLNR"), std::string::npos);
  std::vector<std::string> accessions;
  std::string fasta;
  for (int copy = 1; copy <= 12; ++copy) {
    std::string accession = "LONG" + std::to_string(copy) + "_";
    accession += std::string(300 - accession.size(), 'A' + static_cast<char>(copy));
    accessions.push_back(accession);
    fasta += ">" + accession + " copy " + std::to_string(copy) + " of PMF01\n" + protein + "\n";
  }
  writeFile(tree.root() / "long.fasta", fasta);
  ASSERT_TRUE(tree.addDatabase("long", tree.root() / "long.fasta"));
  tree.writeKorvexDat({}, {"long\t../sequence/long/current/long_*.fasta\tAA\t1234\t1\t1\t0\t8\t0\t0\t1\t2\t0"});
  const ChildOutcome outcome = search(multipart(with(searchForm(), "DB", "long"),
                                                readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string peptides = resultsSection(readFile(results()), "peptides");
  std::string line;
  {
    std::istringstream lines(peptides);
    for (std::string l; std::getline(lines, l);) {
      if (l.find(",DIKPGALFWGLNR,") != std::string::npos) line = l;
    }
  }
  ASSERT_FALSE(line.empty()) << peptides;
  for (const std::string& accession : accessions) {
    EXPECT_NE(line.find("\"" + accession + "\":"), std::string::npos) << accession.substr(0, 8);
  }
}

// An accession list in a plain search restricts it to the entries it names:
// with PMF01 both planted peptides are found in PMF01 alone; with PMF02 and
// PMF03 neither is, nor any match outside those two.
TEST_F(CommandLineSearch, AccessionListRestrictsThePlainSearch) {
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  const std::regex accession("\"([^\"]*)\":");
  for (const auto& [list, allowed, found] :
       {std::tuple("PMF01", std::set<std::string>{"PMF01"}, true),
        {"\"PMF02\",\"PMF03\"", std::set<std::string>{"PMF02", "PMF03"}, false}}) {
    SCOPED_TRACE(list);
    const ChildOutcome outcome = search(multipart(with(searchForm(), "ACCESSION", list), planted));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::set<std::string> top = topPeptides(results());
    EXPECT_EQ(top.contains("DIKPGALFWGLNR"), found);
    EXPECT_EQ(top.contains("LASDHLAIEIAVR"), found);
    const std::string peptides = resultsSection(readFile(results()), "peptides");
    int named = 0;
    for (auto it = std::sregex_iterator(peptides.begin(), peptides.end(), accession);
         it != std::sregex_iterator(); ++it, ++named) {
      EXPECT_TRUE(allowed.contains((*it)[1].str())) << (*it)[1].str();
    }
    if (found) {
      EXPECT_GT(named, 0) << peptides;
    }
  }
}

// The job entries of a running search in the installation's control file,
// as the engine's own control-file code maps them.
class ControlFileJobEntries {
 public:
  ControlFileJobEntries(const EngineTree& tree, int job)
      : m_options(makeDataOptions(tree.data())), m_job(job) {
    m_file.open(&m_options, false, false);
  }
  // Every entry of the job.
  template <typename Visit>
  void forEachEntry(Visit visit) {
    for (int record = 0; record < m_file.getRecordCount(); ++record) {
      for (int copy = 0; copy < 2; ++copy) {
        tessolin::CONTROL_FILE_DB* db = m_file.getDatabaseCopy(record, copy);
        if (db == nullptr) continue;
        for (tessolin::CONTROL_FILE_JOB& entry : db->jobs) {
          if (tessolin::loadShared(entry.jobNumber) == m_job) visit(entry);
        }
      }
    }
  }
  // The search's process once it searches (its percentage is above 0), or 0.
  int searchingProcess() {
    int pid = 0;
    forEachEntry([&pid](tessolin::CONTROL_FILE_JOB& e) {
      if ((tessolin::loadShared(e.progress) & 0xFF) > 0) pid = tessolin::loadShared(e.processId);
    });
    return pid;
  }

 private:
  tessolin::kx_korvexoptions m_options;
  tessolin::kx_controlfile m_file;
  int m_job;
};

// User plus system CPU time of a process, in clock ticks.
long cpuTicks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (in parentheses): state is field 3,
  // utime 14 and stime 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n >= 14) ticks += std::atol(field.c_str());
  }
  return ticks;
}

// A search of the E. coli demo set long enough to be steered (semi-specific
// trypsin, oxidised methionine, a precursor window of 3 Da) on one thread.
class SteeredSearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    addDatabaseFrom("ecoli", testDataDir() / "../../demo/data/ecoli_k12.fasta.gz");
    tree.installShippedUnimod();
    const Fields form = {{"FORMVER", "1.01"},   {"SEARCH", "MIS"},   {"DB", "ecoli"},
                         {"CLE", "semiTrypsin"}, {"PFA", "1"},       {"IT_MODS", "Oxidation (M)"},
                         {"TOL", "3"},          {"TOLU", "Da"},      {"ITOL", "0.5"},
                         {"ITOLU", "Da"},       {"CHARGE", "2+ and 3+"},
                         {"MASS", "Monoisotopic"}, {"INSTRUMENT", "ESI-TRAP"},
                         {"FORMAT", "Korvex generic"}, {"REPORT", "AUTO"}};
    body = multipart(form, readGzipFile(testDataDir() / "../../demo/data/Ecoli_MS2_small.mgf.gz"));
  }
  // Starts the search; steer runs with its process once the search is
  // searching.
  ChildOutcome searchSteered(const std::function<void(int pid)>& steer) {
    m_job = std::atoi(readFile(tree.data() / "korvex.job").c_str()) + 1;
    auto running = std::async(std::launch::async, [this] { return search(body); });
    ControlFileJobEntries entries(tree, m_job);
    int pid = 0;
    lookUntil([&] {
      pid = entries.searchingProcess();
      return pid != 0 || running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    EXPECT_NE(pid, 0) << "the search ended before it could be steered";
    if (pid != 0) steer(pid);
    return running.get();
  }
  // An administrator's command to the steered search, as the README gives
  // it: korvex-monitor --stop, --pause or --resume with its job number, run
  // in the installation's cgi/.
  // level: --priority's, after the job number.
  void tell(const std::string& option, const std::string& told,
            const std::string& level = std::string()) const {
    const std::string program = builtProgram("KORVEX_MONITOR_PROGRAM");
    const std::string job = std::to_string(m_job);
    const ChildOutcome outcome = runInChild(tree.cgi(), [&] {
      if (level.empty()) {
        execl(program.c_str(), "korvex-monitor", option.c_str(), job.c_str(),
              static_cast<char*>(nullptr));
      } else {
        execl(program.c_str(), "korvex-monitor", option.c_str(), job.c_str(), level.c_str(),
              static_cast<char*>(nullptr));
      }
      std::_Exit(127);
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(outcome.output, "Job " + job + " " + told + "\n");
  }
  // The job list's state cell of the steered job, without its percentage.
  std::string listedState() const { return listed(1); }
  std::string listedPriority() const { return listed(3); }
  // The job list's state (1) or priority (3) of the job; its row when it
  // has no such cells.
  std::string listed(int cell) const {
    const std::string row = jobListRow(tree, m_job);
    std::smatch state;
    if (!std::regex_search(row, state,
                           std::regex("<td>([A-Za-z]+)( \\([0-9]+ %\\))?</td><td "
                                      "class=\"num\">(-?[0-9]+)</td><td>[^<]*</td><td>[0-9-]"))) {
      return row;
    }
    return state[cell].str();
  }

  std::string body;
  int m_job = 0;
};

// Paused by an administrator, the search stops using the processor within a
// second; resumed, it ends with the same matches as an unpaused search.
TEST_F(SteeredSearch, PausedSearchRestsAndResumesToTheSameResult) {
  ASSERT_EQ(search(body).exitCode, 0);
  const std::string unpaused = readFile(results());
  const ChildOutcome outcome = searchSteered([this](int pid) {
    tell("--pause", "told to pause");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long before = cpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A few ticks (10 ms each) for the polls of the paused threads.
    EXPECT_LE(cpuTicks(pid) - before, 5);
    tell("--resume", "told to run on");
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_TRUE(std::filesystem::exists(results().string() + ".flg"));
  EXPECT_EQ(listedState(), "Finished");
  const std::string paused = readFile(results());
  for (const char* section : {"summary", "peptides", "proteins"}) {
    SCOPED_TRACE(section);
    EXPECT_FALSE(resultsSection(paused, section).empty());
    EXPECT_EQ(resultsSection(paused, section), resultsSection(unpaused, section));
  }
}

// The niceness of process pid (field 19 of its stat line).
long niceness(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int n = 3; n <= 19 && fields >> field; ++n) {
    if (n == 19) return std::atol(field.c_str());
  }
  return 0;
}

// An administrator's priority reaches the running search through the job
// control, as the stop and the pause do: korvex-monitor --priority with the
// lowest level leaves the search at the lowest scheduling class within its
// next looks. The job list shows each state as the entry holds it: paused
// while paused, running again once resumed, aborted once stopped. The
// search is stopped rather than left to end: at the lowest class it would
// take the processors only other work leaves it, and on a busy machine
// that is next to nothing.
TEST_F(SteeredSearch, PriorityAndPauseReachTheRunningSearchAndTheJobList) {
  const ChildOutcome outcome = searchSteered([this](int pid) {
    EXPECT_EQ(listedState(), "Running");
    tell("--priority", "given priority -20", "-20");
    long nice = 0;
    lookUntil([&] { return (nice = niceness(pid)) == 19; });
    EXPECT_EQ(nice, 19);
    EXPECT_EQ(listedPriority(), "-20");
    tell("--pause", "told to pause");
    EXPECT_EQ(listedState(), "Paused");
    tell("--resume", "told to run on");
    EXPECT_EQ(listedState(), "Running");
    tell("--stop", "told to stop");
  });
  EXPECT_EQ(outcome.exitCode, 255) << outcome.output;
  EXPECT_EQ(listedState(), "Aborted");
}

// Stopped by an administrator, the search ends as a failure (exit code 255,
// message 426) and its results file never gets the marker of a complete one.
TEST_F(SteeredSearch, KilledSearchEndsAsAFailure) {
  const ChildOutcome outcome = searchSteered([this](int) { tell("--stop", "told to stop"); });
  EXPECT_EQ(outcome.exitCode, 255) << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(results().string() + ".flg"));
  // Message 426 goes to the log of administrators' actions.
  EXPECT_NE(readFile(tree.root() / "logs/monitor.log").find("has been killed by an administrator"),
            std::string::npos);
}

}  // namespace
}  // namespace korvex::test
