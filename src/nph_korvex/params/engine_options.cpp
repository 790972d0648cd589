/*
 * Fills the engine's option record and keeps its limits in range. A record starts at the values of
 * setDefaults; copyFromConfig then overwrites them from the configuration section, leaving a
 * default in place where a text is too long. Four numeric limits pass through the check methods
 * instead of being assigned directly, and a replaced value is announced through one process-wide
 * report function. That function and the record behind getOptions are shared without a lock, so
 * both must be settled before other threads use them.
 */
#include "nph_korvex/params/engine_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

constexpr int kOptionChanged = 623;

// Returns a reference so that setOptionChangeReport can replace the stored function; being a local
// static, it is initialised before its first use, whatever the start-up order.
OptionChangeReport& optionChangeReport() {
  static OptionChangeReport report = reportOptionChange;
  return report;
}

void announce(int line, const std::string& name, int oldValue, const char* kind, int newValue) {
  const OptionChangeReport& report = optionChangeReport();
  // Calling an empty std::function throws, so an empty report simply silences the message.
  if (report) {
    report(line, name, oldValue, kind, newValue);
  }
}

// The shared rule of the per-search limits: below 0 the default, 0 or above
// the limit the limit, anything else as proposed.
int checkedLimit(const char* name, int value, int defaultValue, int limit) {
  // With the MaxPepNumVarMods figures (default 3, limit 10000), -1 gives 3, both 0 and 10001 give
  // 10000, and 10000 itself is kept without a report.
  if (value < 0) {
    announce(__LINE__, name, value, "default", defaultValue);
    return defaultValue;
  }
  if (value == 0 || value > limit) {
    announce(__LINE__, name, value, "maximum possible", limit);
    return limit;
  }
  return value;
}

// Decimal text as the configuration's usual conversion reads it: leading
// number, 0 when there is none.
int decimalValue(const std::string& text) { return std::atoi(text.c_str()); }

// Only trailing spaces and tabs go; leading ones and a CR stay, and a text of blanks alone becomes
// empty.
std::string trimmedRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// The terminating zero needs a byte of its own, so a 256-byte member takes at most 255 characters.
// The size is tested before anything is written, which is what keeps a refused member unchanged.
bool copyFixedText(char* member, std::size_t size, std::string_view text) {
  if (size == 0 || text.size() >= size) {
    return false;
  }
  std::memcpy(member, text.data(), text.size());
  member[text.size()] = '\0';
  return true;
}

