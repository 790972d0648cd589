// EngineOptions: the engine's flat copy of the Options section of korvex.dat.
// The section object keeps one getter per key; the search code reads fixed
// members of this record instead. Start-up copies the section once
// (copyFromConfig); afterwards the search form may change four limits for one
// search, and query parsing MaxPepModArrangements for a single query, each
// through its check operation, which reports message 623 when it changes the
// proposed value.
//
// Texts are zero-terminated in fixed arrays whose width is the limit of the
// value. A configured text that does not fit is refused: the member keeps the
// value it had (its default at start-up) and copyFromConfig names the key in
// its result, so a cut path never points somewhere else.
//
// Thread-safety: one process-wide record (getOptions), complete before any
// search thread starts and only read afterwards, without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessolin {
class kx_korvexoptions;
}

namespace korvex {

// Receives message 623: the option's name, the proposed value, the kind of
// value that replaced it ("default", "maximum possible", "global") and the
// value taken.
using OptionChangeReport = std::function<void(int line, const std::string& optionName, int oldValue,
                                              const char* kind, int newValue)>;

struct EngineOptions {
  static constexpr std::size_t kPathSize = 256;
  static constexpr std::size_t kMessageSize = 4096;
  static constexpr std::size_t kFormVersionSize = 20;
  static constexpr std::size_t kMethodSize = 1024;

  static constexpr int kDefaultMaxPepNumVarMods = 3;
  static constexpr int kMaxPepNumVarModsLimit = 10000;
  static constexpr int kDefaultMaxPepNumModifiedSites = 5;
  static constexpr int kMaxPepNumModifiedSitesLimit = 10000;
  static constexpr int kDefaultMaxPepModArrangements = 64;
  static constexpr int kMaxPepModArrangementsLimit = 1000000;
  static constexpr int kDefaultDechargeFragmentPeaks = 10;

  int saveLastQueryAsc;
  int saveEveryLastQueryAsc;
  char lastQueryAscFile[kPathSize];
  char interFileBasePath[kPathSize];
  char interFileRelPath[kPathSize];
  char resultsPerlScript[kPathSize];
  char resultsFullURL[kPathSize];
  char noResultsScript[kPathSize];
  char testDirectory[kPathSize];
  char korvexCmdLine[kPathSize];
  char korvexControlFile[kPathSize];
  char korvexNodeControlFile[kPathSize];
  char korvexJobIdFile[kPathSize];
  char getSeqJobIdFile[kPathSize];
  char logoImageFile[kPathSize];
  int uniqueJobStartNumber;
  int massDecimalPlaces;
  int intensitySigFigs;
  int emailUsersEnabled;
  int emailErrorsEnabled;
  int encryptURL;
  int forkForUnixApache;
  int unixWebUserGroup;
  int separateLockMem;
  char korvexMessage[kMessageSize];
  int maxSequenceLen;
  int maxNumPeptides;
  int moveOldDbToOldDir;
  int removeOldIndexFiles;
  int maxDescriptionLen;
  std::int64_t vmemory;
  int maxConcurrentSearches;
  int maxSearchesPerUser;
  int minPepLenInPepSummary;
  double centroidWidth;
  int centroidWidthCount;
  int maxQueries;
  int proteinsInResultsFile;
  int storeModPermutations;
  int minPeakIteration;
  char formVersion[kFormVersionSize];
  int splitNumberOfQueries;
  int splitDataFileSize;
  double minPrecursorCutOut;  // -1: off
  double maxPrecursorCutOut;  // -1: off
  bool autoSelectCharge;
  int minPepLenInSearch;
  int maxPepNumVarMods;
  bool iteratePMFIntensities;
  double minEtagMassDelta;
  double maxEtagMassDelta;
  char icatQuantitationMethod[kMethodSize];
  bool newResultsFormat;  // false only for ResultsFileFormatVersion "2.1"
  int minPeaksForHomology;
  int maxVarMods;
  int maxEtVarMods;
  int maxPepModArrangements;
  int maxPepNumModifiedSites;
  int dechargeFragmentPeaks;
  int errTolMaxAccessions;
  bool etOutputProteins;
  int matchOppositeCrosslinkPairs;
  int maxIntactCrosslinkPeptides;
  bool transferParsingToNodes;
  int korvexFileProcessingThreads;
  int inputFileParsingThreads;
  int chunkReadingThreads;
  int chunkPreparationThreads;
  // The most threads a database of the current search runs; 0 until the
  // search's databases are known.
  int searchThreads;

  EngineOptions() { setDefaults(); }

  void setDefaults();
  // Sets searchThreads (at least 1) and lowers the thread counts of the
  // input readers and the query preparation to it.
  void fitHelperThreadsTo(int threads);
  // Takes every member from the section. Returns the keys whose text did not
  // fit its member and was refused (empty when all fitted).
  std::vector<std::string> copyFromConfig(const tessolin::kx_korvexoptions& section);

  // Each sets its limit from a proposed value (table of ranges in the .cpp).
  void checkMaxPepNumVarMods(int value);
  void checkMaxPepNumModifiedSites(int value);
  void checkDechargeFragmentPeaks(int value);
  // queryIndex -1: the search-wide value; 0 or more: the query (from 0) whose
  // own option line is applied, which falls back to the process-wide
  // record's value and is reported only when report is set.
  void checkMaxPepModArrangements(int value, int queryIndex, bool report);

  // Where message 623 goes; reportOptionChange unless a test says otherwise.
  static void setOptionChangeReport(OptionChangeReport report);
};

// The process-wide record, at its defaults until start-up copies the section.
EngineOptions& getOptions();

// Message 623 through the error reporter.
void reportOptionChange(int line, const std::string& optionName, int oldValue, const char* kind,
                        int newValue);

// Copies text into a fixed member when it fits with its terminating zero;
// false (member unchanged) when it does not.
bool copyFixedText(char* member, std::size_t size, std::string_view text);
template <std::size_t N>
bool copyFixedText(char (&member)[N], std::string_view text) {
  return copyFixedText(member, N, text);
}

}  // namespace korvex
