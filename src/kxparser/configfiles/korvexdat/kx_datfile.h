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
#include <vector>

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
struct kx_installermerge;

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
  // Installer side: deep copies, every section and Taxonomy_ slot included;
  // an assigned object keeps its own host-name source.
  kx_datfile(const kx_datfile& other);
  kx_datfile& operator=(const kx_datfile& other);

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

  // ---- Installer side: the engine never changes or writes the file. ----

  // Each replaces a section by a copy of section.
  void setDatabases(const kx_databases& section) { m_databases = section; }
  void setLibraryOptions(const kx_libraryoptions& section) { m_libraryOptions = section; }
  void setParseOptions(const kx_parseoptions& section) { m_parseOptions = section; }
  void setWWWOptions(const kx_wwwoptions& section) { m_wwwOptions = section; }
  void setUniGeneOptions(const kx_unigeneoptions& section) { m_uniGeneOptions = section; }
  void setKorvexOptions(const kx_korvexoptions& section) { m_korvexOptions = section; }
  void setCronOptions(const kx_cronoptions& section) { m_cronOptions = section; }
  void setClusterParams(const kx_clusterparams& section) { m_clusterParams = section; }
  // Copies rules into slot n, creating it; null empties the slot. n outside
  // 0..64 does nothing.
  void setTaxonomyRules(int n, const kx_taxonomyrules* rules);

  // Writes the whole object to its path (empty: "../config/korvex.dat",
  // which then stays the path): the header comment, the sections present in
  // a fixed order, each as its stored lines after its leading comment, and
  // the trailer comment. Bytes go out as held, lines end in LF. The error
  // list is emptied first and receives 256 when the file cannot be opened
  // (nothing is created) and 264 when a write fails. A new file is readable
  // and writable by its owner only, as it may hold a proxy password; an
  // existing file keeps its permissions.
  void save();
  // In each stored value of section, the first "###ROOT###" becomes root and
  // the first "###HOSTNAME###" hostName, also when they are empty; the first
  // "###URL###" becomes url unless url is empty. Every value is stored back,
  // so a named line without a delimiter gains the section's default one.
  void _substituteInstallPlaceholders(kx_customproperty& section, const std::string& root,
                                      const std::string& hostName, const std::string& url);
  // Whether the Database Manager maintains the file: its header comment
  // holds that tool's warning line. Such a file's databases are handed to
  // the tool, never edited here.
  bool isUnderDatabaseManagerControl() const;

  // What decides the merge of updateForInstaller: the caller derives it from
  // the installation.
  struct InstallerInputs {
    std::string templateFile;  // not.korvex.dat as the package installs it
    std::string existingFile;  // the installed korvex.dat; empty on a first install
    std::string webRoot;
    std::string webUrl;
    std::string sequenceDir;
    bool clusterMode = false;
    bool notApache = false;   // the web server is not Apache httpd
    std::string usersGroup;   // account of the Users group, or empty
    std::string adminsGroup;  // account of the Administrators group, or empty
    unsigned flags = 0;       // the kMerge... bits
  };
  // Bits of InstallerInputs::flags: the optional changes of the merge.
  static constexpr unsigned kMergeTaxonomy = 0x1;
  static constexpr unsigned kMergeParseRules = 0x2;
  static constexpr unsigned kMergeSwissProt = 0x4;
  static constexpr unsigned kMergeClusterSettings = 0x8;
  static constexpr unsigned kMergeEstTaxonomy = 0x10;
  static constexpr unsigned kMergeOptionKeys = 0x20;
  static constexpr unsigned kMergeReportNumberAuto = 0x40;
  static constexpr unsigned kMergeForkForUnixApache = 0x80;
  static constexpr unsigned kMergePercolatorUnique = 0x100;
  static constexpr unsigned kMergeHttpsAddresses = 0x200;
  static constexpr unsigned kMergeSpectralLibrary = 0x400;
  static constexpr unsigned kMergeCronPerl = 0x800;
  static constexpr unsigned kMergeLibrarySearch = 0x1000;
  static constexpr unsigned kMergeFeatureFileJob = 0x2000;
  static constexpr unsigned kMergePercolatorFeatures = 0x4000;
  static constexpr unsigned kMergeProteinFamilySwitch = 0x8000;

  // Merges, on a freshly constructed object, the installed file (or on a
  // first install the template) with the template: missing sections, keys
  // and rules come from the template, the default databases are added or
  // repaired, and paths, host name, web address, accounts and cluster
  // settings are written. Every decision is a numbered message in errors.
  // False, always with an error in errors, when the merge stopped early; the
  // caller tests errors. An ExecAfterSearch_ key whose number does not read
  // throws std::invalid_argument or std::out_of_range.
  bool updateForInstaller(kx_errs& errors, const InstallerInputs& inputs);
  // How far the definition of the default database name ("SwissProt" or
  // "PRIDE_Contaminants") differs from what the installer expects: the
  // kSeqDB... bits. Files over sizeThreshold bytes matching its pattern add
  // kSeqDBNewerFile.
  unsigned checkSeqDBInstallRequest(const char* name, double sizeThreshold);
  static constexpr unsigned kSeqDBCustomised = 0x1;
  static constexpr unsigned kSeqDBInactive = 0x2;
  static constexpr unsigned kSeqDBIncomplete = 0x4;
  static constexpr unsigned kSeqDBNewerFile = 0x10;
  static constexpr unsigned kSeqDBMissing = 0x10000;
  static constexpr unsigned kSeqDBOlderRule = 0x20000;
  static constexpr unsigned kSeqDBOtherFileName = 0x40000;
  static constexpr unsigned kSeqDBAsDefault = 0x1000000;

  // The name of this computer as the merge writes it; tests replace it.
  using HostNameSource = std::function<std::string()>;
  void setHostNameSource(HostNameSource source) { m_hostNameSource = std::move(source); }

  // Steps of the merge, public for their tests. Adds or repairs the default
  // database name from the template; true only when it was added.
  bool _updateDefaultDatabase(kx_errs& errors, const char* name, const char* pattern,
                              kx_databases& databases, const kx_databases& templateDatabases,
                              kx_parseoptions& rules, const kx_parseoptions& templateRules);
  // Makes the feature-file command (featureFileValue, a whole
  // ExecAfterSearch_ value) job 1 and moves the other jobs up behind it.
  void _updateExecAfterSearch(kx_errs& errors, kx_korvexoptions& options,
                              const std::string& featureFileValue);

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
  // dropped); false at its end line or at the end of the input (of the file
  // itself: m_endedInSection).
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

  // Writers of save, one per section, onto the text being built.
  void _saveDatabasesSection(std::string& out) const;
  void _saveLibraryOptionsSection(std::string& out) const;
  void _saveParseSection(std::string& out) const;
  void _saveWWWSection(std::string& out) const;
  void _saveTaxonomySection(std::string& out, int n) const;
  void _saveClusterSection(std::string& out) const;
  void _saveUniGeneSection(std::string& out) const;
  void _saveProcessorsSection(std::string& out) const;
  void _saveOptionsSection(std::string& out) const;
  void _saveCronSection(std::string& out) const;

  // The steps of updateForInstaller after both files are loaded.
  void _mergeTaxonomySections(kx_installermerge& merge);
  void _mergeParseRules(kx_installermerge& merge, kx_parseoptions& rules);
  void _mergeDefaultDatabases(kx_installermerge& merge, kx_databases& databases,
                              kx_parseoptions& rules);
  void _addSpectralLibraryOptions(const kx_installermerge& merge);
  void _mergeDatabaseEntries(kx_installermerge& merge, kx_databases& databases);
  void _writePostInstallFile(kx_installermerge& merge, const std::vector<std::string>& lines);
  void _mergeWWW(kx_installermerge& merge);
  void _mergeOptions(kx_installermerge& merge);
  void _mergeProxySettings(const kx_installermerge& merge, kx_korvexoptions& options);
  void _mergeCron(kx_installermerge& merge);
  void _mergeCluster(kx_installermerge& merge);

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
  // While the file is read: its own source (not an included one), and
  // whether a section's lines ran into its end before the section's end
  // line, which a file cut short leaves.
  const kx_configsource* m_mainSource = nullptr;
  bool m_endedInSection = false;
  HostNameSource m_hostNameSource;
};

// The process-wide configuration, created on first use with nothing read.
// Start-up sets its wait time and reads it once; later callers only read it.
kx_datfile* getDatFile();

}  // namespace tessolin