// Runs from the constructor. The members have no initialisers in the class, so a new member must
// be set here or it starts with an indeterminate value. The results of copyFixedText can be
// ignored because each literal is shorter than its array.
void EngineOptions::setDefaults() {
  saveLastQueryAsc = 0;
  saveEveryLastQueryAsc = 1;
  copyFixedText(lastQueryAscFile, "");
  copyFixedText(interFileBasePath, "../data");
  copyFixedText(interFileRelPath, "../data");
  copyFixedText(resultsPerlScript, "../cgi/master_results.pl");
  copyFixedText(resultsFullURL, "http://localhost/cgi/master_results.pl");
  copyFixedText(noResultsScript, "../cgi/master_results.pl");
  copyFixedText(testDirectory, "../data/test");
  copyFixedText(korvexCmdLine, "../cgi/nph-korvex");
  copyFixedText(korvexControlFile, "../data/korvex.control");
  copyFixedText(korvexNodeControlFile, "../data/korvexnode.control");
  copyFixedText(korvexJobIdFile, "../data/korvex.job");
  copyFixedText(getSeqJobIdFile, "../data/getseq.job");
  copyFixedText(logoImageFile, "../images/88x31_logo_white.gif");
  uniqueJobStartNumber = 1;
  massDecimalPlaces = 3;
  intensitySigFigs = 4;
  emailUsersEnabled = 0;
  emailErrorsEnabled = 0;
  encryptURL = 0;
  forkForUnixApache = 0;
  unixWebUserGroup = -1;
  separateLockMem = 0;
  copyFixedText(korvexMessage, "");
  maxSequenceLen = 80000;
  maxNumPeptides = 20000;
  moveOldDbToOldDir = 1;
  removeOldIndexFiles = 1;
  maxDescriptionLen = 100;
  vmemory = -1;
  maxConcurrentSearches = 100;
  maxSearchesPerUser = 0;
  minPepLenInPepSummary = 6;
  centroidWidth = 0.25;
  centroidWidthCount = 1000;
  maxQueries = 10000;
  proteinsInResultsFile = 2;
  storeModPermutations = 1;
  minPeakIteration = 1;
  copyFixedText(formVersion, "1.01");
  splitNumberOfQueries = 1000;
  splitDataFileSize = 10000000;
  minPrecursorCutOut = -1;
  maxPrecursorCutOut = -1;
  autoSelectCharge = true;
  minPepLenInSearch = 3;
  maxPepNumVarMods = kDefaultMaxPepNumVarMods;
  iteratePMFIntensities = true;
  minEtagMassDelta = -130.0;
  maxEtagMassDelta = 1770.0;
  copyFixedText(icatQuantitationMethod, "ICAT");
  // copyFromConfig only ever turns this off, so the true has to come from here.
  newResultsFormat = true;
  // Stays in force when the section has no MinPeaksForHomology key.
  minPeaksForHomology = 6;
  maxVarMods = 9;
  maxEtVarMods = 2;
  maxPepModArrangements = kDefaultMaxPepModArrangements;
  maxPepNumModifiedSites = kDefaultMaxPepNumModifiedSites;
  dechargeFragmentPeaks = kDefaultDechargeFragmentPeaks;
  errTolMaxAccessions = 0;
  etOutputProteins = false;
  matchOppositeCrosslinkPairs = 0;
  maxIntactCrosslinkPeptides = 1000000;
  transferParsingToNodes = true;
  korvexFileProcessingThreads = 4;
  inputFileParsingThreads = 4;
  chunkReadingThreads = 4;
  chunkPreparationThreads = 4;
  searchThreads = 0;
}

// The threads that read and prepare a search's input run while none of its
// search threads do: more of them than the search has processors for only
// take turns, and on a shared server they take them from other searches.
void EngineOptions::fitHelperThreadsTo(int threads) {
  // The lower bound of 1 also keeps the upper bound used in the loop below from falling under its
  // lower one.
  searchThreads = std::max(1, threads);
  // Each count ends between 1 and searchThreads: with 2 search threads a configured 4 becomes 2,
  // with 8 it stays 4, and a 0 becomes 1. The configured count is overwritten, so a later call
  // with more threads does not bring it back. korvexFileProcessingThreads is not adjusted.
  for (int* helpers : {&inputFileParsingThreads, &chunkReadingThreads, &chunkPreparationThreads}) {
    *helpers = std::min(std::max(*helpers, 1), searchThreads);
  }
}

