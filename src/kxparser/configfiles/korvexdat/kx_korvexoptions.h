// The Options section of korvex.dat: about 150 settings of the engine and its
// web pages (log and control files, programs it starts, mail and proxy
// settings, display choices, search limits, thread counts, Percolator
// re-scoring and the commands run after a search). Each key has a typed value
// with a built-in default and a getter; the keys, defaults and accepted
// values are the table in kx_optionkeys.def, which kx_optionsreader applies
// line by line. The object also keeps the section's lines for writing the
// file back, and derives runnable command lines from its command templates.
//
// A value type: copies are independent. Filled by one thread while the
// configuration is read and only read afterwards; callers that change values
// (the setters below) do so on a private copy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_aftersearchcommands.h"
#include "kxparser/configfiles/korvexdat/kx_optionkey.h"
#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_errs;
class kx_korvexoptions;

// Gives the Percolator input, target results and decoy results file names of
// a results file, in that order, for the results file path, the cache
// directory (the CacheDirectory option) and the options whose Percolator
// settings enter the names. The results-file reader provides it.
using PercolatorFileNamer = std::function<std::vector<std::string>(
    const std::string& resultsFilePath, const std::string& cacheDirectory,
    const kx_korvexoptions& options)>;

class kx_korvexoptions : public kx_configsection {
 public:
  static constexpr int kReviewColumns = 16;
  static constexpr int kColumnArrangementSlots = 10;
  // The longest text of each GetSeqBlastAccession part.
  static constexpr std::size_t kMaxBlastAccessionText = 254;
  // Access type numbers of the ProxyType names, as the connection settings
  // use them.
  enum ProxyAccess {
    kProxyNone = 0,
    kProxyRegistry = 1,
    kProxySpecify = 2,
    kProxyWpad = 3,
    kProxyEnvironment = 4,
    kProxyAuto = 5
  };

  kx_korvexoptions();
  kx_korvexoptions(const kx_korvexoptions&) = default;
  kx_korvexoptions& operator=(const kx_korvexoptions&) = default;

  // Every key back to its default, no stored lines, section not present.
  void defaultValues();
  // Assignment that tolerates self-assignment.
  void copyFrom(const kx_korvexoptions& other);

  // One getter per key of the table.
#define KX_OPTION_TEXT(key, getter, ...) \
  std::string getter() const { return m_texts[optionslot::key]; }
#define KX_OPTION_CHOICE(key, getter, ...) \
  std::string getter() const { return m_texts[optionslot::key]; }
#define KX_OPTION_INT(key, getter, ...) \
  int getter() const { return m_ints[optionslot::key]; }
#define KX_OPTION_REAL(key, getter, ...) \
  double getter() const { return m_reals[optionslot::key]; }
#define KX_OPTION_FLAG(key, getter, ...) \
  bool getter() const { return m_flags[optionslot::key]; }
#include "kxparser/configfiles/korvexdat/kx_optionkeys.def"

  // ProxyType as the connection settings' access type number.
  int getProxyAccessType() const;
  std::int64_t getVmemory() const { return m_vmemory; }
  // Positive numbers of rows to show; -1 stands for "Auto".
  const std::vector<int>& getReportNumberChoices() const { return m_reportNumberChoices; }
  const std::vector<double>& getTargetFDRPercentages() const { return m_targetFDRPercentages; }
  // Index into getTargetFDRPercentages of the choice offered first.
  int getTargetFDRDefaultChoice() const { return m_targetFDRDefaultChoice; }
  const std::array<int, kReviewColumns>& getReviewColWidths() const { return m_reviewColWidths; }
  const std::array<bool, kReviewColumns>& getReviewColDisplay() const { return m_reviewColDisplay; }
  int getUnixDirPerm() const { return m_unixDirPerm; }
  // Whether UnixDirPerm was given in the file.
  bool isUnixDirPermGiven() const { return m_unixDirPermGiven; }
  const std::vector<std::string>& getIgnoreDupeAccessions() const { return m_ignoreDupeAccessions; }
  // Both -1 when the cut-out is off.
  double getMinPrecursorCutOut() const { return m_minPrecursorCutOut; }
  double getMaxPrecursorCutOut() const { return m_maxPrecursorCutOut; }
  bool isGetSeqBlastAccessionRegex() const { return m_getSeqBlastRegex; }
  int getGetSeqBlastAccessionNumber() const { return m_getSeqBlastNumber; }
  std::string getGetSeqBlastAccessionFirstText() const { return m_getSeqBlastFirst; }
  std::string getGetSeqBlastAccessionSecondText() const { return m_getSeqBlastSecond; }

