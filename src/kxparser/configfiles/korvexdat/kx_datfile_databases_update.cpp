// The Databases side of the installer's merge of korvex.dat: how far the
// default sequence database and spectral library differ from what the
// installer expects, their addition or repair from the template with their
// parse rules mapped onto the file's rule numbers, the pass over every
// entry, and the Database Manager's post-install file.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kxparser/common/kx_findfiles.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_installermerge.h"
#include "platform/regular_file.h"

namespace tessolin {
namespace {

constexpr const char* kSwissProt = "SwissProt";
constexpr const char* kSwissProtPattern = "SwissProt_*.fasta";
constexpr const char* kSpectralLibrary = "PRIDE_Contaminants";
constexpr const char* kSpectralLibraryPattern = "PRIDE_Contaminants_*.msp";

// A FASTA file larger than this beside the default database is a newer
// release than the one the package brings.
constexpr double kNewerReleaseBytes = 1000000000.0;
// Bits that make _updateDefaultDatabase repair a definition; a newer file
// alone does not.
constexpr unsigned kNeedsRepair = 0xF000F;

constexpr std::string_view kSequenceUnderRoot = "###ROOT###/sequence";

// Parse rules the check knows, compared with the whole rule text.
enum class AccessionKind { kNone, kId, kAc };
// kind lets referenceStatus compare the rule with the reference rule; older sets a bit that makes
// _updateDefaultDatabase repair the entry.
struct KnownAccessionRule {
  std::string_view text;
  AccessionKind kind;
  bool older;
};
// Read as basic regular expressions, \( \) marks the part kept and a plain | stands for itself. On
// the title ">sp|P02768|ALBU_HUMAN Albumin" the first rule yields ALBU_HUMAN and the second
// P02768. The older pair expects titles without the two-letter prefix: on this title the third
// would yield "P02768|ALBU_HUMAN" and the fourth "sp". The texts are compared as they stand, so an
// equivalent rule written differently counts as customised.
constexpr KnownAccessionRule kSwissProtAccessionRules[] = {
    {R"(>..|[^|]*|\([^ ]*\))", AccessionKind::kId, false},
    {R"(>..|\([^|]*\))", AccessionKind::kAc, false},
    {R"(>[^|]*|\([^ ]*\))", AccessionKind::kId, true},
    {R"(>\([^|]*\))", AccessionKind::kAc, true},
};
constexpr std::string_view kSwissProtDescriptionRule = R"(>[^ ]* \(.*\))";
// This rule and the next apply to reference text in the Swiss-Prot flat-file layout, not to FASTA
// titles: a line "ID   ALBU_HUMAN ..." yields ALBU_HUMAN, and "AC   P02768; ..." yields P02768,
// because the second one also stops at the semicolon.
constexpr std::string_view kSwissProtIdReferenceRule = R"(^ID   \([^ ]*\))";
constexpr std::string_view kSwissProtAcReferenceRule = R"(^AC   \([^ ;]*\))";
constexpr std::string_view kSpectralLibraryAccessionRule = R"(>\([^ ]*\))";

// The pattern of rule n; empty when n names no defined rule.
std::string ruleText(const kx_parseoptions& rules, int n) {
  if (n < 0 || n >= kx_parseoptions::kMaxRules) return {};
  const kx_parserule& rule = *rules.getParseRule(n);
  return rule.isActiveFlag() ? rule.getNameString() : std::string();
}

// Judges the reference rule against the kind of the accession rule. With referenceFlag set the two
// must extract the same thing: kAc with the ID reference rule is incomplete, kId with it gives 0.
// Without the flag, or when the accession rule is unknown (kNone), either known text passes; other
// text is customised.
unsigned referenceStatus(const std::string& text, AccessionKind kind, bool referenceFlag) {
  if (text.empty()) return kx_datfile::kSeqDBIncomplete;
  if (text == kSwissProtIdReferenceRule) {
    return kind == AccessionKind::kAc && referenceFlag ? kx_datfile::kSeqDBIncomplete : 0;
  }
  if (text == kSwissProtAcReferenceRule) {
    return kind == AccessionKind::kId && referenceFlag ? kx_datfile::kSeqDBIncomplete : 0;
  }
  return kx_datfile::kSeqDBCustomised;
}

const KnownAccessionRule* knownAccessionRule(const std::string& text) {
  for (const KnownAccessionRule& known : kSwissProtAccessionRules) {
    if (text == known.text) return &known;
  }
  return nullptr;
}

unsigned swissProtRulesStatus(const kx_databaseentry& entry, const kx_parseoptions& rules) {
  unsigned status = 0;
  const std::string accession = ruleText(rules, entry.getAccessionRule());
  const KnownAccessionRule* known = knownAccessionRule(accession);
  const AccessionKind kind = known != nullptr ? known->kind : AccessionKind::kNone;
  if (accession.empty()) {
    status |= kx_datfile::kSeqDBIncomplete;
  } else if (known == nullptr) {
    status |= kx_datfile::kSeqDBCustomised;
  } else if (known->older) {
    status |= kx_datfile::kSeqDBOlderRule;
  }
  const std::string description = ruleText(rules, entry.getDescriptionRule());
  if (description.empty()) {
    status |= kx_datfile::kSeqDBIncomplete;
  } else if (description != kSwissProtDescriptionRule) {
    status |= kx_datfile::kSeqDBCustomised;
  }
  return status | referenceStatus(ruleText(rules, entry.getAccessionRefRule()), kind,
                                  entry.hasReferenceRules());
}

// Whether a file in directory matching pattern is larger than threshold.
bool hasLargerFile(const std::string& directory, const std::string& pattern, double threshold) {
  // Adding 0.1 before the cast, which drops the fraction, keeps a whole number held slightly too
  // low from losing one: 999999999.95 becomes 1000000000. The threshold must not be negative, as
  // the target type is unsigned.
  const auto limit = static_cast<std::uintmax_t>(threshold + 0.1);
  kx_findfiles files;
  if (!files.open(directory, pattern)) return false;
  bool found = false;
  std::string name;
  while (files.next(name)) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(directory + "/" + name, error);
    if (!error && size > limit) found = true;
  }
  files.close();
  return found;
}

// The highest defined rule with this text; else the lowest free slot from 1
// on, which receives it (added set). -1 when every slot is taken.
int findOrAddRule(kx_parseoptions& rules, const std::string& text, bool& added) {
  added = false;
  // The search covers the table before a slot is taken, so a rule already there is reused even
  // when the table is full. Slot 0 is neither searched nor filled. With the text in slots 3 and 9
  // the result is 9; with it nowhere and only slots 1 and 2 taken, 3 is filled.
  for (int n = kx_parseoptions::kMaxRules - 1; n >= 1; --n) {
    const kx_parserule& rule = *rules.getParseRule(n);
    if (rule.isActiveFlag() && rule.getNameString() == text) return n;
  }
  for (int n = 1; n < kx_parseoptions::kMaxRules; ++n) {
    if (rules.getParseRule(n)->isActiveFlag()) continue;
    kx_parserule rule;
    rule.setPattern(text.c_str());
    rule.setEnabled(true);
    rules.setParseRule(n, rule);
    added = true;
    return n;
  }
  return -1;
}

// Gives the entry the file's number of the template's rule templateRule.
void mapRule(kx_errs& errors, const char* label, int templateRule,
             const kx_parseoptions& templateRules, kx_parseoptions& rules, int current,
             void (kx_databaseentry::*set)(int), kx_databaseentry& entry) {
  bool added = false;
  // Rule numbers are local to each file, so the template's number is turned into its text and the
  // text into a number of this file: template rule 4 may end up as rule 12 here.
  const int n = findOrAddRule(rules, ruleText(templateRules, templateRule), added);
  if (n < 0) {
    errors.addMessage(mergemessage::kNoFreeParseRule);
    return;
  }
  // The entry can already hold n although the rule was just added: if it pointed at the undefined
  // rule 7 and 7 is the lowest free slot, filling the slot is enough and only the addition is
  // reported.
  if (n != current) {
    errors.addMessage(mergemessage::kParseRuleChanged, label, current, n);
    (entry.*set)(n);
  }
  if (added) errors.addMessage(mergemessage::kParseRuleAdded, n);
}

// The file name part of a path: after its last "/".
std::string fileNamePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// Keeps the entry's directory and replaces only the file name by the template's. "D:/db/sp.fasta"
// with a template path ending in "/SwissProt_*.fasta" becomes "D:/db/SwissProt_*.fasta". A path
// without a slash has no directory to keep, so the template's path is taken whole, any
// ###ROOT###/sequence in it left for _mergeDatabaseEntries to replace.
std::string repairedPath(const std::string& path, const std::string& templatePath,
                         const std::string& pattern) {
  std::string fileName = fileNamePart(templatePath);
  if (fileName.empty()) fileName = pattern;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return templatePath;
  if (path.compare(slash + 1, std::string::npos, fileName) == 0) return path;
  return path.substr(0, slash + 1) + fileName;
}

}  // namespace

