// The Options section of korvex.dat: every key's default and reaction to
// good, out-of-range and non-numeric values, the keys with a syntax of their
// own, the numbered and named key families, the checks after the section and
// copying.

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datfile_fixture.h"
#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"

namespace tessolin {
namespace {

// Numbers of the messages the tests expect. kBadLine is the general one, whose text quotes the
// line at fault; the ICAT filter, a refused waitfor, a column arrangement and a colour scheme have
// numbers of their own.
constexpr int kBadLine = 0x606;
constexpr int kEmptyIcat = 0x620;
constexpr int kExecFormat = 0x621;
constexpr int kExecWaitfor = 0x622;
constexpr int kBadArrangement = 0x624;
constexpr int kBadScheme = 0x629;
// Only gives the reader a file name to put into its messages; the lines themselves come from the
// tests.
constexpr const char* kPath = "/conf/korvex.dat";

// These overloads turn each getter's result into text, so that one table can hold all value types.
// A getter returning const char* would pick the bool overload, because a pointer converts to bool
// before it converts to std::string.
std::string show(const std::string& value) { return value; }
std::string show(int value) { return std::to_string(value); }
std::string show(bool value) { return value ? "true" : "false"; }
// Stream output drops trailing zeros and rounds to six significant digits, so 0.25 shows as
// "0.25", where std::to_string would give "0.250000". A single-precision 0.1 also shows as plain
// "0.1".
std::string show(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

using Getter = std::function<std::string(const kx_korvexoptions&)>;

// Each key's getter, by key name.
const std::map<std::string_view, Getter>& getters() {
  // The key definitions are included here with macros that turn each row into a map entry, so a
  // key added there gets its getter without an edit here. The # operator makes the key a string
  // literal, which lives long enough for the string_view map keys.
  static const std::map<std::string_view, Getter> table = {
#define KX_OPTION_TEXT(key, getter, ...) \
  {#key, [](const kx_korvexoptions& o) { return show(o.getter()); }},
#define KX_OPTION_CHOICE(key, getter, ...) \
  {#key, [](const kx_korvexoptions& o) { return show(o.getter()); }},
#define KX_OPTION_INT(key, getter, ...) \
  {#key, [](const kx_korvexoptions& o) { return show(o.getter()); }},
#define KX_OPTION_REAL(key, getter, ...) \
  {#key, [](const kx_korvexoptions& o) { return show(o.getter()); }},
#define KX_OPTION_FLAG(key, getter, ...) \
  {#key, [](const kx_korvexoptions& o) { return show(o.getter()); }},
#include "kxparser/configfiles/korvexdat/kx_optionkeys.def"
  };
  return table;
}

// Reads lines into one object, as the section reader of korvex.dat does.
class Options : public testing::Test {
 protected:
  // Takes one line at a time with no header or end line. The checks that follow a whole section
  // run only when finish() is called, so a test that depends on them must call it after its last
  // read().
  void read(const std::string& line) { m_reader.readLine(line); }
  void finish() { m_reader.finish(); }
  std::vector<int> numbers() const {
    // Messages are numbered from 1, so the loop runs up to and including count().
    std::vector<int> result;
    for (int i = 1; i <= m_errors.count(); ++i) result.push_back(m_errors.numberAt(i));
    return result;
  }
  // Empties the list after copying it, so the next check in the same test sees only messages
  // recorded since this call.
  std::vector<int> takeNumbers() {
    std::vector<int> result = numbers();
    m_errors.clear();
    return result;
  }

  kx_korvexoptions m_options;
  kx_errs m_errors;
  // Must stay below m_options and m_errors: members are built in the order of declaration, and
  // this one is built from those two.
  kx_optionsreader m_reader{m_options, m_errors, kPath};
};

// A value and what the key shows afterwards; message 0 means none.
struct Outcome {
  const char* value;  // null: the key has no such value
  const char* shown;
  int message;
};

// One row of the table. The texts are plain pointers, so whatever they point to must outlive the
// table. The expected values are written as show() gives them, for example "true" for a flag and
// "0.05" for a real.
struct KeyCase {
  const char* key;
  const char* defaultShown;
  Outcome good;
  Outcome outOfRange;  // read after the good value
  Outcome notANumber;  // read after the good value again
};

// Fills the place of a value that a key cannot have, such as "not a number" for a text key. The
// null value makes the test skip that step.
constexpr Outcome kNone = {nullptr, "", 0};
constexpr int W = kBadLine;

// Text keys that refuse an empty value: an empty value restores the default.
#define NOT_EMPTY(key, def) \
  KeyCase { key, def, {"a b/\"c\" d", "a b/\"c\" d", 0}, {"", def, W}, kNone }
// Text keys that take every value, the empty one included.
#define ANY_TEXT(key) \
  KeyCase { key, "", {"x \"y\" z", "x \"y\" z", 0}, {"", "", 0}, kNone }
// Flags that are false unless 1; a value that is not a number keeps or resets.
#define FLAG_OFF(key, nanShown)                                             \
  KeyCase {                                                                 \
    key, "false", {"1", "true", 0}, {"5", "false", 0}, { "x", nanShown, 0 } \
  }
// Here the good value is 0, so the flag is false before each bad one. A 5 leaves it false, which
// shows that it neither counts as true nor restores the default. With "x", a shown "true" means
// that the default came back.
#define FLAG_ON(key, nanShown)                                              \
  KeyCase {                                                                 \
    key, "true", {"0", "false", 0}, {"5", "false", 0}, { "x", nanShown, 0 } \
  }

// The long defaults are kept as named strings at namespace scope because the table stores their
// c_str() pointers; a temporary string in a row would leave its pointer dangling.
const std::string kLibrarySearchDefault =
    "../bin/korvex-libsearch m a P $peptidetoleranceunit $peptidetolerance "
    "$iontoleranceunit $iontolerance /LIB $libname /INP $inputfile /OUTTAB $outputfile /HITS 10 "
    "/MinMF 0 /NumCompared /OutPrecursorMz /OutDeltaPrecursorMz /OutSpecNum";
const std::string kFeaturesDefault =
    "kScore,lgDScore, mrCalc, charge, dM, dMppm, absDM, absDMppm, isoDM, isoDMppm, mc, varmods, "
    "totInt, intMatchedTot,relIntMatchedTot";
const std::string kResfileCacheDefault =
    "master_results.pl,master_results_2.pl,peptide_view.pl,protein_view.pl,export_dat.pl,"
    "export_dat_2.pl,kx-createpip.exe,KXAnatomiser.class,zentq_getpeaklist.pl,msms_gif.pl,"
    "nph-korvex.exe,kx-searchcontrol.exe,client.pl";
// Close to the list above but not equal to it: kx-createpip.exe, msms_gif.pl and client.pl are
// missing here. The two cannot be merged into one constant.
const std::string kResultsCacheDefault =
    "master_results.pl,master_results_2.pl,peptide_view.pl,protein_view.pl,export_dat.pl,"
    "export_dat_2.pl,KXAnatomiser.class,zentq_getpeaklist.pl,nph-korvex.exe,kx-searchcontrol.exe";

const std::vector<KeyCase>& keyCases() {
  // A key may have more than one row. MaxDatabases has two, because each row holds one
  // out-of-range value: 10 is too low and gives the default 64, while 2147483647 is too high and
  // leaves 100000.
  static const std::vector<KeyCase> cases = {
      // Files and directories
      KeyCase{"SaveLastQueryAsc", "false", {"1", "true", 0}, {"5", "false", 0}, {"x", "true", 0}},
      KeyCase{
          "SaveEveryLastQueryAsc", "true", {"0", "false", 0}, {"1", "true", 0}, {"x", "false", 0}},
      NOT_EMPTY("LastQueryAscFile", "../logs/lastquery.asc"),
      NOT_EMPTY("ErrorLogFile", "../logs/errorlog.txt"),
      NOT_EMPTY("SearchLogFile", "../logs/searches.log"),
      NOT_EMPTY("MonitorLogFile", "../logs/monitor.log"),
      NOT_EMPTY("InterFileBasePath", "../data"),
      NOT_EMPTY("InterFileRelPath", "../data"),
      NOT_EMPTY("TestDirectory", "../data/test"),
      NOT_EMPTY("KorvexControlFile", "../data/korvex.control"),
      NOT_EMPTY("KorvexNodeControlFile", "../data/korvexnode.control"),
      NOT_EMPTY("KorvexJobIdFile", "../data/korvex.job"),
      NOT_EMPTY("GetSeqJobIdFile", "../data/getseq.job"),
      KeyCase{"UniqueJobStartNumber", "1234", {"0", "0", 0}, {"-5", "1234", W}, {"x", "0", 0}},
      NOT_EMPTY("MonitorPidFile", "../bin/monitor.pid"),
      NOT_EMPTY("CacheDirectory", "../data/cache/%Y/%m"),
      NOT_EMPTY("MailTempFile", "/tmp/MXXXXXX"),
      // Programs, scripts and pages
      NOT_EMPTY("KorvexCmdLine", "../cgi/nph-korvex.exe"),
      NOT_EMPTY("ResultsPerlScript", "../cgi/master_results.pl"),
      NOT_EMPTY("ResultsPerlScript_2", "../cgi/master_results_2.pl"),
      NOT_EMPTY("NoResultsScript", "../cgi/master_results.pl"),
      NOT_EMPTY("ResultsFullURL", "http://localhost/cgi/master_results.pl"),
      NOT_EMPTY("ResultsFullURL_2", "http://localhost/cgi/master_results_2.pl"),
      NOT_EMPTY("LogoImageFile", "../images/88x31_logo_white.gif"),
      NOT_EMPTY("FormVersion", "1.01"),
      ANY_TEXT("KorvexMessage"),
      ANY_TEXT("TaxBrowserUrl"),
      ANY_TEXT("HomologyPermutations"),
      KeyCase{"ResfileCache", kResfileCacheDefault.c_str(), {"a,b", "a,b", 0}, {"", "", 0}, kNone},
      KeyCase{"ResultsCache", kResultsCacheDefault.c_str(), {"a,b", "a,b", 0}, {"", "", 0}, kNone},
      ANY_TEXT("ResultsFileFormatVersion"),
      FLAG_OFF("EncryptURL", "false"),
      KeyCase{"SearchSubmitMode", "async", {"direct", "direct", 0}, {"Direct", "async", W}, kNone},
      NOT_EMPTY("CompressTool_AA", "../bin/kx-compress.exe $dbname $dbpath"),
      NOT_EMPTY("CompressTool_NA", "../bin/kx-compress.exe $dbname $dbpath"),
      NOT_EMPTY("CompressTool_SL",
                "../bin/NIST/lib2nistcl/lib2nistcl.exe -log9 $logfile -msp2peplib $inputfile "
                "$outputdirectory"),
      NOT_EMPTY("LibrarySearch", kLibrarySearchDefault.c_str()),
      // Mail
      KeyCase{"EmailUsersEnabled", "false", {"1", "true", 0}, {"2", "false", 0}, {"x", "true", 0}},
      KeyCase{"EmailErrorsEnabled", "false", {"1", "true", 0}, {"0", "false", 0}, {"x", "true", 0}},
      KeyCase{"MailTransport", "2", {"0", "0", 0}, {"7", "2", W}, {"x", "0", 0}},
      ANY_TEXT("EmailService"),
      ANY_TEXT("EmailPassword"),
      ANY_TEXT("EmailProfile"),
      NOT_EMPTY("sendmailPath", "/usr/lib/sendmail"),
      ANY_TEXT("EmailFromUser"),
      KeyCase{"EmailFromTextName", "", {"\"Korvex Admin\"", "Korvex Admin", 0}, {"", "", 0}, kNone},
      KeyCase{"EmailTimeOutPeriod", "120", {"1", "1", 0}, {"0", "120", W}, {"x", "1", 0}},
      KeyCase{"MonitorEmailCheckFreq", "300", {"60", "60", 0}, {"-1", "300", W}, {"x", "60", 0}},
      ANY_TEXT("ErrMessageEmailTo"),
      KeyCase{"MonitorTestTimeout", "1200", {"5", "5", 0}, {"0", "1200", W}, {"x", "5", 0}},
      // Accounts, permissions, memory and proxy
      NOT_EMPTY("NTMonitorGroup", "Administrators"),
      NOT_EMPTY("NTIUserGroup", "Guests"),
      KeyCase{"UnixWebUserGroup", "-1", {"48", "48", 0}, kNone, {"x", "48", 0}},
      FLAG_OFF("ForkForUnixApache", "false"),
      KeyCase{"SeparateLockMem", "0", {"3", "3", 0}, {"-1", "0", W}, {"x", "3", 0}},
      KeyCase{"ProxyType", "Auto", {"wpad", "WPAD", 0}, {"direct", "Auto", W}, kNone},
      FLAG_OFF("UseHTTPProxyForFTP", "false"),
      FLAG_OFF("UseHTTPProxyForHTTPS", "false"),
      ANY_TEXT("proxy_server"),
      ANY_TEXT("proxy_username"),
      ANY_TEXT("proxy_password"),
      ANY_TEXT("DataUrlInternalHosts"),
      KeyCase{"TransferTimeout", "3600", {"5", "5", 0}, {"0", "3600", W}, {"x", "3600", W}},
      KeyCase{"TransferMinBytesPerSec", "512", {"1", "1", 0}, {"-3", "512", W}, {"x", "512", W}},
      // Display and reports
      KeyCase{"MassDecimalPlaces", "2", {"20", "20", 0}, {"21", "2", W}, {"x", "20", 0}},
      KeyCase{"IonsDecimalPlaces", "2", {"20", "20", 0}, {"21", "2", W}, {"x", "20", 0}},
      KeyCase{"IntensitySigFigs", "2", {"1", "1", 0}, {"0", "2", W}, {"x", "1", 0}},
      KeyCase{"MaxDescriptionLen", "100", {"1", "1", 0}, {"0", "100", W}, {"x", "100", 0}},
      NOT_EMPTY("SpectrumViewerDefaultColourScheme", "screen"),
      KeyCase{"ShowSubSets", "0", {"0.5", "0.5", 0}, {"1.5", "0", 0}, {"x", "0.5", 0}},
      FLAG_OFF("RequireBoldRed", "false"),
      FLAG_OFF("LabelAll", "false"),
      FLAG_OFF("ShowAllFromErrorTolerant", "false"),
      KeyCase{"MinPepLenInPepSummary", "7", {"1", "1", 0}, {"0", "7", 0}, {"x", "1", 0}},
      KeyCase{"SortUnassigned",
              "scoredown",
              {"queryup", "queryup", 0},
              {"QueryUp", "scoredown", W},
              kNone},
      KeyCase{"SelectSwitch", "1000", {"1", "1", 0}, {"0", "1000", W}, {"x", "1", 0}},
      KeyCase{"Mudpit", "1000", {"-5", "-5", 0}, kNone, {"x", "-5", W}},
      KeyCase{"MudpitSwitch", "0.001", {"0.5", "0.5", 0}, {"-0.5", "0.001", W}, {"x", "0.5", 0}},
      KeyCase{
          "SVGSpectrumSwitch", "2000", {"0", "0", 0}, {"250000", "100000", W}, {"x", "2000", 0}},
      KeyCase{"DisplayNonSignificantMatches", "0", {"2", "2", 0}, {"3", "2", W}, {"x", "0", 0}},
      KeyCase{"ProteinFamilySwitch", "1", {"5", "5", 0}, {"0", "1", W}, {"x", "1", 0}},
      // Search limits and scoring
      KeyCase{"MaxSequenceLen",
              "80000",
              {"200000", "200000", 0},
              {"100", "80000", W},
              {"x", "80000", 0}},
      KeyCase{"MaxNumPeptides", "20000", {"1", "1", 0}, {"0", "20000", W}, {"x", "1", 0}},
      KeyCase{"MaxQueries", "10000", {"10", "10", 0}, {"5", "10", 0}, {"x", "10", 0}},
      KeyCase{"MaxDatabases", "64", {"100", "100", 0}, {"10", "64", W}, {"x", "64", 0}},
      KeyCase{"MaxDatabases",
              "64",
              {"100000", "100000", 0},
              {"2147483647", "100000", W},
              {"x", "64", 0}},
      KeyCase{"MaxVarMods", "9", {"32", "32", 0}, {"33", "9", W}, {"x", "32", 0}},
      KeyCase{"MaxEtVarMods", "2", {"31", "31", 0}, {"32", "2", W}, {"x", "31", 0}},
      KeyCase{"MaxPepModArrangements",
              "64",
              {"1000000", "1000000", 0},
              {"2000000", "2000000", W},
              {"x", "64", W}},
      KeyCase{"MaxPepNumVarMods", "3", {"10000", "10000", 0}, {"10001", "10001", W}, {"x", "3", W}},
      KeyCase{"MaxPepNumModifiedSites", "5", {"0", "0", 0}, {"-1", "5", W}, {"x", "5", W}},
      KeyCase{"MinPepLenInSearch", "3", {"-2", "-2", 0}, kNone, {"x", "3", W}},
      KeyCase{"ErrTolMaxAccessions", "0", {"7", "7", 0}, {"-1", "0", W}, {"x", "7", 0}},
      KeyCase{"MinEtagMassDelta", "-130", {"-50.5", "-50.5", 0}, kNone, {"x", "-130", 0}},
      KeyCase{"MaxEtagMassDelta", "1770", {"2000.5", "2000.5", 0}, kNone, {"x", "1770", 0}},
      KeyCase{"MaxConcurrentSearches", "10", {"1", "1", 0}, {"0", "10", W}, {"x", "10", 0}},
      KeyCase{"MaxSearchesPerUser", "0", {"5", "5", 0}, {"-1", "0", W}, {"x", "0", 0}},
      FLAG_ON("StoreModPermutations", "true"),
      FLAG_ON("IteratePMFIntensities", "true"),
      FLAG_ON("AutoSelectCharge", "true"),
      KeyCase{"CentroidWidth", "0.25", {"0.5", "0.5", 0}, {"10", "0.5", W}, {"x", "0.25", 0}},
      KeyCase{"CentroidWidthCount", "1000", {"1", "1", 0}, {"0", "1000", W}, {"x", "1", 0}},
      KeyCase{"DechargeFragmentPeaks", "10", {"-1", "-1", 0}, kNone, {"x", "10", 0}},
      KeyCase{"MinPeakIteration", "1", {"10", "10", 0}, {"11", "1", W}, {"x", "10", 0}},
      KeyCase{"IgnoreIonsScoreBelow", "0", {"12.5", "12.5", 0}, {"-1", "0", W}, {"x", "12.5", 0}},
      KeyCase{"SigThreshold", "0.05", {"0.5", "0.5", 0}, {"1", "0.5", W}, {"x", "0.05", 0}},
      KeyCase{"SiteAnalysisMD10Prob", "0.1", {"0.5", "0.5", 0}, {"0", "0.5", W}, {"x", "0.1", 0}},
      KeyCase{"ProteinsInResultsFile", "2", {"3", "3", 0}, {"4", "2", W}, {"x", "3", 0}},
      KeyCase{"DecoyTypeSpecific", "1", {"8", "8", 0}, {"9", "1", W}, {"x", "8", 0}},
      KeyCase{"DecoyTypeNoEnzyme", "3", {"1", "1", 0}, {"0", "3", W}, {"x", "1", 0}},
      KeyCase{"FeatureTableLength", "30000", {"0", "0", 0}, {"-1", "30000", W}, {"x", "0", 0}},
      KeyCase{"FeatureTableMinScore", "13", {"0.5", "0.5", 0}, {"0", "0.5", W}, {"x", "13", 0}},
      KeyCase{"ICATLight", "ICAT_light", {"L", "L", 0}, {"", "", 0}, kNone},
      KeyCase{"ICATHeavy", "ICAT_heavy", {"H", "H", 0}, {"", "", 0}, kNone},
      KeyCase{"ICATFilter", "C", {"K", "K", 0}, {"", "C", kEmptyIcat}, kNone},
      KeyCase{"ICATQuantitationMethod", "ICAT", {"SILAC", "SILAC", 0}, {"", "", 0}, kNone},
      FLAG_OFF("MatchOppositeCrosslinkPairs", "false"),
      KeyCase{"MaxIntactCrosslinkPeptides", "1000000", {"-3", "-3", 0}, kNone, {"x", "1000000", 0}},
      // Threads, splitting and databases
      KeyCase{
          "KorvexFileProcessingThreads", "4", {"-100", "-100", 0}, {"0", "4", W}, {"x", "4", 0}},
      KeyCase{"InputFileParsingThreads", "4", {"16", "16", 0}, {"-100", "4", W}, {"x", "4", 0}},
      KeyCase{"ChunkReadingThreads", "4", {"-1", "4", 0}, {"0", "4", W}, {"x", "4", 0}},
      KeyCase{"ChunkPreparationThreads", "4", {"2", "2", 0}, {"-2", "4", W}, {"x", "4", 0}},
      KeyCase{"CreatePipThreads", "4", {"0", "0", 0}, {"-1", "4", W}, {"x", "4", 0}},
      KeyCase{
          "CreatePipThreadBlockSize", "2000", {"1", "1", 0}, {"0", "2000", W}, {"x", "2000", 0}},
      KeyCase{"SplitNumberOfQueries", "1000", {"1", "1", 0}, {"0", "1000", W}, {"x", "1", 0}},
      KeyCase{"SplitDataFileSize", "10000000", {"5", "5", 0}, {"0", "10000000", W}, {"x", "5", 0}},
      KeyCase{
          "TransferParsingToNodes", "true", {"0", "false", 0}, {"5", "true", W}, {"x", "true", 0}},
      FLAG_ON("MoveOldDbToOldDir", "true"),
      FLAG_ON("RemoveOldIndexFiles", "true"),
      KeyCase{"SaveSpectralLibraryFiles", "0", {"1", "1", 0}, kNone, {"x", "0", 0}},
      KeyCase{"SpectraPerLibraryBlock", "500000", {"1", "1", 0}, {"0", "1", W}, {"x", "500000", 0}},
      KeyCase{"CrawlerNumPeaksPer100Da",
              "100",
              {"1000000", "1000000", 0},
              {"1000001", "1000000", W},
              {"x", "100", 0}},
      // Percolator
      FLAG_OFF("Percolator", "false"),
      NOT_EMPTY("PercolatorFeatures", kFeaturesDefault.c_str()),
      KeyCase{"PercolatorMinQueries", "750", {"1", "1", 0}, {"0", "750", W}, {"x", "750", 0}},
      KeyCase{"PercolatorMinSequences", "100", {"1", "1", 0}, {"0", "100", W}, {"x", "100", 0}},
      FLAG_OFF("PercolatorUseProteins", "false"),
      FLAG_OFF("PercolatorUseRT", "false"),
      NOT_EMPTY("PercolatorExeFlags", "-i 10 -D 14 -v 0"),
      KeyCase{"PercolatorTargetRankScoreThreshold",
              "20",
              {"1", "1", 0},
              {"0", "20", W},
              {"x", "20", 0}},
      KeyCase{"PercolatorTargetRankRelativeThreshold",
              "0.2",
              {"0", "0", 0},
              {"1", "0", W},
              {"x", "0.2", 0}},
  };
  return cases;
}

TEST_F(Options, EveryKeyHasItsDefaultAndReactsToGoodAndBadValues) {
  // Collects the keys the table has tried, so the loop at the end can find a table-driven key that
  // has no row.
  std::set<std::string_view> covered;
  for (const KeyCase& c : keyCases()) {
    SCOPED_TRACE(c.key);
    covered.insert(c.key);
    const auto getter = getters().find(c.key);
    // Has to be an ASSERT, since the iterator is dereferenced just below; a key without a getter
    // ends the test here.
    ASSERT_NE(getter, getters().end());
    // Each row gets a new object and reader, so one key cannot influence another and the default
    // can be checked before any line is read.
    kx_korvexoptions options;
    kx_errs errors;
    kx_optionsreader reader(options, errors, kPath);
    EXPECT_EQ(getter->second(options), c.defaultShown);

    // Reads the good value first each time, because the result of a bad one may depend on what was
    // there. CentroidWidth 10 after 0.5 shows 0.5, so the value was kept; MaxEtVarMods 32 after 31
    // shows 2, so the default was restored. From a fresh object the two reactions would look the
    // same.
    const auto apply = [&](const Outcome& outcome, const char* what) {
      if (outcome.value == nullptr) return;
      SCOPED_TRACE(what);
      errors.clear();
      reader.readLine(std::string(c.key) + " " + c.good.value);
      // Drops anything the preparing line recorded, so the count below belongs to the tested value
      // alone. A good value that warns is still caught, since the first step reads it a second
      // time.
      errors.clear();
      reader.readLine(std::string(c.key) + " " + outcome.value);
      EXPECT_EQ(getter->second(options), outcome.shown);
      // Checks the number of messages as well as the kind: a bad value may give one warning at
      // most, and a silent correction none.
      EXPECT_EQ(errors.count(), outcome.message ? 1 : 0) << errors.lastText();
      if (outcome.message) {
        EXPECT_EQ(errors.lastNumber(), outcome.message);
      }
    };
    apply(c.good, "good");
    apply(c.outOfRange, "out of range");
    apply(c.notANumber, "not a number");
  }
  // Every key read by the table's rules, not by a rule of its own, is here.
  for (const kx_optionkey& row : optionKeys()) {
    // Keys of the special kind have a syntax that does not fit the three outcomes, so they are not
    // required to have a row.
    if (row.kind != kx_optionkey::Kind::kSpecial) {
      EXPECT_TRUE(covered.contains(row.key)) << row.key;
    }
  }
}

TEST(OptionKeys, AreUniqueAndEachIsFound) {
  std::set<std::string_view> seen;
  for (const kx_optionkey& row : optionKeys()) {
    // insert() reports false for a key already in the set, which is how a duplicate shows up.
    EXPECT_TRUE(seen.insert(row.key).second) << row.key;
    // Compares addresses, not contents: the lookup must return the row in the table itself, so a
    // version that returns a copy of the row fails.
    EXPECT_EQ(findOptionKey(row.key), &row);
  }
  // The lookup is case-sensitive, so this spelling is an unknown key.
  EXPECT_EQ(findOptionKey("maxqueries"), nullptr);
}

TEST_F(Options, WarningNamesTheFileAndTheLineAndUnknownKeysAreKeptSilently) {
  // The trailing blanks are there on purpose: neither the message nor the stored line may contain
  // them.
  read("IntensitySigFigs 0   ");
  read("maxqueries 5");
  read("MaxQueries:20");
  read("# MaxQueries 30");
  EXPECT_EQ(m_options.getIntensitySigFigs(), 2);
  // None of the three later lines sets the value: one has the wrong letter case, one has a colon
  // straight after the key, and one is a comment.
  EXPECT_EQ(m_options.getMaxQueries(), 10000);
  ASSERT_EQ(numbers(), std::vector<int>{kBadLine});
  EXPECT_EQ(m_errors.lastText(),
            "Error in line in Options section of the configuration file /conf/korvex.dat: "
            "IntensitySigFigs 0");
  // Refused, unknown and commented lines are all stored in their order, so what the reader cannot
  // use is not lost from the section.
  ASSERT_EQ(m_options.propertyCount(), 4);
  EXPECT_EQ(m_options.lineAt(0), "IntensitySigFigs 0");
  EXPECT_EQ(m_options.lineAt(1), "maxqueries 5");
}

TEST_F(Options, PasswordsNeverReachAMessage) {
  // The lines vary the form: with a value, without one and with a colon in place of the space.
  // Each form could take a different path to a warning that quotes its line.
  for (const char* line : {"proxy_password s3cr\"et", "EmailPassword s3cr\"et", "proxy_password",
                           "proxy_password:s3cr\"et", "EmailPassword"}) {
    read(line);
  }
  // The line without a value leaves the typed password empty, while the stored text can still be
  // looked up. Only the messages must be free of it.
  EXPECT_EQ(m_options.getProxyPassword(), "");
  EXPECT_EQ(m_options.valueOf("proxy_password"), "s3cr\"et");
  for (int i = 1; i <= m_errors.count(); ++i) {
    // Searches for the part before the quote, so a message that broke the value off at the quote
    // would be caught too.
    EXPECT_EQ(m_errors.textAt(i).find("s3cr"), std::string::npos) << m_errors.textAt(i);
  }
}

// The default peptide limit is a quarter of the sequence length in force: 80000 gives 20000, and
// 200000 gives 50000.
TEST_F(Options, SequenceLengthSizesThePeptideLimit) {
  read("MaxSequenceLen 50");
  // A length of 50 is refused, so the default length and the limit that goes with it both stand.
  EXPECT_EQ(m_options.getMaxSequenceLen(), 80000);
  EXPECT_EQ(m_options.getMaxNumPeptides(), 20000);
  EXPECT_EQ(takeNumbers(), std::vector<int>{kBadLine});
  read("MaxSequenceLen 200000");
  EXPECT_EQ(m_options.getMaxNumPeptides(), 50000);
  read("MaxSequenceLen 1000");
  // A refused limit falls back to the quarter of the current length, 1000 / 4 = 250, and not to
  // the 20000 of a new object. The order of the two lines therefore matters.
  read("MaxNumPeptides 0");
  EXPECT_EQ(m_options.getMaxNumPeptides(), 250);
  EXPECT_EQ(takeNumbers(), std::vector<int>{kBadLine});
}

// A value below zero is treated differently from one that is too large: in the table above, an
// excessive value is kept with a warning, but here the default returns.
TEST_F(Options, NegativeModificationLimitsFallBackToTheirDefaults) {
  read("MaxPepModArrangements -1");
  read("MaxPepNumVarMods -20");
  EXPECT_EQ(m_options.getMaxPepModArrangements(), 64);
  EXPECT_EQ(m_options.getMaxPepNumVarMods(), 3);
  EXPECT_EQ(numbers(), (std::vector<int>{kBadLine, kBadLine}));
}

TEST_F(Options, ProxyTypeKeepsItsSpellingAndGivesTheAccessType) {
  EXPECT_EQ(m_options.getProxyAccessType(), kx_korvexoptions::kProxyAuto);
  // The value is matched without regard to letter case but stored in its standard spelling, so
  // callers can compare the text directly.
  read("ProxyType ENVIRONMENT");
  EXPECT_EQ(m_options.getProxyType(), "Environment");
  EXPECT_EQ(m_options.getProxyAccessType(), kx_korvexoptions::kProxyEnvironment);
  // The key alone is a bad line: the type goes back to Auto and a warning is recorded.
  read("ProxyType");
  EXPECT_EQ(m_options.getProxyType(), "Auto");
  EXPECT_EQ(numbers(), std::vector<int>{kBadLine});
}

TEST_F(Options, SingleAndDoublePrecisionReals) {
  read("CentroidWidth 0.1");
  read("SigThreshold 0.1");
  // CentroidWidth is read in single precision, so it holds about 0.1000000015 and would not equal
  // the double 0.1. SigThreshold is read in double precision and does.
  EXPECT_EQ(m_options.getCentroidWidth(), static_cast<double>(0.1f));
  EXPECT_EQ(m_options.getSigThreshold(), 0.1);
  read("Vmemory 123456789");
  // Vmemory goes through single precision as well. Near this size such numbers are 8 apart, and
  // the nearest multiple of 8 to 123456789 is 123456792.
  EXPECT_EQ(m_options.getVmemory(), 123456792);
  read("Vmemory 1.5e3xyz");
  // Reading stops at the first character that cannot belong to the number, so 1.5e3 counts and the
  // letters after it are ignored.
  EXPECT_EQ(m_options.getVmemory(), 1500);
  read("Vmemory -2");
  // A negative size leaves the earlier value in place.
  EXPECT_EQ(m_options.getVmemory(), 1500);
  read("Vmemory 1e30");
  // The value does not fit into 64 bits, so it is held at the largest one; a plain cast of such a
  // number to an integer would be undefined.
  EXPECT_EQ(m_options.getVmemory(), INT64_MAX);
  read("Vmemory many");
  EXPECT_EQ(m_options.getVmemory(), -1);
  EXPECT_EQ(numbers(), std::vector<int>{kBadLine});
}

TEST_F(Options, DefaultsOfTheCompoundKeys) {
  EXPECT_EQ(m_options.getReportNumberChoices(), (std::vector<int>{5, 10, 20, 30, 40, 50}));
  EXPECT_EQ(m_options.getTargetFDRPercentages(), (std::vector<double>{0.1, 0.2, 0.5, 1, 2, 5}));
  // An index counted from 0: entry 3 of the list above is 1 per cent.
  EXPECT_EQ(m_options.getTargetFDRDefaultChoice(), 3);
  EXPECT_EQ(m_options.getReviewColWidths(),
            (std::array<int, 16>{7, 8, 8, 27, 30, 100, 32, 25, 6, 13, 4, 4, 6, 16, 7, 32}));
  // Columns 5, 6 and 13, counted from 0, start hidden. They still have widths in the list above,
  // so showing one needs no new width.
  EXPECT_EQ(m_options.getReviewColDisplay(),
            (std::array<bool, 16>{true, true, true, true, true, false, false, true, true, true,
                                  true, true, true, false, true, true}));
  EXPECT_EQ(m_options.getIgnoreDupeAccessions(), std::vector<std::string>{"EST_others"});
  EXPECT_EQ(m_options.getMinPrecursorCutOut(), -1);
  EXPECT_EQ(m_options.getMaxPrecursorCutOut(), -1);
  EXPECT_EQ(m_options.getUnixDirPerm(), 0777);
  // Tells the built-in 0777 apart from the same value written in the file, which the number alone
  // cannot do.
  EXPECT_FALSE(m_options.isUnixDirPermGiven());
  EXPECT_FALSE(m_options.isGetSeqBlastAccessionRegex());
  EXPECT_EQ(m_options.getGetSeqBlastAccessionNumber(), 3);
  EXPECT_EQ(m_options.getGetSeqBlastAccessionFirstText(), " ");
  EXPECT_EQ(m_options.getGetSeqBlastAccessionSecondText(), "| ");
  EXPECT_EQ(m_options.getVmemory(), -1);
  // Arrangement slots count from 1, and the first one has a built-in arrangement in the form name,
  // colon, columns.
  EXPECT_EQ(m_options.getReportBuilderColumnArrangement(1),
            "Standard:family,member,db,acc,score,mass,matches,matches-sig,sequences,"
            "sequences-sig,empai,frame,desc");
  EXPECT_EQ(m_options.getSpectrumViewerColourSchemeNames(), std::vector<std::string>{"screen"});
  EXPECT_EQ(m_options.getExecAfterSearch(1), "");
  // The command list starts with no slots at all, yet asking for command 1 by number is still
  // allowed and gives an empty text.
  EXPECT_TRUE(m_options.getAfterSearchCommands().commands().empty());
  EXPECT_FALSE(m_options.isSectionAvailable());
  // The separator for lines that a setter appends, as in "ForkForUnixApache 1"; a line already
  // there keeps its own.
  EXPECT_EQ(m_options.defaultDelimiter(), " ");
}

TEST_F(Options, ReportNumberChoices) {
  read("ReportNumberChoices 10, auto, 0, 25");
  // "auto" is stored as -1. The 0 is left out with a warning, but reading goes on and 25 is still
  // taken.
  EXPECT_EQ(m_options.getReportNumberChoices(), (std::vector<int>{10, -1, 25}));
  EXPECT_EQ(takeNumbers(), std::vector<int>{kBadLine});
  read("ReportNumberChoices 10 x 25");
  // Unlike the 0 above, a word that is no number ends the list, so 25 is never reached.
  EXPECT_EQ(m_options.getReportNumberChoices(), std::vector<int>{10});
  EXPECT_EQ(takeNumbers(), std::vector<int>{kBadLine});
}

TEST_F(Options, TargetFDRPercentagesWithTheirMarkedDefault) {
  // The plus sign marks the default choice and is not part of the number: 5 sits at index 1.
  read("TargetFDRPercentages 1 5+ 10");
  EXPECT_EQ(m_options.getTargetFDRPercentages(), (std::vector<double>{1, 5, 10}));
  EXPECT_EQ(m_options.getTargetFDRDefaultChoice(), 1);
  read("TargetFDRPercentages 2,4,6");
  // No entry is marked, so the index from the line before stays. It now points at 4 instead of 5,
  // because the position is kept and not the percentage.
  EXPECT_EQ(m_options.getTargetFDRDefaultChoice(), 1);
  EXPECT_TRUE(numbers().empty());
  // A kept choice beyond the new list moves to its last entry.
  read("TargetFDRPercentages 0.5+ 1 2 3");
  read("TargetFDRPercentages 0.5 0 x");
  // The 0 and the x are both refused, each adding a warning, and only 0.5 is left.
  EXPECT_EQ(m_options.getTargetFDRPercentages(), std::vector<double>{0.5});
  EXPECT_EQ(m_options.getTargetFDRDefaultChoice(), 0);
  EXPECT_EQ(numbers(), (std::vector<int>{kBadLine, kBadLine}));
}

TEST_F(Options, ReviewColumnsStartFromTheirDefaultsOnEveryLine) {
  // Sets the first four widths so that the next line, which gives only three, can show what
  // happens to the fourth.
  read("ReviewColWidths 50 50 50 50");
  read("ReviewColWidths 10 1 20");
  const std::array<int, 16> widths = m_options.getReviewColWidths();
  EXPECT_EQ(widths[0], 10);
  // Width 1 is refused and this column alone gets its default 8; the 20 after it is still read.
  EXPECT_EQ(widths[1], 8);
  EXPECT_EQ(widths[2], 20);
  // Back at the default 27, not the 50 of the line before: each line starts from the defaults and
  // does not add to the previous one.
  EXPECT_EQ(widths[3], 27);
  EXPECT_EQ(takeNumbers(), std::vector<int>{kBadLine});
  // Blanks and commas both separate. The 2 is refused and leaves the default, and the x still
  // takes up a place, so the last 0 lands on index 4. The whole line gives a single warning.
  read("ReviewColDisplay 0 2 1,x 0");
  const std::array<bool, 16> shown = m_options.getReviewColDisplay();
  EXPECT_FALSE(shown[0]);
  EXPECT_TRUE(shown[1]);
  EXPECT_TRUE(shown[2]);
  EXPECT_FALSE(shown[4]);
  EXPECT_FALSE(shown[5]);
  EXPECT_EQ(takeNumbers(), std::vector<int>{kBadLine});
}

// One value with the two ends expected from it. A refused value shows -1 for both, as does the
// accepted value -1, so the warns field is needed to tell them apart.
struct CutOutCase {
  const char* value;
  double low;
  double high;
  bool warns;
};

TEST_F(Options, PrecursorCutOutPairs) {
  for (const CutOutCase& c :
       {CutOutCase{"100,200", 100, 200, false}, CutOutCase{"100 200", 100, 200, false},
        CutOutCase{":\t5,5", 5, 5, false}, CutOutCase{"300,200", -1, -1, true},
        CutOutCase{"100", -1, -1, true}, CutOutCase{"100, 200", -1, -1, true},
        CutOutCase{"-1", -1, -1, false}, CutOutCase{"-0.995", -0.995f, -0.995f, false},
        CutOutCase{"", -1, -1, true}}) {
    SCOPED_TRACE(c.value);
    // Starts every case from 1 and 2, so a -1 afterwards must come from the tested line and cannot
    // be the untouched default or the result of the case before.
    read("PrecursorCutOut 1,2");
    m_errors.clear();
    read(std::string("PrecursorCutOut ") + c.value);
    // A comma or a blank may separate the ends, but not both together, and the low end may not
    // exceed the high one, though 5,5 is allowed. A single number is accepted when negative, as
    // -0.995, and fills both ends; a single 100 is refused.
    EXPECT_EQ(m_options.getMinPrecursorCutOut(), c.low);
    EXPECT_EQ(m_options.getMaxPrecursorCutOut(), c.high);
    EXPECT_EQ(takeNumbers().size(), c.warns ? 1u : 0u);
  }
}

TEST_F(Options, GetSeqBlastAccessionPartsAndRegexMode) {
  // Three bracketed parts: the first text, the second text and the number. A blank inside the
  // brackets counts as content, so the second text here is one space.
  read("GetSeqBlastAccession (>),( ),(2)");
  EXPECT_EQ(m_options.getGetSeqBlastAccessionFirstText(), ">");
  EXPECT_EQ(m_options.getGetSeqBlastAccessionSecondText(), " ");
  EXPECT_EQ(m_options.getGetSeqBlastAccessionNumber(), 2);
  read("GetSeqBlastAccession regex");
  EXPECT_TRUE(m_options.isGetSeqBlastAccessionRegex());
  // Switching to regex mode leaves the texts from the earlier line as they were.
  EXPECT_EQ(m_options.getGetSeqBlastAccessionFirstText(), ">");
  EXPECT_TRUE(numbers().empty());
  // Parts read before a fault stay; regex mode is cleared.
  for (const std::string& bad : {std::string("(a),(b)"), "(" + std::string(255, 'x') + "),(b),(1)",
                                 std::string("x"), std::string("(a),(b),(1]")}) {
    read("GetSeqBlastAccession " + bad);
    // Every faulty line must warn exactly once; taking the messages inside the loop keeps one
    // line's warning from hiding the lack of another's.
    EXPECT_EQ(takeNumbers(), std::vector<int>{kBadLine}) << bad;
  }
  EXPECT_FALSE(m_options.isGetSeqBlastAccessionRegex());
  // The a comes from the line that lacks a number. The text of 255 characters was refused and did
  // not replace it.
  EXPECT_EQ(m_options.getGetSeqBlastAccessionFirstText(), "a");
  EXPECT_EQ(m_options.getGetSeqBlastAccessionSecondText(), "b");
  // The earlier line had set 2. The 1 was taken before the wrong closing bracket was noticed, so a
  // refused line can still change the value.
  EXPECT_EQ(m_options.getGetSeqBlastAccessionNumber(), 1);
}

TEST_F(Options, UnixDirPermIsOctalAndRemembersThatItWasGiven) {
  read("UnixDirPerm 755");
  // The digits are read in base 8: 755 becomes octal 0755, which is 493 in decimal.
  EXPECT_EQ(m_options.getUnixDirPerm(), 0755);
  EXPECT_TRUE(m_options.isUnixDirPermGiven());
  // 9 is not an octal digit, so nothing can be read and the default 0777 returns.
  read("UnixDirPerm 9");
  EXPECT_EQ(m_options.getUnixDirPerm(), 0777);
  m_options.defaultValues();
  EXPECT_FALSE(m_options.isUnixDirPermGiven());
}

TEST_F(Options, TextRulesOfTheirOwn) {
  // The outer pair of quotes may be single or double and is removed; quotes of the other kind
  // inside it belong to the name.
  read("EmailFromTextName 'Lab \"One\"'");
  EXPECT_EQ(m_options.getEmailFromTextName(), "Lab \"One\"");
  // The opening quote is never closed. It is dropped all the same, and the 300 characters are cut
  // to 256.
  read("EmailFromTextName \"" + std::string(300, 'n'));
  EXPECT_EQ(m_options.getEmailFromTextName(), std::string(256, 'n'));
  // A comma, a blank and a tab all separate names, and a comma followed by a blank does not
  // produce an empty name between them.
  read("IgnoreDupeAccessions a, b\tc");
  EXPECT_EQ(m_options.getIgnoreDupeAccessions(), (std::vector<std::string>{"a", "b", "c"}));
  // An empty filter has a message of its own that tells the user what to write, so the general
  // warning does not appear as well.
  read("ICATFilter");
  ASSERT_EQ(numbers(), std::vector<int>{kEmptyIcat});
  EXPECT_EQ(m_errors.lastText(),
            "Empty ICAT filter is not allowed. Specify simply 'C' if you are not sure.");
}

TEST_F(Options, RefusedExecAfterSearchLeavesItsReasonInTheFileList) {
  // Refused although command 2 follows on the next line. Its message also comes before the one for
  // slot 11, so the check is made as the lines are read and does not look ahead.
  read("ExecAfterSearch_1 waitfor:2,label,cmd1");
  read("ExecAfterSearch_2 waitfor:0,label,cmd2");
  // Slots run from 1 to 10; number 11 gets the general warning and adds no slot.
  read("ExecAfterSearch_11 waitfor:0,label,cmd");
  finish();
  EXPECT_EQ(numbers(), (std::vector<int>{kExecWaitfor, kBadLine}));
  EXPECT_EQ(m_errors.textAt(1),
            "ExecAfterSearch_1 has waitfor 2, but no 2 command. Line is waitfor:2,label,cmd1");
  const kx_aftersearchcommands& commands = m_options.getAfterSearchCommands();
  // The list counts from 0 while the keys count from 1, so this is ExecAfterSearch_1, left empty
  // after its refusal.
  EXPECT_EQ(commands.commands()[0], "");
  EXPECT_EQ(commands.commands()[1], "cmd2");
  // The slot holds only the command itself, but the stored line keeps the waitfor and label parts,
  // so the text of the file is preserved.
  EXPECT_EQ(m_options.valueOf("ExecAfterSearch_2"), "waitfor:0,label,cmd2");
  EXPECT_EQ(commands.commands().size(), 10u);
}

TEST_F(Options, ColumnArrangementSlots) {
  read("ReportBuilderColumnArrangement_2 Minimal:acc,score");
  // An arrangement needs a name and a colon before its columns. Without them the slot stays empty
  // and the message names the key.
  read("ReportBuilderColumnArrangement_3 acc,score");
  read("ReportBuilderColumnArrangement_11 X:a");
  finish();
  EXPECT_EQ(m_options.getReportBuilderColumnArrangement(2), "Minimal:acc,score");
  EXPECT_EQ(m_options.getReportBuilderColumnArrangement(3), "");
  EXPECT_EQ(m_options.getReportBuilderColumnArrangements().size(), 10u);
  EXPECT_EQ(numbers(), (std::vector<int>{kBadArrangement, kBadLine}));
  EXPECT_NE(m_errors.textAt(1).find("ReportBuilderColumnArrangement_3 must be"), std::string::npos);
  // Setting an empty text also removes the stored line; -1 from findIndex means that no line has
  // the key.
  m_options.setReportBuilderColumnArrangement(2, "");
  EXPECT_EQ(m_options.findIndex("ReportBuilderColumnArrangement_2"), -1);
}

TEST_F(Options, ColourSchemes) {
  read("SpectrumViewerColourScheme_print unmatched=gray,library_peak=#00ff00");
  // The value pink is not accepted, while gray, red and #00ff00 are. A refused scheme is left out
  // of the list of names too.
  read("SpectrumViewerColourScheme_print2 unmatched=pink");
  // Here the fault is the hyphen in the scheme's name, not its colours, so the general bad-line
  // warning is used.
  read("SpectrumViewerColourScheme_pr-int unmatched=red");
  read("SpectrumViewerColourScheme_SCREEN unmatched=red");
  finish();
  EXPECT_EQ(m_options.getSpectrumViewerColourScheme("PRINT"),
            "unmatched=gray,library_peak=#00ff00");
  EXPECT_EQ(m_options.getSpectrumViewerColourScheme("print2"), "");
  // Scheme names ignore letter case, so the SCREEN line gives the built-in scheme its value
  // instead of adding a second one, and the list keeps the spelling "screen".
  EXPECT_EQ(m_options.getSpectrumViewerColourScheme("Screen"), "unmatched=red");
  EXPECT_EQ(m_options.getSpectrumViewerColourSchemeNames(),
            (std::vector<std::string>{"screen", "print"}));
  EXPECT_EQ(numbers(), (std::vector<int>{kBadScheme, kBadLine}));
  EXPECT_EQ(m_errors.textAt(1),
            "Colour scheme must be a comma-separated list of key=value pairs where keys and "
            "values have a specified format: print2");
}

TEST_F(Options, BadColourSchemesAreAllEmptiedAfterTheSection) {
  // With false as the last argument the texts go in unchecked, which leaves it to finish() to find
  // them. The second has a valid first pair and fails only on the empty items after it.
  m_options.setSpectrumViewerColourScheme("a", "nonsense", false);
  m_options.setSpectrumViewerColourScheme("b", "unmatched=black,,", false);
  finish();
  EXPECT_EQ(m_options.getSpectrumViewerColourScheme("a"), "");
  EXPECT_EQ(m_options.getSpectrumViewerColourScheme("b"), "");
  EXPECT_EQ(m_options.findIndex("SpectrumViewerColourScheme_a"), -1);
  // One message for each scheme: the check goes on after the first bad one, and empties the value
  // and removes the line of both.
  EXPECT_EQ(numbers(), (std::vector<int>{kBadScheme, kBadScheme}));
}

TEST_F(Options, CopiesAreIndependent) {
  read("MaxQueries 500");
  kx_korvexoptions copy(m_options);
  copy.setPercolatorExeFlags("-i 5");
  EXPECT_EQ(m_options.getPercolatorExeFlags(), "-i 10 -D 14 -v 0");
  EXPECT_EQ(copy.getPercolatorExeFlags(), "-i 5");
  EXPECT_EQ(copy.valueOf("PercolatorExeFlags"), "-i 5");
  EXPECT_EQ(copy.getMaxQueries(), 500);
  // Null is ignored and does not clear the flags.
  copy.setPercolatorExeFlags(nullptr);
  EXPECT_EQ(copy.getPercolatorExeFlags(), "-i 5");
  // Copying an object onto itself must change nothing; a copyFrom that cleared its own values
  // first would lose the 500 here.
  copy.copyFrom(copy);
  EXPECT_EQ(copy.getMaxQueries(), 500);
  m_options.copyFrom(copy);
  EXPECT_EQ(m_options.getPercolatorExeFlags(), "-i 5");
}

class OptionsSection : public test::DatFileTest {};

TEST_F(OptionsSection, IsReadBetweenItsHeaderAndItsEndLine) {
  // The section ends only at a line that holds nothing but the word end, in any letter case and
  // with blanks allowed after it. The line with more text after "end" is an ordinary line, and
  // MaxQueries 20 comes too late to replace 500.
  read(std::string(test::kRequiredSections) +
           "# general options\nOptions\n  MaxQueries   500   \nend\tis not the end\n"
           "IntensitySigFigs 0\nEND   \nMaxQueries 20\n",
       false);
  const kx_korvexoptions& options = *m_datFile->getKorvexOptions();
  EXPECT_TRUE(options.isSectionAvailable());
  EXPECT_EQ(options.getMaxQueries(), 500);
  // Comment lines above the header are kept with the section, line break included, and are not
  // counted among its properties.
  EXPECT_EQ(options.leadingComments(), "# general options\n");
  // The two keys and the line that only begins with "end"; the END line itself is not stored.
  ASSERT_EQ(options.propertyCount(), 3);
  // Blanks around the line are removed, but the three between key and value stay as written.
  EXPECT_EQ(options.lineAt(0), "MaxQueries   500");
  // The object holding the file also carries its messages. Only the first is checked, so others
  // may follow it.
  ASSERT_GE(m_datFile->count(), 1);
  EXPECT_EQ(m_datFile->textAt(1), "Error in line in Options section of the configuration file " +
                                      m_path + ": IntensitySigFigs 0");
  EXPECT_EQ(options.getReportBuilderColumnArrangements().size(), 10u);
}

}  // namespace
}  // namespace tessolin
