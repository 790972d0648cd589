/*
 * Locates the peptides of a spectral library in compiled sequence databases and checks the .cdb
 * index that keeps the result beside the library. LibraryIndexTest writes a six-entry library,
 * four small databases and a control file into a temporary directory, then registers a job. Its
 * index() makes a CLibraryFastaIndex and calls prepareToCreate(), after which isReady() and
 * getProteinsForEntry() show the outcome. Two tests compare the file's write time to tell reuse
 * from rebuilding. Others let MSPepSearch make the indexes through finishInitialise(), and cases
 * that end the process run in a child.
 */
#include "nph_korvex/speclib/library_fasta_index.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kxparser/common/kx_cdb_file.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_libraryoptions.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/speclib/ms_pep_search.h"
#include "support/control_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/forked_child.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/seqdb/compiled_database.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Start and end are zero-based and both inclusive: PEPTIDEK at the head of a protein is 0 to 7. A
// '-' as neighbour means that the protein ends there.
LibraryProtein protein(std::string accession, int entry, int library, std::size_t start,
                       std::size_t end, char before, char after) {
  return {std::move(accession), entry, library, 0, start, end, before, after, 0};
}

TEST(LibraryFastaIndexRecords, TextFormReadsBack) {
  // The second accession contains spaces and double quotes, the characters that also delimit a
  // record, so it reads back intact only if the text form protects them.
  const std::vector<LibraryProtein> proteins = {protein("sp|P1|ONE", 0, 1, 0, 7, '-', 'P'),
                                                protein("tr Q \"2\"", 12, 3, 8, 15, 'K', '-')};
  const std::string text = CLibraryFastaIndex::recordText(proteins[0]) + " ~" +
                           CLibraryFastaIndex::recordText(proteins[1]);
  EXPECT_EQ(CLibraryFastaIndex::recordText(proteins[0]), "\"sp|P1|ONE\" 0 1 0 0 7 - P");
  // Starts as true so that the parser has to clear it; a parser that left the flag alone would
  // fail below.
  bool damaged = true;
  EXPECT_EQ(CLibraryFastaIndex::parseRecords(text, damaged), proteins);
  EXPECT_FALSE(damaged);
}

// A record that cannot be read ends the list: no made-up protein follows
// the good ones.
TEST(LibraryFastaIndexRecords, AnUnreadableRecordAddsNothing) {
  const std::string good = CLibraryFastaIndex::recordText(protein("P1", 0, 1, 0, 7, '-', 'P'));
  // Three ways to break a record: a quote that is not closed, letters where numbers belong, and
  // too few fields.
  for (const std::string& bad : {std::string("\"P2 0 1"), std::string("\"P2\" x y"),
                                 std::string("\"P2\" 1 2 3 4")}) {
    SCOPED_TRACE(bad);
    bool damaged = false;
    const std::vector<LibraryProtein> read =
        CLibraryFastaIndex::parseRecords(good + " ~" + bad, damaged);
    EXPECT_TRUE(damaged);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].accession, "P1");
  }
}

TEST(LibraryFastaIndexRecords, FileNameCutsAtTheLastDotOfThePath) {
  EXPECT_EQ(CLibraryFastaIndex::indexFileName("/lib/nist.msp", "SwissProt"),
            "/lib/nist_SwissProt.cdb");
  // The last dot counts even when it belongs to a directory: "/lib/v1.2/nist" is cut after "v1",
  // which drops the file name too. Without a dot, the database name is appended to the whole path.
  EXPECT_EQ(CLibraryFastaIndex::indexFileName("/lib/v1.2/nist", "SP"), "/lib/v1_SP.cdb");
  EXPECT_EQ(CLibraryFastaIndex::indexFileName("nist", "SP"), "nist_SP.cdb");
}

// The library's peptides, entry by entry (numbers from 1).
const char* const kPeptides[] = {"PEPTIDEK", "TIDEK", "AAA", "PEK", "PEPTIDEK", "SAMPLER"};

// Entries are numbered by their order in kPeptides, so reordering the array changes the entry
// numbers used throughout the tests. PEPTIDEK stands there twice, as entries 1 and 5, and TIDEK is
// its tail.
std::string libraryText() {
  std::string text;
  for (const char* peptide : kPeptides) {
    text += std::string("Name: ") + peptide + "/2\nComment: Parent=500.25\nNum peaks: 1\n200.1\t100\n\n";
  }
  return text;
}