unsigned kx_datfile::checkSeqDBInstallRequest(const char* name, double sizeThreshold) {
  const std::string wanted = name != nullptr ? name : "";
  if (wanted != kSwissProt && wanted != kSpectralLibrary) return 0;
  const int index = m_databases.findDatabase(wanted.c_str(), true);
  if (index < 0) return kSeqDBMissing;
  const kx_databaseentry& entry = *m_databases.getDatabase(index);

  unsigned status = entry.isActiveFlag() ? 0 : kSeqDBInactive;
  if (wanted == kSpectralLibrary) {
    const std::string accession = ruleText(m_parseOptions, entry.getAccessionRule());
    if (accession.empty()) {
      status |= kSeqDBIncomplete;
    } else if (accession != kSpectralLibraryAccessionRule) {
      status |= kSeqDBCustomised;
    }
  } else {
    status |= swissProtRulesStatus(entry, m_parseOptions);
  }

  const std::string path = entry.getPath();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return status | kSeqDBIncomplete;
  const std::string directory = path.substr(0, slash);
  const std::string fileName = path.substr(slash + 1);
  if (fileName != kSwissProtPattern && fileName != kSpectralLibraryPattern) {
    status |= kSeqDBOtherFileName | kSeqDBCustomised;
  }
  // The default bit is settled before the size test, so an untouched definition beside a larger
  // file reports both: 0x1000000 | 0x10 = 0x1000010. Neither bit is in kNeedsRepair, and the
  // definition is then left alone.
  if (status == 0) status = kSeqDBAsDefault;
  if (hasLargerFile(directory, fileName, sizeThreshold)) status |= kSeqDBNewerFile;
  return status;
}