  // Slot n (1 to 10) of ReportBuilderColumnArrangement_n; empty when unset.
  std::string getReportBuilderColumnArrangement(int n) const;
  const std::vector<std::string>& getReportBuilderColumnArrangements() const {
    return m_columnArrangements;
  }
  // The scheme whose name equals name ignoring letter case; empty when none.
  std::string getSpectrumViewerColourScheme(const std::string& name) const;
  const std::vector<std::string>& getSpectrumViewerColourSchemeNames() const {
    return m_colourSchemeNames;
  }
  // Raw value of ExecAfterSearch_n.
  std::string getExecAfterSearch(int n) const { return m_afterSearch.rawValue(n); }
  const kx_aftersearchcommands& getAfterSearchCommands() const { return m_afterSearch; }

  // Setters of the key families with a number or a name in the key. Each
  // checks the new value together with the rest on a scratch copy first: a
  // refused value changes nothing, and the check's messages are copied into
  // report when it is given. An accepted value is recorded in the stored
  // lines. n outside 1 to 10 does nothing. True when the value was taken.
  bool setExecAfterSearch(int n, const std::string& value, kx_errs* report = nullptr);
  bool setReportBuilderColumnArrangement(int n, const std::string& value,
                                         kx_errs* report = nullptr);
  // Sets or adds a scheme (names compare ignoring letter case; an existing
  // scheme keeps its name). An empty value empties an existing scheme and
  // removes its stored line; for an unknown name it does nothing.
  bool setSpectrumViewerColourScheme(const std::string& name, const std::string& value,
                                     bool validate, kx_errs* report = nullptr);
  // Null does nothing; otherwise stores the flags and records the line.
  void setPercolatorExeFlags(const char* flags);

  // Installer side: each stores the typed value and records the key's line,
  // changing the first line of the key in place (its delimiter kept) or
  // appending one. The text setters ignore a null or empty text;
  // setProteinFamilySwitch ignores values below 1.
  void setForkForUnixApache(bool fork);
  void setNTIUserGroup(const char* group);
  void setNTMonitorGroup(const char* group);
  void setResultsFullURL(const char* url);
  void setPercolatorFeatures(const char* features);
  void setLibrarySearch(const char* command);
  void setTaxBrowserUrl(const char* url);
  void setProteinFamilySwitch(int value);
  void setProxyServer(const char* server);
  void setProxyUsername(const char* user);
  void setProxyPassword(const char* password);
  void setUseHTTPProxyForFTP(bool use);
  // The control file in use, without recording a line: a cluster node takes
  // KorvexNodeControlFile here, and the file must not be written back so.
  void setKorvexControlFile(const std::string& path) {
    m_texts[optionslot::KorvexControlFile] = path;
  }

  // The checks run after the section is read. Column arrangements must read
  // "Name:column,column,..."; a bad slot is emptied. A bad colour scheme is
  // reported and, with removeBad, emptied.
  void validateExecAfterSearch(kx_errs& errors);
  void validateReportBuilderColumnArrangements(kx_errs& errors);
  void validateColourSchemes(kx_errs& errors, bool removeBad);

