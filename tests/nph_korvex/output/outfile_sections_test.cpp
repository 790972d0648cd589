/*
 * Runs single section methods of COutfile (parameters, masses, spectral library, header) and
 * compares the lines they write. A test first changes the settings in the harness and then calls
 * write(), often through parameters(), masses() or header(). That builds a new COutfile from the
 * current settings, lets it write one section into a file and returns the lines after the section
 * opening. Settings must therefore be changed before the call, and a test may change them again
 * and call once more.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "nph_korvex/mods/modification.h"
#include "nph_korvex/output/outfile.h"
#include "outfile_test_support.h"

namespace korvex::test {
namespace {

// Writes one section with the harness's writer into its own file and reads
// it back, checking that the line counter saw every line.
class SectionTest : public ::testing::Test {
 protected:
  // prepare() replaces the outfile, so anything a test does to the outfile itself, such as open()
  // or createFiles(), belongs inside the callback. The callback returns nothing, so a failed
  // ASSERT in it leaves only the callback, and the file is still closed and read.
  template <typename Write>
  std::vector<std::string> write(Write&& writeSection) {
    h.prepare();
    const auto path = h.dir / "section.txt";
    CountedFile file;
    EXPECT_TRUE(file.open(path.string(), "w", false));
    writeSection(*h.outfile, file);
    EXPECT_TRUE(file.close());
    std::vector<std::string> lines = readLines(path);
    // Section positions in the results file are computed from this counter, so a text that holds a
    // line break nobody counted would shift the sections after it. Comparing here covers each test
    // that uses write().
    EXPECT_EQ(static_cast<std::size_t>(file.lines()), lines.size());
    // The opening is three lines: boundary, content type and a blank one. A shorter file yields
    // "?" and fails here, and the min() below keeps the erase inside the vector.
    EXPECT_EQ(lines.size() >= 3 ? lines[2] : "?", "");
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(3, lines.size()));
    return lines;
  }
  std::vector<std::string> parameters() {
    return write([](COutfile& o, CountedFile& f) { o.writeParameters(f); });
  }
  std::vector<std::string> masses(const ExtraMassesText& extra = {}) {
    return write([&](COutfile& o, CountedFile& f) { o.writeMasses(f, extra); });
  }
  // The decoy statistics are passed even for searches without decoys; whether decoy lines appear
  // is left to h.kinds and the parameters.
  std::vector<std::string> header() {
    return write([&](COutfile& o, CountedFile& f) {
      o.writeHeader(f, std::time(nullptr), &h.target, &h.decoy, &h.job);
    });
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 can match only at the start of the line, so it is a prefix test that
    // does not scan the rest.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  static void expectHas(const std::vector<std::string>& lines,
                        std::initializer_list<const char*> wanted) {
    for (const char* line : wanted) EXPECT_TRUE(has(lines, line)) << line;
  }
  static void expectNoPrefix(const std::vector<std::string>& lines,
                             std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) EXPECT_FALSE(hasPrefix(lines, prefix)) << prefix;
  }
  static std::vector<std::string> withPrefix(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  OutfileHarness h;
};

// ---- parameters ----

TEST_F(SectionTest, BlankFieldsWriteEmptyValuesExceptOverrides) {
  h.form.setValue(kCom, "  \t");
  h.form.setValue(kOptionMaxPepNumVarMods, " ");
  // This field has a value and must stay out all the same; the blank override above is dropped,
  // while a blank ordinary field such as COM keeps its empty line.
  h.form.setValue(kVantrelMdroVersion, "1.2");
  const auto lines = parameters();
  EXPECT_TRUE(has(lines, "COM="));
  EXPECT_FALSE(hasPrefix(lines, "OPTION_"));
  EXPECT_FALSE(hasPrefix(lines, "PRINT_ATTRIBUTE_"));
  EXPECT_FALSE(hasPrefix(lines, "_VANTREL_MDRO_VERSION"));
  EXPECT_EQ(lines[0], "MP=");
}

// A typed number serves only as a sign that a count is wanted: 50 goes in and 137, the largest
// count among the queries, comes out.
TEST_F(SectionTest, PeakAutoStaysAndANumberBecomesTheLargestPeakCount) {
  h.queries.largestPeakCount = 137;
  h.form.setValue(kPeak, "auto");
  EXPECT_TRUE(has(parameters(), "PEAK=auto"));
  h.form.setValue(kPeak, "50");
  EXPECT_TRUE(has(parameters(), "PEAK=137"));
}

TEST_F(SectionTest, DatabasesRulesInternalsAndUnderscoreFieldsInOrder) {
  h.form.setValue(kDb, "SwissProt,Contaminants");
  h.parameters.databaseNames = {"SwissProt", "Contaminants"};
  // The index is the rule number itself, with no shift. The expected list also holds rule 1, which
  // this test does not set.
  h.neighbours.instrument.rules[2] = true;
  h.neighbours.instrument.rules[25] = true;
  h.neighbours.instrument.minInternalMass = 0;
  // Internal masses are in units of 1/65536, so this is written as 700.0.
  h.neighbours.instrument.maxInternalMass = 700 * 65536;
  // Of these only names with a leading underscore are written, in the order given. OTHER has none,
  // and _VANTREL_MDRO_VERSION is kept out although it has one.
  h.extraFields = {
      {"_sessionid", "abc"}, {"OTHER", "x"}, {"_VANTREL_MDRO_VERSION", "9"}, {"_server", "host"}};
  const auto lines = parameters();
  const auto db = std::find(lines.begin(), lines.end(), "DB=SwissProt");
  ASSERT_NE(db, lines.end());
  EXPECT_EQ(*(db + 1), "DB2=Contaminants");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "RULES=1,2,25");
  EXPECT_EQ(lines[lines.size() - 3], "INTERNALS=0.0,700.0");
  EXPECT_EQ(lines[lines.size() - 2], "_sessionid=abc");
  EXPECT_EQ(lines.back(), "_server=host");
}

TEST_F(SectionTest, LineBreaksInsideValuesBecomeBlanks) {
  h.form.setValue(kCom, "first\r\nsecond");
  h.extraFields = {{"_note", "a\nb"}};
  const auto lines = parameters();  // the counter check is in write()
  // Carriage return and line feed each become a blank of their own, hence two blanks here and one
  // in _note.
  EXPECT_TRUE(has(lines, "COM=first  second"));
  EXPECT_TRUE(has(lines, "_note=a b"));
}

// ---- masses ----

std::unique_ptr<CModification> residueMod(int code, const std::string& title, double delta) {
  // Slot 0 holds the delta the tests expect in the file. Slot 1 is 0.01 higher, so a writer that
  // took the wrong slot would show up in the text. Slot 2 holds the neutral loss, which some tests
  // set afterwards.
  auto m = std::make_unique<CModification>(nullptr);
  m->code = code;
  m->title = title;
  m->changesResidues = true;
  m->deltaMasses = {delta, delta + 0.01, 0.0, 0.0};
  return m;
}

TEST_F(SectionTest, MassesListResiduesElementsAndTermini) {
  h.masses.residues[0][0] = 71.037114;
  h.masses.hydrogen = {1.007825, 1.00794};
  h.masses.nTerm = 1.007825;
  h.masses.cTerm = 17.00274;
  const auto lines = masses();
  EXPECT_EQ(lines[0], "A=71.037114");
  EXPECT_EQ(lines[25], "Z=0.000000");
  EXPECT_EQ(lines[26], "Hydrogen=1.007825");
  EXPECT_EQ(lines[31], "C_term=17.002740");
  EXPECT_EQ(lines[32], "N_term=1.007825");
}

TEST_F(SectionTest, VariableModificationsInCodeOrderSecondListWins) {
  auto phospho = residueMod(2, "Phospho (ST)", 79.966331);
  auto oxidation = residueMod(1, "Oxidation (M)", 15.994915);
  // Has no residue delta, so its line takes the first terminal mass, 43.018. It is in the first
  // list alone and must not be lost when the lists are joined.
  auto firstOnly = std::make_unique<CModification>(nullptr);
  firstOnly->code = 3;
  firstOnly->title = "Acetyl (N-term)";
  firstOnly->nTermCode = 3;
  firstOnly->nTermMasses = {43.018, 43.03, 0.0, 0.0};
  // Two entries that must not get a line: one repeats a title already written under another code,
  // the other belongs to a group.
  auto sameName = residueMod(4, "Oxidation (M)", 15.994915);
  auto grouped = residueMod(5, "Grouped (K)", 1.0);
  grouped->groupNumber = 2;
  h.masses.firstList = {phospho.get(), firstOnly.get()};
  // phospho is in both lists and must come out once. The codes are out of order in both, so the
  // expected order 1, 2, 3 shows the sorting.
  h.masses.secondList = {phospho.get(), oxidation.get(), sameName.get(), grouped.get()};
  const auto deltas = withPrefix(masses(), "delta");
  EXPECT_EQ(deltas, (std::vector<std::string>{"delta1=15.994915,Oxidation (M)",
                                              "delta2=79.966331,Phospho (ST)",
                                              "delta3=43.018000,Acetyl (N-term)"}));
}

TEST_F(SectionTest, MasterAndSlaveLinesOnlyWithTwoOrMoreLosses) {
  auto one = residueMod(1, "One (S)", 10.0);
  // A single loss gets no master or slave line. NeutralLoss1 shows 0, because that line takes its
  // value from slot 2 of deltaMasses, which is still zero here.
  one->residueLossMonoD = {5.0};
  one->residueLossMaster = {1};
  auto three = residueMod(2, "Three (T)", 20.0);
  three->deltaMasses[2] = 5.0;
  // The flags sort the losses: 5 and 6 are masters, 7 is a slave. The first master is already the
  // value of NeutralLoss2, so the master line lists only 6.
  three->residueLossMonoD = {5.0, 6.0, 7.0};
  three->residueLossMaster = {1, 1, 0};
  three->pepLossMono = {98.0};
  h.masses.secondList = {one.get(), three.get()};
  const auto lines = masses();
  expectHas(lines,
            {"NeutralLoss1=0.000000", "NeutralLoss2=5.000000", "NeutralLoss2_master=6.000000",
             "NeutralLoss2_slave=7.000000", "PepNeutralLoss2=98.000000"});
  expectNoPrefix(lines, {"NeutralLoss1_", "ReqPepNeutralLoss"});
}

TEST_F(SectionTest, LineBreaksInModificationNamesCountAsOneLine) {
  // The four break characters must collapse into a single line end, which leaves "name" on a line
  // of its own. Parameter values are treated differently: there each break becomes a blank.
  auto odd = residueMod(1, "Odd\r\n\r\nname", 1.0);
  h.masses.secondList = {odd.get()};
  const auto lines = masses();  // the counter check is in write()
  EXPECT_TRUE(has(lines, "delta1=1.000000,Odd"));
  EXPECT_TRUE(has(lines, "name"));
}

TEST_F(SectionTest, FixedModificationsExtraTextIgnoreMassesAndAliases) {
  auto carbamidomethyl = residueMod(0, "Carbamidomethyl (C)", 57.021464);
  // Indexed by the residue's character, which is also the letter written in FixedModResidues1.
  carbamidomethyl->residueFlags['C'] = 1;
  carbamidomethyl->hasNeutralLosses = true;
  carbamidomethyl->deltaMasses[2] = 1.5;
  auto nterm = std::make_unique<CModification>(nullptr);
  nterm->title = "OldName";
  nterm->changesNTerm = true;
  nterm->hasNeutralLosses = true;
  // These are full terminal masses, not deltas: the plain terminus of 1.0 set below is taken off,
  // so FixedMod2 shows 9.0. The neutral loss expected for it, 2.5, is the one in cTermMasses.
  nterm->nTermMasses = {10.0, 10.0, 0.0, 0.0};
  nterm->cTermMasses = {0.0, 0.0, 2.5, 2.5};
  h.masses.plainNTerm = 1.0;
  h.masses.fixedMods = {carbamidomethyl.get(), nterm.get()};
  // The pairs are merged, sorted and freed of duplicates: 3, 1, 1, 2 is written as 1, 2, 3.
  h.masses.ignoreMasses = {{3.0, 1.0}, {1.0, 2.0}};
  h.neighbours.aliasName = [](const std::string& n) { return n == "OldName" ? "NewName" : n; };
  // The extra text comes with its own line count, 2, which has to agree with the line ends in it
  // or the check in write() fails.
  const auto lines = masses({{"extra1=1\nextra2=2\n", 2}});
  const std::vector<std::string> tail(lines.end() - 11, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "extra1=1", "extra2=2", "FixedMod1=57.021464,Carbamidomethyl (C)",
                      "FixedModResidues1=C", "FixedModNeutralLoss1=1.500000",
                      "FixedMod2=9.000000,NewName", "FixedModResidues2=N_term",
                      "FixedModNeutralLoss2=2.500000", "Ignore1=1.000000", "Ignore2=2.000000",
                      "Ignore3=3.000000"}));
}

// ---- spectral library ----

class FakeLibrary : public SpectralLibrarySource {
 public:
  std::map<std::string, int> mods;
  std::vector<int> references;
  const std::map<std::string, int>& modificationNumbers() const override { return mods; }
  std::vector<int> referenceDatabaseNumbers() const override { return references; }
  std::optional<int> libraryEntries(int position) const override {
    if (position == 0) return 1234;
    return std::nullopt;
  }
  std::string commandText(int position) const override { return position == 0 ? "run lib" : ""; }
  std::optional<std::pair<double, std::string>> fragmentTolerance(int) const override {
    return std::make_pair(0.5, std::string("Da"));
  }
};

TEST_F(SectionTest, SpectralLibraryListsModsByNameWithUnimodDeltas) {
  FakeLibrary library;
  library.mods = {{"Phospho", 2}, {"Acetyl", 1}, {"Unknown", 3}};
  h.neighbours.unimodDelta = [](const std::string& t) -> std::optional<std::array<double, 2>> {
    if (t == "Phospho") return std::array<double, 2>{79.966331, 79.9799};
    if (t == "Acetyl") return std::array<double, 2>{42.010565, 42.0367};
    // A modification without a known delta still gets its line, with the name alone, as
    // Mod3=Unknown shows. For the others the first of the two masses is written.
    return std::nullopt;
  };
  const auto lines = write([&](COutfile& o, CountedFile& f) {
    // createFiles() is what gives the outfile its library, so it has to run before the section is
    // written.
    ASSERT_TRUE(o.open((h.dir / "F.dat").string()));
    o.createFiles(&library, true);
    o.writeSpectralLibrary(f);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"Mod1=Acetyl,42.010565", "Mod2=Phospho,79.966331",
                                             "Mod3=Unknown"}));
}

// Empty means that only the section opening is left: write() still requires its three lines. This
// holds for a library without modifications and for a search with no library at all.
TEST_F(SectionTest, SpectralLibraryWithoutModificationsIsEmpty) {
  FakeLibrary library;
  EXPECT_TRUE(write([&](COutfile& o, CountedFile& f) {
                ASSERT_TRUE(o.open((h.dir / "F.dat").string()));
                o.createFiles(&library, true);
                o.writeSpectralLibrary(f);
              }).empty());
  EXPECT_TRUE(write([](COutfile& o, CountedFile& f) { o.writeSpectralLibrary(f); }).empty());
}

// ---- header ----

TEST_F(SectionTest, HeaderOfOneDatabase) {
  // Larger than a signed 32-bit integer can hold, and the residue count below exceeds 32 bits
  // altogether.
  h.target.sequences = {4000000000u};
  h.target.sequencesAfterTaxonomy = {10};
  h.target.residues = {123456789012LL};
  h.job.databases = {{"SwissProt", "sp.fasta", "sp_2024.fasta", 0, 0}};
  const auto lines = header();
  EXPECT_EQ(lines[0], "sequences=4000000000");
  EXPECT_EQ(lines[1], "sequences_after_tax=10");
  EXPECT_EQ(lines[2], "residues=123456789012");
  EXPECT_EQ(lines[3], "distribution=0");
  EXPECT_TRUE(hasPrefix(lines, "exec_time="));
  EXPECT_TRUE(hasPrefix(lines, "time="));
  EXPECT_TRUE(hasPrefix(lines, "version_build_meta="));
  expectHas(lines, {"fastafile=sp.fasta", "release=sp_2024.fasta", "db_type1=AA"});
  // Numbered sequence lines appear only with two or more databases, since for one they would
  // repeat the total.
  expectNoPrefix(lines, {"sequences1=", "decoy_type", "taskid=", "pmf_"});
}

TEST_F(SectionTest, SequenceSumsDoNotWrapAndTaskIdsKeepEveryDigit) {
  // The sum, 8000000000, is beyond an unsigned 32-bit integer, so it must be added up in a wider
  // type.
  h.target.sequences = {4000000000u, 4000000000u};
  h.job.databases = {{"A", "a", "a", 0, 0}, {"B", "b", "b", 1, 0}};
  // Above the signed 64-bit range and too long for a double to keep, so it must be written as an
  // unsigned integer.
  h.job.taskId = 18446744073709551557ULL;
  const auto lines = header();
  EXPECT_EQ(lines[0], "sequences=8000000000");
  EXPECT_TRUE(has(lines, "sequences1=4000000000"));
  // No counts after taxonomy are set in this test; a missing entry is written as 0.
  EXPECT_TRUE(has(lines, "sequences_after_tax2=0"));
  EXPECT_TRUE(has(lines, "db_type2=NA"));
  EXPECT_EQ(lines.back(), "taskid=18446744073709551557");
}

TEST_F(SectionTest, DecoyDatabasesDistributionsAndErrorTolerantCounts) {
  h.kinds.decoy = true;
  h.kinds.errorTolerant = true;
  h.parameters.decoyTypes = {{"A", 1}, {"B", 2}, {"C", 3}};
  h.parameters.firstPassThreshold = 0.05;
  h.job.databases = {{"A", "a", "a", 0, 100}, {"B", "b", "b", 7, 20}, {"C", "c", "c", 2, 3}};
  h.target.distributions.resize(1);
  // Zeros between counts are written and those after the last count are cut, hence 5,0,0,2. The
  // decoy line must come from distribution 1, its chosen iteration, and distribution 0 stays
  // unused.
  h.target.distributions[0][0] = 5;
  h.target.distributions[0][3] = 2;
  h.decoy.chosenIteration = 1;
  h.decoy.distributions.resize(2);
  h.decoy.distributions[1][1] = 4;
  const auto lines = header();
  expectHas(lines, {"distribution=5,0,0,2", "distribution_decoy=0,4", "db_type2=??", "db_type3=SL",
                    "et_sequences2=20", "et_sequences=123", "first_pass_threshold=0.05"});
  EXPECT_EQ(withPrefix(lines, "decoy_type"),
            (std::vector<std::string>{"decoy_type=1", "decoy_type2=2", "decoy_type3=3"}));
}

TEST_F(SectionTest, PmfQueriesUsedAndHitsPreserved) {
  h.kinds.pmf = h.kinds.pmfIteration = true;
  // With iteration 1 chosen, the query at level 2 is left out, so queries 1, 3 and 4, counted from
  // 1, remain.
  h.queries.iterationLevels = {0, 2, 1, 0};
  h.target.chosenIteration = 1;
  h.target.rankedHitCount = 4;
  // Hits 0 and 1 keep their place under iteration 1; hit 2 does not.
  h.target.hitRanks = {{0, 0}, {2, 1}, {1, 3}, {3, 2}};
  const auto lines = header();
  expectHas(lines, {"pmf_num_queries_used=3", "pmf_queries_used=1,3,4", "pmf_hits_preserved=2"});
  // Only ranked hits are compared, so with one of them the result drops from 2 to 1.
  h.target.rankedHitCount = 1;
  EXPECT_TRUE(has(header(), "pmf_hits_preserved=1"));
  h.kinds.pmf = false;
  EXPECT_TRUE(has(header(), "pmf_hits_preserved=0"));
}

TEST_F(SectionTest, LibrariesSharingAReferenceWriteItOnce) {
  FakeLibrary library;
  // Both libraries point to reference database 0. Its name and release are written once, while
  // each library keeps an id line, counted from 1.
  library.references = {0, 0};
  h.job.databases = {{"LibA", "", "", 2, 0}, {"LibB", "", "", 2, 0}};
  h.job.referenceDatabase = [](int, OutfileReferenceDatabase& r) {
    r = {"RefDB", "", "ref_1"};
    return true;
  };
  const auto lines = write([&](COutfile& o, CountedFile& f) {
    ASSERT_TRUE(o.open((h.dir / "F.dat").string()));
    o.createFiles(&library, false);
    o.writeHeader(f, std::time(nullptr), &h.target, nullptr, &h.job);
  });
  EXPECT_EQ(withPrefix(lines, "library_reference_DB"),
            std::vector<std::string>{"library_reference_DB=RefDB"});
  expectHas(lines, {"library_reference_fastafile=RefDB LibA", "library_reference_release=ref_1",
                    "library_entries1=1234", "sl_exec_command1=run lib", "sl_itol2=0.5,Da"});
  EXPECT_EQ(withPrefix(lines, "library_reference_id"),
            (std::vector<std::string>{"library_reference_id=1", "library_reference_id2=1"}));
}

}  // namespace
}  // namespace korvex::test
