// The main configuration file korvex.dat: the sequence databases and how
// their title lines are parsed, web links, taxonomy recipes, processors,
// spectral-library options, the cluster set-up, scheduled jobs and the general
// options. kx_datfile reads the file section by section into one object per
// section, keeping every comment and stored line so that the file can be
// written back as it was read, and hands the section objects to the rest of
// the system.
//
// The object is its own error list: reading never stops at a bad line, it
// records a numbered message and goes on; kx_errs::isOk tells whether the
// file was usable at all. Readers run before any search thread starts;
// afterwards the object is only read, so it carries no lock.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_clusterparams.h"
#include "kxparser/configfiles/korvexdat/kx_cronoptions.h"
#include "kxparser/configfiles/korvexdat/kx_databases.h"
#include "kxparser/configfiles/korvexdat/kx_filelocations.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/korvexdat/kx_libraryoptions.h"
#include "kxparser/configfiles/korvexdat/kx_parseoptions.h"
#include "kxparser/configfiles/korvexdat/kx_processoroptions.h"
#include "kxparser/configfiles/korvexdat/kx_taxonomyrules.h"
#include "kxparser/configfiles/korvexdat/kx_unigeneoptions.h"
#include "kxparser/configfiles/korvexdat/kx_wwwoptions.h"

namespace tessolin {

class kx_configsource;
class kx_remotefetcher;

class kx_datfile : public kx_errs {
 public:
  static constexpr int kTaxonomySlots = 65;
  // Longest line read whole; a longer one is cut with a warning.
  static constexpr int kLineBufferSize = 1000;

  // Nothing is read; every section holds its defaults.
  kx_datfile();
  // Sets the path and wait time, then reads. fetcher (not owned) serves a
  // remote path; null means the process's fetcher.
  kx_datfile(const char* path, int waitSeconds, kx_remotefetcher* fetcher = nullptr);
  ~kx_datfile() override;
  kx_datfile(const kx_datfile&) = delete;
  kx_datfile& operator=(const kx_datfile&) = delete;

  // Path or URL read by the next readFile; empty means the default place.
  void setFileName(const char* path);
  std::string getFileName() const { return m_filePath; }
  // How long readFile waits for a local file to appear.
  void setFileWaitSeconds(int seconds);
  void setRemoteFetcher(kx_remotefetcher* fetcher) { m_remoteFetcher = fetcher; }

  // Resets everything, then locates, waits for and reads the file. The
  // outcome is in the error list.
  void readFile();
  // Clears the error list and returns every section to its defaults.
  void defaultValues();

  kx_databases* getDatabases() { return &m_databases; }
  kx_libraryoptions* getLibraryOptions() { return &m_libraryOptions; }
  kx_parseoptions* getParseOptions() { return &m_parseOptions; }
  kx_wwwoptions* getWWWOptions() { return &m_wwwOptions; }
  kx_processoroptions* getProcessorOptions() { return &m_processorOptions; }
  kx_clusterparams* getClusterParams() { return &m_clusterParams; }
  kx_unigeneoptions* getUniGeneOptions() { return &m_uniGeneOptions; }
  kx_korvexoptions* getKorvexOptions() { return &m_korvexOptions; }
  kx_cronoptions* getCronOptions() { return &m_cronOptions; }
  kx_filelocations* getFileLocations() { return &m_fileLocations; }
  // Section Taxonomy_<n>; null when n is outside 0..64 or the file has none.
  kx_taxonomyrules* getTaxonomyRules(int n);

  // Comment lines before the Databases section and after the last section,
  // each line ending in LF.
  const std::string& getHeaderComment() const { return m_headerComment; }
  const std::string& getTrailerComment() const { return m_trailerComment; }

 private:
  // Reads the sections up to the end of the input, then checks which are
  // missing and the database rules. False when the input was the status page
  // of a stopped search service.
  bool _readSections(kx_configsource& source);
  void _readDatabasesSection(kx_configsource& source);
  void _readParseSection(kx_configsource& source, const std::string& comment);
  void _readWWWSection(kx_configsource& source, const std::string& comment);
  void _readProcessorsSection(kx_configsource& source, const std::string& comment);
  void _readUniGeneSection(kx_configsource& source, const std::string& comment);
  void _readTaxonomySection(kx_configsource& source, const std::string& header,
                            const std::string& comment);
  // Keeps a section's lines without interpreting them (trailing blanks
  // removed first when trimBeforeStore): the UniGene section, whose lines
  // are used as they stand.
  void _readStoredLinesSection(kx_configsource& source, kx_configsection& section,
                               const std::string& comment, bool trimBeforeStore);
  void _skipFilesSection(kx_configsource& source);
  void _checkDatabaseRules();
  void _checkDatabaseRule(const kx_databaseentry& entry, int ruleNumber, const char* ruleName);

  // The next line of a section (leading blanks and tabs skipped, CR and LF
  // dropped); false at its end line or at the end of the input.
  bool _readSectionLine(kx_configsource& source, std::string& line);
  // Reads a section's lines, storing each one, and hands the ones that are
  // neither comments nor blank, trailing blanks removed, to interpret.
  void _forEachSectionLine(kx_configsource& source, kx_customproperty& section,
                           const std::function<void(const std::string&)>& interpret);

  // Readers of the Taxonomy_<n>, LibraryOptions, Cluster and Cron sections.
  void _readTaxonomyLines(kx_configsource& source, kx_taxonomyrules& rules,
                          const std::string& comment);
  void _readLibraryOptionsSection(kx_configsource& source, const std::string& comment);
  // Reads "@include" files one level deep; their lines join the section.
  void _readClusterSection(kx_configsource& source, const std::string& comment);
  void _readCronSection(kx_configsource& source, const std::string& comment);
  // On a cluster node ("../config/iam.dat" holding 0) the engine uses the
  // node's control file.
  void _applyClusterRole();

  std::string m_filePath;
  int m_waitSeconds = 0;
  kx_remotefetcher* m_remoteFetcher = nullptr;
  kx_databases m_databases;
  kx_libraryoptions m_libraryOptions;
  kx_parseoptions m_parseOptions;
  kx_wwwoptions m_wwwOptions;
  kx_processoroptions m_processorOptions;
  std::array<std::unique_ptr<kx_taxonomyrules>, kTaxonomySlots> m_taxonomyRules;
  kx_clusterparams m_clusterParams;
  kx_unigeneoptions m_uniGeneOptions;
  kx_korvexoptions m_korvexOptions;
  kx_cronoptions m_cronOptions;
  kx_filelocations m_fileLocations;
  std::string m_headerComment;
  std::string m_trailerComment;
};

// The process-wide configuration, created on first use with nothing read.
// Start-up sets its wait time and reads it once; later callers only read it.
kx_datfile* getDatFile();

}  // namespace tessolin
