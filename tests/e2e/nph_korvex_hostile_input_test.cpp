// Requests carrying numbers no instrument writes: masses too large for the
// engine's fixed-point scale, infinities and non-numbers. Each is dropped or
// refused with its numbered message; the program never aborts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "e2e/command_line_search.h"
#include "kxparser/common/kx_md5.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// The planted spectra with line added to the first spectrum, after its peaks.
std::string plantedWith(const std::string& line) {
  std::string peaks = readFile(testDataPath("e2e/planted.mgf"));
  peaks.insert(peaks.find("END IONS"), line + "\n");
  return peaks;
}

// A fragment peak beyond the largest mass the engine represents is dropped;
// the search goes on and the planted peptide is still found.
TEST_F(CommandLineSearch, FragmentPeakBeyondTheMassScaleIsDropped) {
  for (const char* peak : {"40000", "1e308", "inf", "nan"}) {
    SCOPED_TRACE(peak);
    std::filesystem::remove(results());
    const ChildOutcome outcome =
        search(multipart(searchForm(), plantedWith(std::string(peak) + " 5")));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    ASSERT_TRUE(std::filesystem::exists(results()));
    EXPECT_NE(readFile(results()).find(",DIKPGALFWGLNR,"), std::string::npos);
  }
}

// A number of the form that is no finite number, that its field would
// read only in part, or that lies outside its field's range, is refused
// with the message the field gives for a bad value, naming the value, and a
// non-zero exit; the search writes no results. Never is a default searched
// in its place (a tolerance of NaN once ran as 0.1 Da,
// PEP_ISOTOPE_ERROR=2147483647 spun for ever, and a PFA of -1 or 0.5 was
// searched as 0 or 1 without a word).
TEST_F(CommandLineSearch, FormNumbersThatAreNoNumbersOrOutOfRangeAreRefused) {
  const struct {
    const char* field;
    const char* value;
    int message;
  } kCases[] = {
      {"TOL", "NaN", 280},
      {"TOL", "nan", 280},
      {"TOL", "INF", 280},
      {"TOL", "-inf", 280},
      {"TOL", "1,5", 280},
      {"TOL", "0x10", 280},
      {"TOL", "", 525},
      {"TOL", "1e308", 280},
      {"TOL", "-0", 280},
      {"TOL", "4.9e-324", 280},
      {"ITOL", "nan", 280},
      {"ITOL", "-INF", 280},
      {"ITOL", "0.5 Da", 280},
      {"ITOL", "", 524},
      {"ITOL", "1e308", 280},
      {"SEG", "NaN", 61},
      {"SEG", "INF", 61},
      {"SEG", "1e308", 236},
      {"SEGT", "nan", 61},
      {"SEGT", "-1", 61},
      {"SEGT", "1e308", 61},
      {"MASS", "NaN", 61},
      {"PFA", "1,5", 61},
      {"PFA", "-1", 61},
      {"PFA", "-7", 61},
      {"PFA", "0.5", 61},
      {"PFA", "1e308", 61},
      {"PRECURSOR", "inf", 61},
      {"PRECURSOR", "1e308", 61},
      {"PRECURSOR", "-5", 61},
      {"PEP_ISOTOPE_ERROR", "1,5", 61},
      {"PEP_ISOTOPE_ERROR", "2147483647", 61},
      {"PEP_ISOTOPE_ERROR", "3", 61},
      {"PEP_ISOTOPE_ERROR", "-1", 61},
      {"PEP_ISOTOPE_ERROR", "1.5", 61},
      {"PEP_ISOTOPE_ERROR", "0x2", 61},
      {"SUBCLUSTER", "50", 61},
      {"SUBCLUSTER", "-2", 61},
      {"MULTI_SITE_MODS", "2", 61},
      {"OPTION_MaxPepNumVarMods", "nan", 61},
      {"TARGET_FDR_PERCENT", "NaN", 625},
      {"TARGET_FDR_PERCENT", "101", 625},
      {"TARGET_FDR_PERCENT", "-0.5", 625},
  };
  const std::string peaks = readFile(testDataPath("e2e/planted.mgf"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    std::filesystem::remove(results());
    const ChildOutcome outcome = search(multipart(with(searchForm(), c.field, c.value), peaks));
    EXPECT_EQ(outcome.exitCode, exitFor(c.message)) << outcome.output;
    EXPECT_NE(outcome.output.find(messageTag(c.message)), std::string::npos) << outcome.output;
    // Message 236 gives the protein mass as a whole number of kDa.
    if (c.message != 236) {
      EXPECT_NE(outcome.output.find(c.value), std::string::npos) << outcome.output;
    }
    EXPECT_FALSE(std::filesystem::exists(results()));
  }
}

// The largest isotope error the form takes ends, finding the planted
// peptide, and the results file says what was searched.
TEST_F(CommandLineSearch, LargestIsotopeErrorEnds) {
  const ChildOutcome outcome = search(multipart(with(searchForm(), "PEP_ISOTOPE_ERROR", "2"),
                                                readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string file = readFile(results());
  EXPECT_NE(file.find(",DIKPGALFWGLNR,"), std::string::npos);
  EXPECT_EQ(sectionValue(resultsSection(file, "parameters"), "PEP_ISOTOPE_ERROR"), "2");
}

// Every numeric option of korvex.dat, all at once, at each extreme a file
// can hold: the search ends, by signal never, within its time limit, and
// searches with the options' warnings (MaxDatabases or SplitNumberOfQueries
// at 2147483647 once ended it out of memory).
TEST_F(CommandLineSearch, ExtremeNumericOptionsNeverStopASearchWithoutAMessage) {
  std::vector<std::string> keys;
#define KX_OPTION_INT(key, getter, defaultValue, min, max, outOfRange, notANumber) \
  keys.emplace_back(#key);
#define KX_OPTION_REAL(key, getter, defaultValue, min, max, bounds, precision, outOfRange, \
                       notANumber)                                                         \
  keys.emplace_back(#key);
#include "kxparser/configfiles/korvexdat/kx_optionkeys.def"
  ASSERT_GT(keys.size(), 50u);
  const std::string peaks = readFile(testDataPath("e2e/planted.mgf"));
  tree.setTimeLimit(120);
  for (const char* value : {"2147483647", "-2147483648", "1e308", "-1e308", "NaN", "INF", "1,5",
                            "0x10", "4.9e-324", "0", "-1"}) {
    SCOPED_TRACE(value);
    std::vector<std::string> options;
    for (const std::string& key : keys) options.push_back(key + " " + value);
    tree.setOptions(options);
    std::filesystem::remove(results());
    const ChildOutcome outcome = search(multipart(searchForm(), peaks));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_TRUE(std::filesystem::exists(results()));
  }
}

// A tag whose end mass the scale cannot hold is refused with message 407,
// which names the tag, and the search writes no results.
TEST_F(CommandLineSearch, TagMassBeyondTheMassScaleIsRefused) {
  for (const char* tag : {"100.1,ACD,1E10", "100.1,ACD,INF", "NAN,ACD,400.2", "-1E10,ACD,400.2"}) {
    SCOPED_TRACE(tag);
    const std::string tagged = std::string("BEGIN IONS\nTITLE=tagged\nPEPMASS=464.2503\n") +
                               "CHARGE=2+\nTAG=" + tag + "\nEND IONS\n";
    const ChildOutcome outcome = search(multipart(searchForm(), tagged));
    EXPECT_EQ(outcome.exitCode, exitFor(407)) << outcome.output;
    EXPECT_NE(outcome.output.find(messageTag(407)), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find(tag), std::string::npos) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(results()));
  }
}

// A query line of more than 10,000 fragment peaks, typed on the form, is
// searched with its first 10,000; its warning (message 31) stands once in
// the results file's header, though the line is parsed when it is read and
// again when it is searched.
TEST_F(CommandLineSearch, QueryLineOverTheIonLimitIsWarnedOnce) {
  std::string ions;
  for (int i = 0; i < 10100; ++i) ions += (i == 0 ? "" : ",") + std::to_string(100 + i) + ":5";
  const ChildOutcome outcome =
      search(multipartWithoutFile(with(searchForm(), "QUE", "5500.5 ions(" + ions + ")")));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string file = readFile(results());
  const std::string warning = "Max number of ions is 10000";
  const std::size_t first = file.find(warning);
  ASSERT_NE(first, std::string::npos) << resultsSection(file, "header");
  EXPECT_EQ(file.find(warning, first + 1), std::string::npos) << resultsSection(file, "header");
}

// A precursor whose higher charge lies beyond the largest peptide mass hands
// the search to one relaunched copy, which warns about that mass (134) and
// searches the rest: it never hands the search on again, and the parent,
// whichever reading thread meets the fragment peaks first, never warns.
TEST_F(CommandLineSearch, OverLimitPrecursorIsSearchedByOneRelaunchedCopy) {
  const std::string overLimit =
      "BEGIN IONS\nTITLE=over limit\nPEPMASS=6000.5\nCHARGE=2+ and 3+\n"
      "200.1 10\n300.2 20\nEND IONS\n";
  const std::filesystem::path log = tree.root() / "logs/errorlog.txt";
  std::filesystem::remove(log);
  const ChildOutcome outcome =
      search(multipart(searchForm(), overLimit + readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  ASSERT_TRUE(std::filesystem::exists(results()));
  EXPECT_NE(readFile(results()).find(",DIKPGALFWGLNR,"), std::string::npos);
  const std::string warnings = std::filesystem::exists(log) ? readFile(log) : "";
  EXPECT_NE(warnings.find("Peptide mass of 17998 is too big"), std::string::npos) << warnings;
  // Only the one child warns: the parent hands the query on unwarned, and a
  // child that handed on again would warn under a job number of its own.
  std::set<std::string> jobs;
  const std::regex job("- Job ([0-9]+) -");
  for (auto it = std::sregex_iterator(warnings.begin(), warnings.end(), job);
       it != std::sregex_iterator(); ++it) {
    jobs.insert((*it)[1]);
  }
  EXPECT_EQ(jobs.size(), 1u) << warnings;
}

// The planted spectra as mzML, with text put before the root element.
std::string mzmlWithProlog(const std::string& prolog) {
  std::string document = readGzipFile(testDataPath("e2e/bsa1_subset.mzML.gz"));
  document.insert(document.find("?>") + 2, "\n" + prolog);
  return document;
}

Fields mzmlForm() { return with(searchForm(), "FORMAT", "mzML (.mzML)"); }

// A document type declaration is refused wherever it stands: its entities
// are never expanded, however far past the start it hides.
TEST_F(CommandLineSearch, DocumentTypeFarIntoAnMzmlUploadIsRefused) {
  std::string bomb = "<!DOCTYPE mzML [<!ENTITY a0 \"xxxxxxxxxx\">";
  for (int i = 1; i < 9; ++i) {
    std::string value;
    for (int k = 0; k < 10; ++k) value += "&a" + std::to_string(i - 1) + ";";
    bomb += "<!ENTITY a" + std::to_string(i) + " \"" + value + "\">";
  }
  const std::string prolog = std::string(70 * 1024, ' ') + "<!--" + std::string(10, 'c') +
                             "-->\n<?pi x?>\n" + bomb + "]>\n";
  std::string document = mzmlWithProlog(prolog);
  document.insert(document.find("<mzML") + 5, " title=\"&a8;\"");
  const ChildOutcome outcome = search(multipart(mzmlForm(), document));
  EXPECT_EQ(outcome.exitCode, exitFor(436)) << outcome.output;
  EXPECT_NE(outcome.output.find("a document type declaration is not accepted"), std::string::npos)
      << outcome.output;
  // The message names the file the user uploaded, not the engine's copy.
  EXPECT_NE(outcome.output.find("planted.mgf"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find(".unsort"), std::string::npos) << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(results()));
  // Nor is the request kept beside it.
  EXPECT_FALSE(std::filesystem::exists(results().string() + ".inp"));
}

// A compressed peak array unpacks no further than its declared values; the
// upload is refused with message 527, never inflated to gigabytes.
TEST_F(CommandLineSearch, CompressedMzmlArrayBeyondItsLengthIsRefused) {
  std::string document = mzmlWithProlog("");
  const std::size_t array = document.find("<binaryDataArray ");
  const std::string plain = "accession=\"MS:1000576\" name=\"no compression\"";
  document.replace(document.find(plain, array), plain.size(),
                   "accession=\"MS:1000574\" name=\"zlib compression\"");
  const std::string zeros(8u << 20, '\0');
  uLongf size = compressBound(zeros.size());
  std::string packed(size, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9),
            Z_OK);
  // Broken into lines, as writers do: valid Base64 for the schema.
  const std::string text = tessolin::kx_md5::toBase64(
      reinterpret_cast<const unsigned char*>(packed.data()), size, false);
  const std::size_t begin = document.find("<binary>", array) + 8;
  document.replace(begin, document.find("</binary>", begin) - begin, text);
  const ChildOutcome outcome = search(multipart(mzmlForm(), document));
  EXPECT_EQ(outcome.exitCode, exitFor(527)) << outcome.output.substr(0, 2000);
  EXPECT_NE(outcome.output.find("the array unpacks to more than"), std::string::npos)
      << outcome.output.substr(0, 2000);
  EXPECT_FALSE(std::filesystem::exists(results()));
}

// A fingerprint of serum albumin against the BSA set's database.
class HostileFingerprint : public CommandLineSearch {
 protected:
  void SetUp() override {
    writeFile(tree.root() / "bsa.fasta", readGzipFile(testDataPath("e2e/bsa_subset.fasta.gz")));
    ASSERT_TRUE(tree.addDatabase("bsa", tree.root() / "bsa.fasta"));
  }

  // Searches the albumin masses with line added; albumin must still come
  // first. Returns the error log the search wrote its warnings to.
  std::string searchWith(const Fields& form, const std::string& line) {
    const std::filesystem::path log = tree.root() / "logs/errorlog.txt";
    std::filesystem::remove(log);
    const ChildOutcome outcome =
        search(multipart(form, massList("e2e/pmf_bsa_albumin.txt") + line + "\n"));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    if (std::filesystem::exists(results())) {
      const std::string summary = resultsSection(readFile(results()), "summary");
      EXPECT_TRUE(sectionValue(summary, "h1").starts_with("P02769")) << sectionValue(summary, "h1");
    } else {
      ADD_FAILURE() << "no results";
    }
    return std::filesystem::exists(log) ? readFile(log) : std::string();
  }

  static Fields form() { return fingerprintForm(); }
};

// A mass far outside the engine's range is dropped with message 133 or 134,
// which shows it as a whole number however large it is.
TEST_F(HostileFingerprint, MassOutOfRangeIsShownInItsMessage) {
  struct Case {
    const char* mass;
    int message;
    const char* shown;
  };
  const Case cases[] = {
      {"2.4e10", 134, "Peptide mass of 23999999998 is too big for a PMF search."},
      {"1e308", 134, "Peptide mass of 9223372036854775807 is too big for a PMF search."},
      {"inf", 134, "Peptide mass of 9223372036854775807 is too big for a PMF search."},
      {"-1e308", 133, "Peptide mass of -9223372036854775808 is too small."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mass);
    const std::string log = searchWith(form(), c.mass);
    EXPECT_NE(log.find(messageTag(c.message).substr(1, 6)), std::string::npos) << log;
    EXPECT_NE(log.find(c.shown), std::string::npos) << log;
  }
}

// A huge intensity is written into the query line so that it reads back:
// the engine never refuses a line it wrote itself.
TEST_F(HostileFingerprint, HugeIntensityReadsBack) {
  const std::string log = searchWith(form(), "1234.5 1e308");
  EXPECT_EQ(log.find("M00088"), std::string::npos) << log;
}

}  // namespace
}  // namespace korvex::test