// A control file with the libraries "Lib" and "Lib2" (one file) and the
// sequence databases A and B (compiled), C (compiled, not searched) and N
// (nucleic acid), and a job manager that registered the search of Lib,
// Lib2, A and B.
class LibraryIndexTest : public ::testing::Test {
 protected:
  LibraryIndexTest()
      : m_a({.fasta = ">P1 first\nPEPTIDEKPEPTIDEK\n>P2 second\nGAAAAG\n>P3 third\nKPEPTIDEK\n"}),
        m_b({.fasta = ">Q1 other\nSAMPLERSAMPLER\n"}),
        m_c({.fasta = ">R1 reference\nMSAMPLER\n"}),
        m_n({.fasta = ">N1 nucleic\nACGTACGT\n", .type = 1}) {}

  // The order matters: the control file is written before it is opened, the manager gets its
  // options and control file before it registers the job, and the library text exists before it is
  // parsed.
  void SetUp() override {
    getOptions().setDefaults();
    fs::create_directories(m_dir / "data");
    m_options = test::makeDataOptions(m_dir / "data");
    test::writeFile(m_dir / "data" / "korvex.job", "1234");
    m_libraryPath = (m_dir / "lib.msp").string();
    test::writeFile(m_libraryPath, libraryText());
    for (const char* name : {"Lib", "Lib2"}) {
      m_writer.addDatabase({.name = name,
                            .fastaPath = m_libraryPath,
                            .compiledDirectory = m_dir.path().string(),
                            .databaseType = tessolin::kDatabaseSpectralLibrary,
                            .sequenceCount = 6,
                            .longestSequence = 8});
    }
    // Each compiled database is registered under a one-letter name, which the job and the index
    // settings then use. All four enter the control file, but C and N are left out of the job
    // below.
    for (auto [name, db] : {std::pair{"A", &m_a}, {"B", &m_b}, {"C", &m_c}, {"N", &m_n}}) {
      tessolin::DatabaseRegistration registration = db->registration();
      registration.name = name;
      m_writer.addDatabase(registration);
    }
    m_writer.write(m_dir / "data" / "korvex.control");
    m_control.open(&m_options, false, false);
    m_manager.emplace(4321);
    m_manager->setOptions(&m_options);
    m_manager->setControlFile(&m_control);
    ASSERT_TRUE(m_manager->registerJob({"Lib", "Lib2", "A", "B"}, 0, "alice", "a@example.org", "17",
                                       "title", "MIS", 1, true));
    m_library = std::make_unique<tessolin::kx_spectral_lib_file>(m_libraryPath, "",
                                                                  m_libraryPath + ".cdb");
    ASSERT_TRUE(m_library->isOk()) << m_library->lastText();
  }
  // The engine options are global, and one test changes the minimum peptide length, so the
  // defaults are put back for whatever runs next in this process.
  void TearDown() override { getOptions().setDefaults(); }

  // Makes or reuses the index of "Lib" against one database. The position 7 is an arbitrary marker
  // that must reappear in the returned proteins. The index can be asked for records only after
  // prepareToCreate().
  std::unique_ptr<CLibraryFastaIndex> index(const std::string& fasta, bool reference = false,
                                            const std::string& taxonomy = "") {
    LibraryFastaIndexSettings settings;
    settings.fastaName = fasta;
    settings.libraryName = "Lib";
    settings.taxonomyTitle = taxonomy;
    settings.reference = reference;
    settings.position = 7;
    auto made = std::make_unique<CLibraryFastaIndex>(*m_library, settings);
    made->prepareToCreate(&*m_manager);
    return made;
  }
  // For database A this is lib_A.cdb in the temporary directory, since ".msp" is cut from the
  // library's path.
  fs::path indexFile(const std::string& fasta) const {
    return CLibraryFastaIndex::indexFileName(m_libraryPath, fasta);
  }

  test::TempDir m_dir;
  test::CompiledDatabase m_a;
  test::CompiledDatabase m_b;
  test::CompiledDatabase m_c;
  test::CompiledDatabase m_n;
  tessolin::kx_korvexoptions m_options;
  test::ControlFileWriter m_writer;
  tessolin::kx_controlfile m_control;
  std::optional<tessolin::CJobManager> m_manager;
  std::string m_libraryPath;
  std::unique_ptr<tessolin::kx_spectral_lib_file> m_library;
};