  // The after-search commands with their placeholders filled in: commands
  // receives each slot's program and arguments (empty for a slot without a
  // command), the other lists the slots' labels, waitfor slots, logging
  // levels and remaining flags, ten each. namer (may be empty) supplies the
  // Percolator file names. Returns the number of commands.
  int getExecAfterSearchCommand(const std::string& resultsFilePath,
                                const PercolatorFileNamer& namer,
                                std::vector<std::vector<std::string>>& commands,
                                std::vector<std::string>& labels, std::vector<int>& waitfor,
                                std::vector<int>& logging, std::vector<std::string>& flags,
                                const std::string& sessionId = std::string(),
                                const std::string& taskId = std::string()) const;

  // The LibrarySearch template with its "$" words filled in, one blank after
  // every word. The fragment tolerance words are used only when its switch
  // is given and its value is above 0.
  std::string getLibrarySearchCommand(const std::string& precursorSwitch, double precursorTolerance,
                                      const std::string& fragmentSwitch, double fragmentTolerance,
                                      const std::string& libraryFile, const std::string& inputFile,
                                      const std::string& outputFile) const;
  // The same as program and arguments: every filled-in value is exactly one
  // argument, and words that write nothing are left out.
  std::vector<std::string> getLibrarySearchArguments(
      const std::string& precursorSwitch, double precursorTolerance,
      const std::string& fragmentSwitch, double fragmentTolerance, const std::string& libraryFile,
      const std::string& inputFile, const std::string& outputFile) const;

  // PercolatorExeFlags, less its "-D" (or "--doc") option and that option's
  // value unless both conditions hold.
  std::string getPercolatorRunFlags(bool searchCondition, bool retentionTimeCondition) const;
  // The run flags followed by the Percolator files: " -j " input, " -B "
  // decoy results, " -r " target results. files holds input, target results
  // and decoy results names; fewer than three give the empty text. The
  // retention-time condition is PercolatorUseRT for kind 1, true for kind 2,
  // false otherwise.
  std::string getPercolatorExeFlagsWithFiles(bool searchCondition,
                                             const std::vector<std::string>& files, int kind) const;
  // The same as separate arguments, each file name one argument.
  std::vector<std::string> getPercolatorExeArgumentsWithFiles(bool searchCondition,
                                                              const std::vector<std::string>& files,
                                                              int kind) const;

 private:
  // Reads the keys into the fields, defaults included.
  friend class kx_optionsreader;

  void setTextKey(optionslot::Text slot, const char* key, const char* value);
  void setFlagKey(optionslot::Flag slot, const char* key, bool value);

  std::vector<std::string> libraryWords(const std::string& precursorSwitch,
                                        double precursorTolerance,
                                        const std::string& fragmentSwitch, double fragmentTolerance,
                                        const std::string& libraryFile,
                                        const std::string& inputFile,
                                        const std::string& outputFile) const;

  std::array<std::string, optionslot::kTextCount> m_texts;
  std::array<int, optionslot::kIntCount> m_ints{};
  std::array<double, optionslot::kRealCount> m_reals{};
  std::array<bool, optionslot::kFlagCount> m_flags{};
  std::int64_t m_vmemory = -1;
  std::vector<int> m_reportNumberChoices;
  std::vector<double> m_targetFDRPercentages;
  int m_targetFDRDefaultChoice = 0;
  std::array<int, kReviewColumns> m_reviewColWidths{};
  std::array<bool, kReviewColumns> m_reviewColDisplay{};
  std::vector<std::string> m_columnArrangements;
  std::vector<std::string> m_colourSchemeNames;
  std::vector<std::string> m_colourSchemeValues;
  int m_unixDirPerm = 0;
  bool m_unixDirPermGiven = false;
  std::vector<std::string> m_ignoreDupeAccessions;
  double m_minPrecursorCutOut = -1;
  double m_maxPrecursorCutOut = -1;
  bool m_getSeqBlastRegex = false;
  int m_getSeqBlastNumber = 0;
  std::string m_getSeqBlastFirst;
  std::string m_getSeqBlastSecond;
  kx_aftersearchcommands m_afterSearch;
};

}  // namespace tessolin