// Copies plain values first and sends the four checked limits through their check methods last. A
// refused text does not stop the copy; its key is collected and the remaining members are still
// taken.
std::vector<std::string> EngineOptions::copyFromConfig(const tessolin::kx_korvexoptions& s) {
  std::vector<std::string> refused;
  // The member is taken as auto& so that it stays an array and copyFixedText can deduce its width;
  // a plain pointer would lose the size. The key is passed along only to name a refusal.
  auto text = [&refused](auto& member, const char* key, const std::string& value) {
    if (!copyFixedText(member, value)) {
      refused.emplace_back(key);
    }
  };
  saveLastQueryAsc = s.isEnabledFlag() ? 1 : 0;
  saveEveryLastQueryAsc = s.isSaveEveryLastQueryAsc() ? 1 : 0;
  text(lastQueryAscFile, "LastQueryAscFile", s.getLastQueryAscFile());
  text(interFileBasePath, "InterFileBasePath", s.getInterFileBasePath());
  text(interFileRelPath, "InterFileRelPath", s.getInterFileRelPath());
  text(resultsPerlScript, "ResultsPerlScript", s.getResultsPerlScript());
  text(resultsFullURL, "ResultsFullURL", s.getResultsFullURL());
  text(noResultsScript, "NoResultsScript", s.getNoResultsScript());
  text(testDirectory, "TestDirectory", s.getTestDirectory());
  text(korvexCmdLine, "KorvexCmdLine", s.getKorvexCmdLine());
  text(korvexControlFile, "KorvexControlFile", s.getKorvexControlFile());
  text(korvexNodeControlFile, "KorvexNodeControlFile", s.getKorvexNodeControlFile());
  text(korvexJobIdFile, "KorvexJobIdFile", s.getKorvexJobIdFile());
  text(getSeqJobIdFile, "GetSeqJobIdFile", s.getGetSeqJobIdFile());
  text(logoImageFile, "LogoImageFile", s.getLogoImageFile());
  uniqueJobStartNumber = s.getUniqueJobStartNumber();
  massDecimalPlaces = s.getMassDecimalPlaces();
  intensitySigFigs = s.getIntensitySigFigs();
  emailUsersEnabled = s.isEmailUsersEnabled() ? 1 : 0;
  emailErrorsEnabled = s.isEmailErrorsEnabled() ? 1 : 0;
  encryptURL = s.isEncryptURL() ? 1 : 0;
  forkForUnixApache = s.isForkForUnixApache() ? 1 : 0;
  unixWebUserGroup = s.getUnixWebUserGroup();
  separateLockMem = s.getSeparateLockMem();
  text(korvexMessage, "KorvexMessage", s.getKorvexMessage());
  maxSequenceLen = s.getMaxSequenceLen();
  maxNumPeptides = s.getMaxNumPeptides();
  moveOldDbToOldDir = s.isMoveOldDbToOldDir() ? 1 : 0;
  removeOldIndexFiles = s.isRemoveOldIndexFiles() ? 1 : 0;
  maxDescriptionLen = s.getMaxDescriptionLen();
  vmemory = s.getVmemory();
  maxConcurrentSearches = s.getMaxConcurrentSearches();
  maxSearchesPerUser = s.getMaxSearchesPerUser();
  minPepLenInPepSummary = s.getMinPepLenInPepSummary();
  centroidWidth = s.getCentroidWidth();
  centroidWidthCount = s.getCentroidWidthCount();
  maxQueries = s.getMaxQueries();
  proteinsInResultsFile = s.getProteinsInResultsFile();
  storeModPermutations = s.isStoreModPermutations() ? 1 : 0;
  minPeakIteration = s.getMinPeakIteration();
  text(formVersion, "FormVersion", s.getFormVersion());
  splitNumberOfQueries = s.getSplitNumberOfQueries();
  splitDataFileSize = s.getSplitDataFileSize();
  minPrecursorCutOut = s.getMinPrecursorCutOut();
  maxPrecursorCutOut = s.getMaxPrecursorCutOut();
  autoSelectCharge = s.isAutoSelectCharge();
  minPepLenInSearch = s.getMinPepLenInSearch();
  iteratePMFIntensities = s.isIteratePMFIntensities();
  minEtagMassDelta = s.getMinEtagMassDelta();
  maxEtagMassDelta = s.getMaxEtagMassDelta();
  text(icatQuantitationMethod, "ICATQuantitationMethod", s.getICATQuantitationMethod());
  // The comparison is exact, so any other version text leaves the member as it was.
  if (s.getResultsFileFormatVersion() == "2.1") {
    newResultsFormat = false;
  }
  // The key is looked up first because an absent one must keep the default; a present one without
  // a leading number gives 0.
  if (s.findIndex("MinPeaksForHomology") >= 0) {
    minPeaksForHomology = decimalValue(s.valueOf("MinPeaksForHomology"));
  }
  maxVarMods = s.getMaxVarMods();
  maxEtVarMods = s.getMaxEtVarMods();
  errTolMaxAccessions = s.getErrTolMaxAccessions();
  // An absent key gives false, as does any value other than "1" once trailing blanks are cut: "1 "
  // enables the option, while " 1" and "yes" do not.
  etOutputProteins =
      s.findIndex("EtOutputProteins") >= 0 && trimmedRight(s.valueOf("EtOutputProteins")) == "1";
  matchOppositeCrosslinkPairs = s.isMatchOppositeCrosslinkPairs() ? 1 : 0;
  maxIntactCrosslinkPeptides = s.getMaxIntactCrosslinkPeptides();
  transferParsingToNodes = s.isTransferParsingToNodes();
  korvexFileProcessingThreads = s.getKorvexFileProcessingThreads();
  inputFileParsingThreads = s.getInputFileParsingThreads();
  chunkReadingThreads = s.getChunkReadingThreads();
  chunkPreparationThreads = s.getChunkPreparationThreads();

  // These values may lie outside their ranges, so they are never stored unchecked. The query index
  // -1 selects the search-wide rule of checkMaxPepModArrangements, where a changed value is
  // announced whatever the report argument says.
  checkMaxPepNumVarMods(s.getMaxPepNumVarMods());
  checkMaxPepModArrangements(s.getMaxPepModArrangements(), -1, true);
  checkMaxPepNumModifiedSites(s.getMaxPepNumModifiedSites());
  checkDechargeFragmentPeaks(s.getDechargeFragmentPeaks());
  return refused;
}