TEST_F(LibraryIndexTest, FindsEveryOccurrenceOfEveryPeptide) {
  const auto made = index("A");
  ASSERT_TRUE(made->isReady()) << made->errorText();
  // Twice in P1, at its start; once at the end of P3.
  std::vector<LibraryProtein> expected = {protein("P1", 0, 1, 0, 7, '-', 'P'),
                                          protein("P1", 0, 1, 8, 15, 'K', '-'),
                                          protein("P3", 2, 1, 1, 8, 'K', '-')};
  // The position comes from the settings given to index(), while protein() leaves it at 0.
  for (LibraryProtein& p : expected) p.position = 7;
  EXPECT_EQ(made->getProteinsForEntry(1), expected);
  // The same sequence as entry 1: its records.
  EXPECT_EQ(made->getProteinsForEntry(5), expected);
  // A peptide inside a longer one: wherever the longer one is.
  const std::vector<LibraryProtein> tidek = made->getProteinsForEntry(2);
  // PEPTIDEK occurs at 0 and 8 in P1 and at 1 in P3. TIDEK begins three residues later, so it has
  // three hits and the first starts at 3. They carry its own entry number 2, although they lie
  // inside entry 1's hits.
  ASSERT_EQ(tidek.size(), 3u);
  EXPECT_EQ(tidek[0].start, 3u);
  EXPECT_EQ(tidek[0].libraryEntry, 2);
  // Overlapping occurrences of AAA in GAAAAG.
  const std::vector<LibraryProtein> aaa = made->getProteinsForEntry(3);
  // The four A's stand at 1 to 4, so AAA fits at 1 to 3 and at 2 to 4. A scan that jumped past
  // each hit would miss the second one, whose next residue is the G at 5.
  ASSERT_EQ(aaa.size(), 2u);
  EXPECT_EQ(aaa[0].start, 1u);
  EXPECT_EQ(aaa[1].start, 2u);
  EXPECT_EQ(aaa[1].residueAfter, 'G');
  // PEK and SAMPLER are not in A.
  EXPECT_TRUE(made->getProteinsForEntry(4).empty());
  EXPECT_TRUE(made->getProteinsForEntry(6).empty());
}

TEST_F(LibraryIndexTest, ShortPeptidesHaveNoKeyAndAChangedMinimumRebuilds) {
  // AAA has three residues, so a minimum of 4 keeps it out of the index. The option must be set
  // before index() runs, because it takes effect while the index is built.
  getOptions().minPepLenInSearch = 4;
  {
    const auto made = index("A");
    ASSERT_TRUE(made->isReady());
    EXPECT_TRUE(made->getProteinsForEntry(3).empty());  // AAA
  }
  // Read after the block has destroyed the first index object, so the write time is that of a
  // finished file.
  const auto built = fs::last_write_time(indexFile("A"));
  {
    const auto again = index("A");  // reused as it is
    EXPECT_TRUE(again->isReady());
    EXPECT_EQ(fs::last_write_time(indexFile("A")), built);
  }
  // Lowering the minimum must invalidate the stored file; a reused one would still lack AAA and
  // return no proteins for entry 3.
  getOptions().minPepLenInSearch = 3;
  const auto rebuilt = index("A");
  EXPECT_TRUE(rebuilt->isReady());
  EXPECT_EQ(rebuilt->getProteinsForEntry(3).size(), 2u);
  EXPECT_EQ(rebuilt->getProteinsForEntry(4).size(), 0u);  // PEK is nowhere
}

