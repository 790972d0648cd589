/*
 * Reads korvex.dat into one object per section. readFile resets everything, settles the path,
 * opens the source and lets _readSections recognise each header line and pass the source to that
 * section's reader, which takes lines up to the end line. Problems are collected as messages in
 * the kx_errs base. While sections are read, m_mainSource and m_endedInSection carry the news that
 * the file ran out inside a section from _readSectionLine back to the main loop.
 */
#include "kxparser/configfiles/korvexdat/kx_datfile.h"

#include <array>
#include <string_view>

#include "kxparser/common/kx_configsource.h"
#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_remotefetcher.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"
#include "kxparser/configfiles/kx_configtext.h"

namespace tessolin {
namespace {

constexpr int kUnexpectedLine = 0x625;
constexpr int kMissingSection = 0x626;
constexpr int kUnclosedSection = 0x62B;
constexpr int kNoSection = 0x62C;

enum class Section {
  kTaxonomy,
  kDatabases,
  kLibraryOptions,
  kFiles,
  kWWW,
  kParse,
  kProcessors,
  kCluster,
  kUniGene,
  kOptions,
  kCron,
};

struct SectionHeader {
  std::string_view prefix;
  Section section;
};

// Compared in this order, case-insensitively, with the beginning of a header
// line; the first match decides, so "Processor" also opens "Processors".
constexpr std::array<SectionHeader, 11> kSectionHeaders = {{
    {"Taxonomy_", Section::kTaxonomy},
    {"Databases", Section::kDatabases},
    {"LibraryOptions", Section::kLibraryOptions},
    {"Files", Section::kFiles},
    {"WWW", Section::kWWW},
    {"PARSE", Section::kParse},
    {"Processor", Section::kProcessors},
    {"Cluster", Section::kCluster},
    {"UniGene", Section::kUniGene},
    {"Options", Section::kOptions},
    {"Cron", Section::kCron},
}};

// Only the beginning of the line is compared, so text after the prefix, such as the number in
// "Taxonomy_3", does not matter here. The result points into the constant table; null means that
// the line opens no section.
const SectionHeader* findSectionHeader(std::string_view line) {
  for (const SectionHeader& header : kSectionHeaders) {
    if (textcase::startsWithIgnoreCase(line, header.prefix)) return &header;
  }
  return nullptr;
}

}  // namespace

kx_datfile::kx_datfile() = default;

// Reads the file at once, so the path and wait time must be set before readFile. Failures show up
// only in the messages.
kx_datfile::kx_datfile(const char* path, int waitSeconds, kx_remotefetcher* fetcher)
    : m_remoteFetcher(fetcher) {
  setFileName(path);
  setFileWaitSeconds(waitSeconds);
  readFile();
}

kx_datfile::~kx_datfile() = default;

kx_datfile::kx_datfile(const kx_datfile& other) : kx_errs(other) { *this = other; }

// Taxonomy rules are cloned slot by slot, while the fetcher pointer is copied and so shared by
// both objects. The two members that track a read in progress are left out, since _readSections
// sets them afresh.
kx_datfile& kx_datfile::operator=(const kx_datfile& other) {
  if (&other == this) return *this;
  kx_errs::operator=(other);
  m_filePath = other.m_filePath;
  m_waitSeconds = other.m_waitSeconds;
  m_remoteFetcher = other.m_remoteFetcher;
  m_databases = other.m_databases;
  m_libraryOptions = other.m_libraryOptions;
  m_parseOptions = other.m_parseOptions;
  m_wwwOptions = other.m_wwwOptions;
  m_processorOptions = other.m_processorOptions;
  for (int n = 0; n < kTaxonomySlots; ++n) setTaxonomyRules(n, other.m_taxonomyRules[n].get());
  m_clusterParams = other.m_clusterParams;
  m_uniGeneOptions = other.m_uniGeneOptions;
  m_korvexOptions = other.m_korvexOptions;
  m_cronOptions = other.m_cronOptions;
  m_fileLocations = other.m_fileLocations;
  m_headerComment = other.m_headerComment;
  m_trailerComment = other.m_trailerComment;
  return *this;
}

void kx_datfile::setTaxonomyRules(int n, const kx_taxonomyrules* rules) {
  if (n < 0 || n >= kTaxonomySlots) return;
  if (rules == nullptr) {
    m_taxonomyRules[n].reset();
  } else {
    // The copy is finished before the slot lets go of its old rules, so rules may even point to
    // the slot's present content.
    m_taxonomyRules[n] = std::make_unique<kx_taxonomyrules>(*rules);
  }
}

void kx_datfile::setFileName(const char* path) { m_filePath = path ? path : ""; }

void kx_datfile::setFileWaitSeconds(int seconds) { m_waitSeconds = seconds < 0 ? 0 : seconds; }

// Null stands both for a number out of range and for an empty slot. The pointer holds until the
// slot is set again or the file is reread.
kx_taxonomyrules* kx_datfile::getTaxonomyRules(int n) {
  if (n < 0 || n >= kTaxonomySlots) return nullptr;
  return m_taxonomyRules[n].get();
}

// The path, wait time and fetcher stay, because readFile calls this first and still needs them.
void kx_datfile::defaultValues() {
  clear();
  m_databases.defaultValues();
  m_libraryOptions.defaultValues();
  m_parseOptions.defaultValues();
  m_wwwOptions.defaultValues();
  m_processorOptions.defaultValues();
  for (auto& rules : m_taxonomyRules) rules.reset();
  m_clusterParams.defaultValues();
  m_uniGeneOptions.defaultValues();
  m_korvexOptions.defaultValues();
  m_cronOptions.defaultValues();
  m_fileLocations.defaultValues();
  m_headerComment.clear();
  m_trailerComment.clear();
}

void kx_datfile::readFile() {
  defaultValues();
  // An empty path asks for the file's usual location and a local text path is resolved as well;
  // any other kind goes to the source unchanged. m_filePath is overwritten with the result, so
  // later messages name the file really read.
  if (m_filePath.empty()) {
    m_filePath = kx_filesystem::locateMainConfigFile(nullptr, this, m_waitSeconds);
  } else if (kx_configsource::classifyPath(m_filePath.c_str()) == kx_configsource::kLocalText) {
    m_filePath = kx_filesystem::locateMainConfigFile(m_filePath.c_str(), this, m_waitSeconds);
  }
  if (m_filePath.empty()) return;

  kx_configsource source(this, m_remoteFetcher);
  if (!source.open(m_filePath.c_str(), kx_remotefetcher::kKorvexDat)) return;
  _readSections(source);
  _applyClusterRole();
}

// False means either the section's end line or the end of the source. Only the main source running
// out counts as a section cut short; another source, such as an "@include" file, may simply end.
// At the end of the source, line keeps its earlier content.
bool kx_datfile::_readSectionLine(kx_configsource& source, std::string& line) {
  std::array<char, kLineBufferSize> buffer{};
  int length = 0;
  char* start = nullptr;
  if (!source.getLine(buffer.data(), kLineBufferSize, &length, &start)) {
    if (&source == m_mainSource) m_endedInSection = true;
    return false;
  }
  line.assign(start);
  return !configtext::isEndLine(line);
}

void kx_datfile::_forEachSectionLine(kx_configsource& source, kx_customproperty& section,
                                     const std::function<void(const std::string&)>& interpret) {
  std::string line;
  while (_readSectionLine(source, line)) {
    // Stored untrimmed and before the test for comments, so that writing back can reproduce
    // skipped lines too. Storing comes before interpreting, so an interpreter can find its line as
    // the last one stored. As "#" lines never reach interpret, this loop does not suit a section
    // where they carry meaning, as in Cron.
    section.addRawLine(line.c_str(), false);
    const std::string trimmed = configtext::trimTrailing(line);
    if (trimmed.starts_with('#') || configtext::isBlankLine(trimmed)) continue;
    interpret(trimmed);
  }
}

// Comment and blank lines gather in comments until a header comes, go to that section's reader and
// are then cleared; those left at the end become the trailer. An unexpected line is reported but
// does not stop the loop. False means that the file was cut short, held no section or was a
// service status page.
bool kx_datfile::_readSections(kx_configsource& source) {
  std::string comments;
  std::array<char, kLineBufferSize> buffer{};
  int length = 0;
  char* start = nullptr;
  m_mainSource = &source;
  m_endedInSection = false;
  std::string lastSection;
  // A line that opens no section, when nothing follows it but comments: a
  // section header cut short is one.
  std::string strayLine;
  while (!m_endedInSection && source.getLine(buffer.data(), kLineBufferSize, &length, &start)) {
    const std::string line(start);
    if (line.starts_with('#') || configtext::isBlankLine(line)) {
      comments += line;
      comments += '\n';
      continue;
    }
    if (configtext::isServiceStatusPage(line)) {
      addMessage(configtext::kServiceNotRunning);
      return false;
    }
    const SectionHeader* header = findSectionHeader(line);
    if (header == nullptr) {
      addMessage(kUnexpectedLine, line.c_str(), m_filePath.c_str());
      strayLine = configtext::trimTrailing(line);
      continue;
    }
    // Any later header proves that the stray line was not the file's cut-off end. With "Cro" as
    // the last line, strayLine survives the loop and the file is reported as unclosed.
    strayLine.clear();
    lastSection = configtext::trimTrailing(line);
    switch (header->section) {
      case Section::kTaxonomy:
        _readTaxonomySection(source, line, comments);
        break;
      case Section::kDatabases:
        _readDatabasesSection(source);
        // Comments before the Databases section are kept as the header of the whole file.
        m_headerComment = comments;
        break;
      case Section::kLibraryOptions:
        _readLibraryOptionsSection(source, comments);
        break;
      case Section::kFiles:
        _skipFilesSection(source);
        break;
      case Section::kWWW:
        _readWWWSection(source, comments);
        break;
      case Section::kParse:
        _readParseSection(source, comments);
        break;
      case Section::kProcessors:
        _readProcessorsSection(source, comments);
        break;
      case Section::kCluster:
        _readClusterSection(source, comments);
        break;
      case Section::kUniGene:
        _readUniGeneSection(source, comments);
        break;
      case Section::kOptions:
        // The reader gets its lines through _readSectionLine, so a file that ends within Options
        // is noticed as in the other sections.
        kx_optionsreader(m_korvexOptions, *this, m_filePath)
            .readSection([&](std::string& l) { return _readSectionLine(source, l); }, comments);
        break;
      case Section::kCron:
        _readCronSection(source, comments);
        break;
    }
    comments.clear();
  }
  m_trailerComment = comments;
  m_mainSource = nullptr;
  // A file read as whole must be whole: one whose last section has no end
  // line was cut short (a copy or a write stopped), and what it lacks would
  // silently be taken from the defaults.
  if (m_endedInSection || !strayLine.empty()) {
    addMessage(kUnclosedSection, m_filePath.c_str(),
               (m_endedInSection ? lastSection : strayLine).c_str());
    return false;
  }
  // Reached without a section only when the file held nothing but comments and blank lines, as any
  // other line would have set strayLine. One message then replaces seven about missing sections.
  if (lastSection.empty()) {
    addMessage(kNoSection, m_filePath.c_str());
    return false;
  }

  const std::array<std::pair<const char*, kx_configsection*>, 7> required = {{
      {"Databases", &m_databases},
      {"WWW", &m_wwwOptions},
      {"PARSE", &m_parseOptions},
      {"Cluster", &m_clusterParams},
      {"UniGene", &m_uniGeneOptions},
      {"Options", &m_korvexOptions},
      {"Cron", &m_cronOptions},
  }};
  // A missing section is reported but does not fail the read: it keeps the values from
  // defaultValues and is marked available. Taxonomy, LibraryOptions, Files and Processors are not
  // in the list and may be absent without a message.
  for (const auto& [name, section] : required) {
    if (section->isSectionAvailable()) continue;
    addMessage(kMissingSection, name, m_filePath.c_str());
    section->setSectionAvailable(true);
  }
  // Runs after the loop, when the sections have been read in whatever order the file has them.
  _checkDatabaseRules();
  return true;
}

// One instance for the whole process, created at the first call and owned by this function. It is
// constructed without reading anything, so a caller has to run readFile before the settings
// reflect a file.
kx_datfile* getDatFile() {
  static kx_datfile datFile;
  return &datFile;
}

}  // namespace tessolin