bool kx_datfile::_updateDefaultDatabase(kx_errs& errors, const char* name, const char* pattern,
                                        kx_databases& databases,
                                        const kx_databases& templateDatabases,
                                        kx_parseoptions& rules,
                                        const kx_parseoptions& templateRules) {
  if (name == nullptr || *name == '\0') return false;
  // The check reads this object's own m_databases and m_parseOptions, while the changes below go
  // into the databases and rules passed in. The caller's copies must therefore describe the same
  // definition as the object does.
  if ((checkSeqDBInstallRequest(name, kNewerReleaseBytes) & kNeedsRepair) == 0) return false;
  const int templateIndex = templateDatabases.findDatabase(name, false);
  if (templateIndex < 0) {
    errors.addMessage(mergemessage::kNotInTemplate, name);
    return false;
  }
  const kx_databaseentry& offered = *templateDatabases.getDatabase(templateIndex);
  const int index = databases.findDatabase(name, true);
  const bool adding = index < 0;
  if (adding) errors.addMessage(mergemessage::kAddingDatabase, name);
  // A copy is edited and handed back whole at the end, so the list does not hold a half-repaired
  // entry. When adding, it starts as the template's entry, whose rule numbers are the template's
  // and must be mapped below.
  kx_databaseentry entry = adding ? offered : *databases.getDatabase(index);

  mapRule(errors, "accession", offered.getAccessionRule(), templateRules, rules,
          entry.getAccessionRule(), &kx_databaseentry::setAccessionRule, entry);
  if (offered.getDescriptionRule() > 0) {
    mapRule(errors, "description", offered.getDescriptionRule(), templateRules, rules,
            entry.getDescriptionRule(), &kx_databaseentry::setDescriptionRule, entry);
  }
  if (offered.getAccessionRefRule() > 0) {
    mapRule(errors, "accession reference ", offered.getAccessionRefRule(), templateRules, rules,
            entry.getAccessionRefRule(), &kx_databaseentry::setAccessionRefRule, entry);
  }
  entry.setPath(repairedPath(entry.getPath(), offered.getPath(), pattern));
  entry.setTaxonomyIndex(offered.getTaxonomyIndex());
  entry.setActive(true);

  // A name the file already has in another letter case is refused: the
  // database is then not there, and nothing may be written for it.
  if (adding) return databases.appendDatabase(entry);
  // A repaired database returns false like an untouched one: true would put it in addedDatabases
  // and so into the post-install file as a new one.
  databases.replaceDatabase(index, entry);
  return false;
}

void kx_datfile::_mergeDefaultDatabases(kx_installermerge& merge, kx_databases& databases,
                                        kx_parseoptions& rules) {
  const kx_datfile& offered = merge.templateFile;
  // Both names take the same path. Only a real addition is remembered in merge.addedDatabases,
  // which _mergeDatabaseEntries reads, so that step has to follow this one.
  const auto update = [&](const char* name, const char* pattern) {
    if (_updateDefaultDatabase(merge.errors, name, pattern, databases, offered.m_databases, rules,
                               offered.m_parseOptions)) {
      merge.addedDatabases.insert(name);
    }
  };
  if (merge.flag(kMergeSwissProt)) update(kSwissProt, kSwissProtPattern);
  if (merge.flag(kMergeSpectralLibrary)) {
    update(kSpectralLibrary, kSpectralLibraryPattern);
    if (merge.addedDatabases.contains(kSpectralLibrary) && !isUnderDatabaseManagerControl()) {
      _addSpectralLibraryOptions(merge);
    }
  }
}