// The index is built again when what it was built from changes.
TEST_F(LibraryIndexTest, AChangedDatabaseOrLibraryRebuildsTheIndex) {
  const fs::path fasta = tessolin::fieldText(m_a.record().fastaPath);
  // Brings the index up to date, notes its write time, applies the change and reports whether
  // index() wrote the file again. The pause gives a rewritten file a later time stamp than the
  // first. Each round also expects the three hits of entry 1, so a rebuild must not lose records.
  const auto rebuiltAfter = [this](const std::function<void()>& change) {
    index("A");
    const auto before = fs::last_write_time(indexFile("A"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    change();
    const auto made = index("A");
    EXPECT_TRUE(made->isReady()) << made->errorText();
    EXPECT_EQ(made->getProteinsForEntry(1).size(), 3u);
    return fs::last_write_time(indexFile("A")) != before;
  };
  // The control case: with nothing changed the file has to stay as it is, otherwise the cases
  // below would prove nothing.
  EXPECT_FALSE(rebuiltAfter([] {}));
  // An extra newline alters the file but no sequence, so the rebuild is triggered by the file
  // itself and the hits stay the same.
  EXPECT_TRUE(rebuiltAfter([&fasta] { std::ofstream(fasta, std::ios::app) << "\n"; }));
  // Without the FASTA file its statistics file dates the database.
  EXPECT_TRUE(rebuiltAfter([&fasta] { fs::remove(fasta); }));
  // The library object is opened again after the append, so that the next index is made from the
  // changed file and not from an object that read the earlier text.
  EXPECT_TRUE(rebuiltAfter([this] {
    std::ofstream(m_libraryPath, std::ios::app) << "\n";
    m_library = std::make_unique<tessolin::kx_spectral_lib_file>(m_libraryPath, "",
                                                                  m_libraryPath + ".cdb");
  }));
}

// Another process building the same index: this one goes on without it.
TEST_F(LibraryIndexTest, AnIndexAnotherProcessBuildsIsReadyWithoutRecords) {
  // Two pipes keep the processes in step: the child reports through "started" that it holds the
  // index file, and waits on "done" until the parent has made its checks.
  int started[2];
  int done[2];
  ASSERT_EQ(::pipe(started), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child stays inside this block with the file object alive, so the build remains in
    // progress while the parent tries the same file.
    tessolin::kx_cdb_file building(indexFile("A").c_str(), CLibraryFastaIndex::kVersion,
                                   m_libraryPath.c_str());
    building.removeAndRecreate();
    char byte = 1;
    (void)!::write(started[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    // Leaves without running destructors, so the child does not delete the temporary directory
    // that the parent still uses.
    std::_Exit(0);
  }
  char byte = 0;
  // Blocks until the child has started its build. Without this wait the parent could come first
  // and build the index itself.
  ASSERT_EQ(::read(started[0], &byte, 1), 1);
  const auto made = index("A");
  // Being ready does not mean having records: the search may continue, but PEPTIDEK, which does
  // occur in A, yields no proteins.
  EXPECT_TRUE(made->isReady()) << made->errorText();
  EXPECT_TRUE(made->getProteinsForEntry(1).empty());
  (void)!::write(done[1], &byte, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {started[0], started[1], done[0], done[1]}) ::close(fd);
}

TEST_F(LibraryIndexTest, AnUnknownTaxonomyTitleIsRefused) {
  // The failure is reported through isReady() and errorText(), so this case needs no child
  // process.
  const auto made = index("A", false, "Martians");
  EXPECT_FALSE(made->isReady());
  EXPECT_EQ(made->errorText(),
            "Unable to locate taxonomy: Martians in the config/taxonomy file");
}

// The taxonomy choice is found whatever its letter case; one that takes
// every entry filters nothing.
TEST_F(LibraryIndexTest, ATaxonomyTitleInAnotherCaseSelectsItsChoice) {
  fs::create_directories(m_dir / "cgi");
  test::writeFile(m_dir / "config" / "taxonomy", "Title: All entries\nInclude: 1\n*\n");
  // Expectations that fail in the child are not counted in the parent, which sees only the exit
  // code and the output; hence the check after the call.
  const test::ChildOutcome outcome = test::runInChild(m_dir / "cgi", [this] {
    const auto made = index("A", false, "ALL ENTRIES");
    EXPECT_TRUE(made->isReady()) << made->errorText();
    EXPECT_EQ(made->getProteinsForEntry(1).size(), 3u);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST_F(LibraryIndexTest, SetUpIndexesEachLibraryAgainstTheSearchAndItsReference) {
  tessolin::kx_datfile configuration;
  MSPepSearch::Setup setup;
  setup.configuration = &configuration;
  setup.jobManager = &*m_manager;
  setup.databaseNames = {"Lib", "A", "B"};
  struct Case {
    const char* reference;
    std::size_t indexes;
    int mapped;
    std::size_t names;
  };
  // A is already searched, so it adds no index and maps to its place 1 in the names. C is not
  // searched: it is appended as name 3 and needs a third index. An empty reference leaves the
  // library at -1.
  for (const Case& c : {Case{"A", 2, 1, 3}, Case{"C", 3, 3, 4}, Case{"", 2, -1, 3}}) {
    SCOPED_TRACE(c.reference);
    configuration.getLibraryOptions()->setReferenceFasta("Lib", c.reference, "");
    MSPepSearch driver;
    driver.setDatabaseCount(3);
    ASSERT_TRUE(driver.addNistMspFile(0, m_libraryPath, ""));
    EXPECT_EQ(driver.finishInitialise(setup), "");
    EXPECT_EQ(driver.indexCount(), c.indexes);
    // Only slot 0 holds a library; the slots of the sequence databases stay at -1 in every case.
    EXPECT_EQ(driver.referenceDatabaseNumbers(), (std::vector<int>{c.mapped, -1, -1}));
    EXPECT_EQ(driver.extendedNames().size(), c.names);
    EXPECT_EQ(driver.longestEntry(), 8);
  }
  // SAMPLER twice in B, and in C when C is the reference.
  configuration.getLibraryOptions()->setReferenceFasta("Lib", "C", "");
  MSPepSearch driver;
  driver.setDatabaseCount(3);
  ASSERT_TRUE(driver.addNistMspFile(0, m_libraryPath, ""));
  EXPECT_EQ(driver.finishInitialise(setup), "");
  std::vector<LibraryProtein> found;
  driver.getProteinsForLibraryEntry(0, 6, found);
  // Searched databases come first: Q1 has SAMPLER twice, then R1 follows from C. Positions count
  // from 0 in the extended names Lib, A, B, C, which gives 2 for B and 3 for C.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].accession, "Q1");
  EXPECT_EQ(found[0].position, 2u);
  EXPECT_EQ(found[2].accession, "R1");
  EXPECT_EQ(found[2].position, 3u);
  // A later pass replaces the library: the earlier indexes go with it.
  driver.setDatabaseCount(3);
  ASSERT_TRUE(driver.addNistMspFile(0, m_libraryPath, ""));
  EXPECT_EQ(driver.finishInitialise(setup), "");
  // The vector still holds three proteins from the earlier call. A size of 3 shows that the call
  // replaces its content and that no index of the first pass answers as well.
  driver.getProteinsForLibraryEntry(0, 6, found);
  EXPECT_EQ(found.size(), 3u);
}

TEST_F(LibraryIndexTest, TwoLibrariesShareTheirUnsearchedReference) {
  tessolin::kx_datfile configuration;
  configuration.getLibraryOptions()->setReferenceFasta("Lib", "C", "");
  configuration.getLibraryOptions()->setReferenceFasta("Lib2", "C", "");
  MSPepSearch::Setup setup;
  setup.configuration = &configuration;
  setup.jobManager = &*m_manager;
  setup.databaseNames = {"Lib", "Lib2", "A"};
  MSPepSearch driver;
  driver.setDatabaseCount(3);
  ASSERT_TRUE(driver.addNistMspFile(0, m_libraryPath, ""));
  ASSERT_TRUE(driver.addNistMspFile(1, m_libraryPath, ""));
  EXPECT_EQ(driver.finishInitialise(setup), "");
  // C is appended once although both libraries name it, and both map to number 3. The indexes are
  // not shared: two libraries against A and C make four.
  EXPECT_EQ(driver.extendedNames(), (std::vector<std::string>{"Lib", "Lib2", "A", "C"}));
  EXPECT_EQ(driver.referenceDatabaseNumbers(), (std::vector<int>{3, 3, -1}));
  EXPECT_EQ(driver.indexCount(), 4u);
}

TEST_F(LibraryIndexTest, ANucleicAcidReferenceEndsTheSearchWith580) {
  // The error ends the process instead of returning to the caller, so the index is made in a child
  // and the exit code is compared.
  const test::ChildOutcome outcome = test::runInChild(m_dir.path(), [this] { index("N", true); });
  EXPECT_EQ(outcome.exitCode, tessolin::CErrorReporter::exitCodeFor(580)) << outcome.output;
}

}  // namespace
}  // namespace korvex