void EngineOptions::checkMaxPepNumVarMods(int value) {
  maxPepNumVarMods =
      checkedLimit("MaxPepNumVarMods", value, kDefaultMaxPepNumVarMods, kMaxPepNumVarModsLimit);
}

void EngineOptions::checkMaxPepNumModifiedSites(int value) {
  maxPepNumModifiedSites =
      checkedLimit("MaxPepNumModifiedSites", value, kDefaultMaxPepNumModifiedSites,
                   kMaxPepNumModifiedSitesLimit);
}

// Unlike the other limits this one has no maximum, and 0 is a valid setting that is kept: -1
// becomes 10, while 0 and 5000 stay as proposed.
void EngineOptions::checkDechargeFragmentPeaks(int value) {
  if (value < 0) {
    announce(__LINE__, "DechargeFragmentPeaks", value, "default", kDefaultDechargeFragmentPeaks);
    dechargeFragmentPeaks = kDefaultDechargeFragmentPeaks;
    return;
  }
  dechargeFragmentPeaks = value;
}

// Applies one of two rules. A negative queryIndex uses the shared limit rule, in which 0 means the
// maximum. For a single query, 0 is out of range like any negative or too large value, and all of
// these fall back to the process-wide setting. With that setting at 64, a query asking for 128
// gets 128, and one asking for 0 or 1000001 gets 64.
void EngineOptions::checkMaxPepModArrangements(int value, int queryIndex, bool report) {
  if (queryIndex < 0) {
    maxPepModArrangements = checkedLimit(
        "MaxPepModArrangements", value, kDefaultMaxPepModArrangements, kMaxPepModArrangementsLimit);
    return;
  }
  if (value >= 1 && value <= kMaxPepModArrangementsLimit) {
    maxPepModArrangements = value;
    return;
  }
  // Taken from the process-wide record and not from this one, whose member may already hold the
  // value of another query.
  const int global = getOptions().maxPepModArrangements;
  if (report) {
    // queryIndex counts from 0 but the message counts from 1, so index 0 is reported as query 1.
    announce(__LINE__, "MaxPepModArrangements (for query " + std::to_string(queryIndex + 1) + ")",
             value, "global", global);
  }
  maxPepModArrangements = global;
}

// Takes effect for the whole process, not for one record, and replaces the previous report.
void EngineOptions::setOptionChangeReport(OptionChangeReport report) {
  optionChangeReport() = std::move(report);
}

// The first call constructs the record, and with it the defaults, so it can be read before any
// configuration is loaded.
EngineOptions& getOptions() {
  static EngineOptions options;
  return options;
}

// The line comes from the announcing code while __FILE__ is taken here; the two match only as long
// as the announcements are made in this same source file. For the limits that share checkedLimit
// the line shows which rule applied, and the option name tells them apart.
void reportOptionChange(int line, const std::string& optionName, int oldValue, const char* kind,
                        int newValue) {
  tessolin::errorReporter().report(kOptionChanged, -1, line, __FILE__, optionName, oldValue, kind,
                                   newValue);
}

}  // namespace korvex