void kx_datfile::_addSpectralLibraryOptions(const kx_installermerge& merge) {
  // An existing section is kept whole, even if it has no values for this library.
  if (m_libraryOptions.isSectionAvailable()) return;
  const kx_libraryoptions& offered = merge.templateFile.m_libraryOptions;
  kx_libraryoptions options;
  options.setTolInPPM(kSpectralLibrary, offered.getTolInPPM(kSpectralLibrary));
  options.setTolInDa(kSpectralLibrary, offered.getTolInDa(kSpectralLibrary));
  options.setReferenceFasta(kSpectralLibrary, offered.getReferenceFasta(kSpectralLibrary).c_str(),
                            offered.getReferenceFastaTaxonomyTitle(kSpectralLibrary).c_str());
  options.setLeadingComments(offered.leadingComments());
  options.setSectionAvailable(true);
  m_libraryOptions = options;
}

void kx_datfile::_mergeDatabaseEntries(kx_installermerge& merge, kx_databases& databases) {
  struct EstDatabase {
    const char* name;
    int taxonomy;
    bool copied;
  };
  const EstDatabase estDatabases[] = {{"EST_human", 10, merge.taxonomy10Copied},
                                      {"EST_mouse", 11, merge.taxonomy11Copied}};
  for (int i = 0; i < databases.getNumberOfDatabases(); ++i) {
    kx_databaseentry entry = *databases.getDatabase(i);
    std::string path = entry.getPath();
    const std::size_t at = path.find(kSequenceUnderRoot);
    if (at != std::string::npos) path.replace(at, kSequenceUnderRoot.size(), merge.sequenceRoot);
    entry.setPath(path);
    if (merge.fresh) entry.setThreads(-1);
    if (merge.flag(kMergeEstTaxonomy)) {
      for (const EstDatabase& est : estDatabases) {
        // An index of 0 is the only one replaced, so a choice already made in the file stands. The
        // new index must name a section that exists, hence the test that Taxonomy_10 or
        // Taxonomy_11 was copied in this merge.
        if (entry.getName() != est.name || entry.getTaxonomyIndex() != 0 || !est.copied) continue;
        entry.setTaxonomyIndex(est.taxonomy);
        merge.errors.addMessage(mergemessage::kEstTaxonomyChanged, est.name);
      }
    }
    databases.replaceDatabase(i, entry);
  }

  // In a managed file the edits made to databases, paths and indexes included, are dropped here
  // and m_databases stays as it was. Only names added in this merge go on, as lines for the
  // Database Manager such as "Enable type=<type> name=SwissProt directory=D:/seq/SwissProt" for a
  // sequence root of D:/seq.
  if (!isUnderDatabaseManagerControl()) {
    m_databases = databases;
    return;
  }
  std::vector<std::string> lines;
  for (const std::string& name : merge.addedDatabases) {
    const int index = databases.findDatabase(name.c_str(), true);
    if (index < 0) continue;
    lines.push_back(std::string("Enable type=") +
                    kx_databaseentry::typeText(databases.getDatabase(index)->getType()) +
                    " name=" + name + " directory=" + merge.sequenceRoot + "/" + name);
  }
  if (!lines.empty()) _writePostInstallFile(merge, lines);
}

void kx_datfile::_writePostInstallFile(kx_installermerge& merge,
                                       const std::vector<std::string>& lines) {
  const std::string& path = merge.postInstallFile;
  std::error_code ignored;
  // Removing first means the file is created anew instead of being truncated in place with its old
  // permissions. A file that was not there is no error; if the removal fails, the opening below
  // decides.
  std::filesystem::remove(path, ignored);
  std::FILE* file = korvex::platform::openFileStream(path.c_str(), "w");
  if (file == nullptr) {
    merge.errors.addMessage(mergemessage::kPostInstallFailed, path.c_str(), errno);
    return;
  }
  for (const std::string& line : lines) {
    std::fprintf(file, "%s\n", line.c_str());
    merge.errors.addMessage(mergemessage::kPostInstallLineSaved, line.c_str(), path.c_str());
  }
  std::fclose(file);
}

}  // namespace tessolin
