/*
 * Keeps typed option values and the section's stored lines in step: the setters here change a
 * field and record the same value with setValue, or drop the line with removeByName. Setters whose
 * key holds a number or a name can first try the value on a scratch object and run the matching
 * validate method there, so a refusal leaves this object as it was. The command builders are const
 * and turn templates and flags into one text or into an argument list. Both library search forms
 * start from libraryWords and both Percolator forms from getPercolatorRunFlags, so a change in
 * either helper reaches both forms.
 */
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "kxparser/common/kx_commandline.h"
#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"
#include "kxparser/configfiles/korvexdat/kx_optionsyntax.h"

namespace tessolin {
namespace {

// Message numbers. The column message is given the slot number and the value, the colour message
// just the scheme's name.
constexpr int kBadColumnArrangement = 0x624;
constexpr int kBadColourScheme = 0x629;

constexpr std::string_view kDefaultColumnArrangement =
    "Standard:family,member,db,acc,score,mass,matches,matches-sig,sequences,sequences-sig,empai,"
    "frame,desc";
constexpr std::string_view kDefaultColourSchemeName = "screen";
constexpr std::string_view kDefaultColourScheme =
    "unmatched=black,internal_ion=orange,immonium_ion=orange,terminal_series_ion=red,"
    "terminal_series_ion_nl=orange,library_peak=blue";

// Key prefixes: the slot number or the scheme name is appended to give the stored key, as in
// ExecAfterSearch_3.
constexpr std::string_view kExecAfterSearchName = "ExecAfterSearch_";
constexpr std::string_view kColumnArrangementName = "ReportBuilderColumnArrangement_";
constexpr std::string_view kColourSchemeName = "SpectrumViewerColourScheme_";

struct ProxyTypeName {
  std::string_view name;
  int access;
};
constexpr std::array<ProxyTypeName, 6> kProxyTypes = {{
    {"None", kx_korvexoptions::kProxyNone},
    {"Registry", kx_korvexoptions::kProxyRegistry},
    {"Specify", kx_korvexoptions::kProxySpecify},
    {"WPAD", kx_korvexoptions::kProxyWpad},
    {"Environment", kx_korvexoptions::kProxyEnvironment},
    {"Auto", kx_korvexoptions::kProxyAuto},
}};

// At most this many words of the LibrarySearch template are used.
constexpr std::size_t kMaxLibraryWords = 30;
// Neither switch is contained in the other, so a substring search for one cannot be satisfied by
// the other.
constexpr std::string_view kOutDeltaPrecursorMz = "/OutDeltaPrecursorMz";
constexpr std::string_view kOutPrecursorMz = "/OutPrecursorMz";

// Fresh lists for the checks of the setters: warnings kept, repeats folded,
// reported to the monitor as the parser library's own.
kx_errs scratchErrors() { return kx_errs(2, true, 3); }

// True when the check holds any message at all, so a warning refuses a value just as an error
// does. The messages are passed on only when the caller gave a report.
bool refuse(const kx_errs& check, kx_errs* report) {
  if (check.count() == 0) return false;
  if (report != nullptr) report->appendFrom(check);
  return true;
}

// printf's "%g": six significant digits, whatever the process locale.
std::string formatTolerance(double value) {
  // Six significant digits with sign, point and exponent fit easily in 64 characters, so the
  // result's error code is not examined. For example 0.5 gives "0.5" and 1234567 gives
  // "1.23457e+06".
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::general, 6);
  return std::string(buffer.data(), result.ptr);
}

// Splits at white space alone; quotes have no special meaning. Runs of blanks produce no empty
// words, and a blank text gives an empty list.
std::vector<std::string> whitespaceWords(std::string_view text) {
  static constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = text.find_first_not_of(kWhiteSpace, pos);
    if (begin == std::string_view::npos) break;
    // For the last word the search returns npos, which min turns into the end of the text.
    const std::size_t end = std::min(text.find_first_of(kWhiteSpace, begin), text.size());
    words.emplace_back(text.substr(begin, end - begin));
    pos = end;
  }
  return words;
}

std::string numberedName(std::string_view prefix, int n) {
  return std::string(prefix) + std::to_string(n);
}

}  // namespace

kx_korvexoptions::kx_korvexoptions() { defaultValues(); }

void kx_korvexoptions::defaultValues() {
  resetSection(" ");
  kx_optionsreader::applyDefaults(*this);
  // Just slot 1 gets a value; slots 2 to 10 read as empty until they are set.
  m_columnArrangements.assign(1, std::string(kDefaultColumnArrangement));
  // Names and values are parallel lists: an index found in one is used in the other, so they must
  // keep the same length.
  m_colourSchemeNames.assign(1, std::string(kDefaultColourSchemeName));
  m_colourSchemeValues.assign(1, std::string(kDefaultColourScheme));
  m_afterSearch = kx_aftersearchcommands();
}

void kx_korvexoptions::copyFrom(const kx_korvexoptions& other) {
  if (this != &other) *this = other;
}

// The match is exact, letter case included. Any text not in the table, the empty one too, counts
// as kProxyAuto.
int kx_korvexoptions::getProxyAccessType() const {
  const std::string type = getProxyType();
  for (const ProxyTypeName& entry : kProxyTypes) {
    if (entry.name == type) return entry.access;
  }
  return kProxyAuto;
}

std::string kx_korvexoptions::getReportBuilderColumnArrangement(int n) const {
  // The list can be shorter than the number of slots, so a valid slot number beyond its end also
  // reads as empty.
  if (n < 1 || n > static_cast<int>(m_columnArrangements.size())) return {};
  return m_columnArrangements[n - 1];
}

std::string kx_korvexoptions::getSpectrumViewerColourScheme(const std::string& name) const {
  for (std::size_t i = 0; i < m_colourSchemeNames.size(); ++i) {
    if (textcase::equalsIgnoreCase(m_colourSchemeNames[i], name)) return m_colourSchemeValues[i];
  }
  return {};
}

bool kx_korvexoptions::setExecAfterSearch(int n, const std::string& value, kx_errs* report) {
  if (n < 1 || n > kx_aftersearchcommands::kSlots) return false;
  // The new value is checked among the current values of the other slots.
  kx_aftersearchcommands scratch = m_afterSearch;
  scratch.setRawValue(n, value);
  kx_errs check = scratchErrors();
  scratch.validate(check);
  if (refuse(check, report)) return false;
  // The checked copy replaces the member as a whole, so anything validate changed in it is kept
  // too.
  m_afterSearch = scratch;
  // An empty value is recorded as well, whereas an empty column arrangement removes its line.
  setValue(numberedName(kExecAfterSearchName, n).c_str(), value.c_str(), false);
  return true;
}

bool kx_korvexoptions::setReportBuilderColumnArrangement(int n, const std::string& value,
                                                         kx_errs* report) {
  if (n < 1 || n > kColumnArrangementSlots) return false;
  // The scratch object holds the built-in defaults, so this object's other slots play no part in
  // whether the value is taken.
  kx_korvexoptions scratch;
  if (static_cast<int>(scratch.m_columnArrangements.size()) < n) {
    scratch.m_columnArrangements.resize(n);
  }
  scratch.m_columnArrangements[n - 1] = value;
  kx_errs check = scratchErrors();
  scratch.validateReportBuilderColumnArrangements(check);
  if (refuse(check, report)) return false;

  // Growing the list leaves the slots in between empty: setting slot 4 on a list of one entry
  // makes slots 2 and 3 empty.
  if (static_cast<int>(m_columnArrangements.size()) < n) m_columnArrangements.resize(n);
  m_columnArrangements[n - 1] = value;
  const std::string name = numberedName(kColumnArrangementName, n);
  if (value.empty()) {
    removeByName(name.c_str());
  } else {
    setValue(name.c_str(), value.c_str(), false);
  }
  return true;
}

bool kx_korvexoptions::setSpectrumViewerColourScheme(const std::string& name,
                                                     const std::string& value, bool validate,
                                                     kx_errs* report) {
  if (validate) {
    kx_korvexoptions scratch;
    scratch.m_colourSchemeNames = m_colourSchemeNames;
    scratch.m_colourSchemeValues = m_colourSchemeValues;
    // Passing false ends the recursion here and applies the change by the same rules as the real
    // one below. The later check keeps bad schemes in place, as just its messages matter.
    scratch.setSpectrumViewerColourScheme(name, value, false);
    kx_errs check = scratchErrors();
    scratch.validateColourSchemes(check, false);
    if (refuse(check, report)) return false;
  }

  const std::string storedName = std::string(kColourSchemeName) + name;
  for (std::size_t i = 0; i < m_colourSchemeNames.size(); ++i) {
    if (!textcase::equalsIgnoreCase(m_colourSchemeNames[i], name)) continue;
    // An emptied scheme keeps its place in both lists. validateColourSchemes calls this while
    // looping over them by index, so erasing the entry would make it skip the next scheme.
    m_colourSchemeValues[i] = value;
    if (value.empty()) {
      removeByName(storedName.c_str());
    } else {
      setValue(storedName.c_str(), value.c_str(), false);
    }
    return true;
  }
  // Emptying a scheme that does not exist counts as success and adds nothing.
  if (value.empty()) return true;
  m_colourSchemeNames.push_back(name);
  m_colourSchemeValues.push_back(value);
  setValue(storedName.c_str(), value.c_str(), false);
  return true;
}

void kx_korvexoptions::setPercolatorExeFlags(const char* flags) {
  // Unlike setTextKey, this accepts an empty text, so the flags can be cleared.
  if (flags == nullptr) return;
  m_texts[optionslot::PercolatorExeFlags] = flags;
  setValue("PercolatorExeFlags", flags, false);
}

void kx_korvexoptions::setTextKey(optionslot::Text slot, const char* key, const char* value) {
  // Null or empty leaves both the typed value and the stored line alone, so the setters built on
  // this cannot clear an option.
  if (value == nullptr || *value == '\0') return;
  m_texts[slot] = value;
  setValue(key, value, false);
}

void kx_korvexoptions::setFlagKey(optionslot::Flag slot, const char* key, bool value) {
  m_flags[slot] = value;
  setValue(key, value, false);
}

void kx_korvexoptions::setForkForUnixApache(bool fork) {
  setFlagKey(optionslot::ForkForUnixApache, "ForkForUnixApache", fork);
}

void kx_korvexoptions::setNTIUserGroup(const char* group) {
  setTextKey(optionslot::NTIUserGroup, "NTIUserGroup", group);
}

void kx_korvexoptions::setNTMonitorGroup(const char* group) {
  setTextKey(optionslot::NTMonitorGroup, "NTMonitorGroup", group);
}

void kx_korvexoptions::setResultsFullURL(const char* url) {
  setTextKey(optionslot::ResultsFullURL, "ResultsFullURL", url);
}

void kx_korvexoptions::setPercolatorFeatures(const char* features) {
  setTextKey(optionslot::PercolatorFeatures, "PercolatorFeatures", features);
}

void kx_korvexoptions::setLibrarySearch(const char* command) {
  setTextKey(optionslot::LibrarySearch, "LibrarySearch", command);
}

void kx_korvexoptions::setTaxBrowserUrl(const char* url) {
  setTextKey(optionslot::TaxBrowserUrl, "TaxBrowserUrl", url);
}

void kx_korvexoptions::setProteinFamilySwitch(int value) {
  // Testing before the cast below keeps a negative value from turning into a huge unsigned one.
  if (value < 1) return;
  m_ints[optionslot::ProteinFamilySwitch] = value;
  setValue("ProteinFamilySwitch", static_cast<unsigned>(value), false);
}

void kx_korvexoptions::setProxyServer(const char* server) {
  setTextKey(optionslot::proxy_server, "proxy_server", server);
}

void kx_korvexoptions::setProxyUsername(const char* user) {
  setTextKey(optionslot::proxy_username, "proxy_username", user);
}

void kx_korvexoptions::setProxyPassword(const char* password) {
  setTextKey(optionslot::proxy_password, "proxy_password", password);
}

void kx_korvexoptions::setUseHTTPProxyForFTP(bool use) {
  setFlagKey(optionslot::UseHTTPProxyForFTP, "UseHTTPProxyForFTP", use);
}

void kx_korvexoptions::validateExecAfterSearch(kx_errs& errors) { m_afterSearch.validate(errors); }

// Builds a new list and swaps it in after the loop, since the getter still reads the old one
// meanwhile. The list then has exactly ten entries, with refused slots empty. The stored lines are
// not touched.
void kx_korvexoptions::validateReportBuilderColumnArrangements(kx_errs& errors) {
  std::vector<std::string> result(kColumnArrangementSlots);
  for (int n = 1; n <= kColumnArrangementSlots; ++n) {
    const std::string value = getReportBuilderColumnArrangement(n);
    if (!value.empty() && !isColumnArrangement(value)) {
      errors.addMessage(kBadColumnArrangement, n, value.c_str());
      continue;
    }
    result[n - 1] = value;
  }
  m_columnArrangements = std::move(result);
}

// Empty values pass, so a scheme that was emptied earlier is not reported again. Removal goes
// through the setter so that the stored line disappears with the value; without removeBad nothing
// changes.
void kx_korvexoptions::validateColourSchemes(kx_errs& errors, bool removeBad) {
  for (std::size_t i = 0; i < m_colourSchemeNames.size(); ++i) {
    const std::string name = m_colourSchemeNames[i];
    const std::string value = getSpectrumViewerColourScheme(name);
    if (value.empty() || isColourScheme(value)) continue;
    errors.addMessage(kBadColourScheme, name.c_str());
    // Emptying cannot make another scheme worse, so it needs no check of
    // its own; a check would refuse it while any other scheme is bad.
    if (removeBad) setSpectrumViewerColourScheme(name, std::string(), false);
  }
}

// The output lists are replaced, not extended, and an index stands for the same slot in each.
// Commands in slots 1 and 3 alone give a return value of 2, with the second of them at index 2 of
// commands, so the return value must not be used as a loop bound.
int kx_korvexoptions::getExecAfterSearchCommand(
    const std::string& resultsFilePath, const PercolatorFileNamer& namer,
    std::vector<std::vector<std::string>>& commands, std::vector<std::string>& labels,
    std::vector<int>& waitfor, std::vector<int>& logging, std::vector<std::string>& flags,
    const std::string& sessionId, const std::string& taskId) const {
  labels = m_afterSearch.labels();
  waitfor = m_afterSearch.waitfor();
  logging = m_afterSearch.logging();
  flags = m_afterSearch.flags();
  kx_aftersearchcommands::Placeholders values;
  values.resultsFilePath = resultsFilePath;
  // Calling an empty std::function throws, so without a namer the Percolator file names stay
  // unset.
  if (namer) values.percolatorFiles = namer(resultsFilePath, getCacheDirectory(), *this);
  values.sessionId = sessionId;
  values.taskId = taskId;

  commands.clear();
  int count = 0;
  for (const std::string& command : m_afterSearch.commands()) {
    // A slot without a command still adds an empty entry to hold its place. A command that expands
    // to nothing is likewise kept but not counted.
    commands.push_back(command.empty() ? std::vector<std::string>()
                                       : kx_aftersearchcommands::expandCommand(command, values));
    if (!commands.back().empty()) ++count;
  }
  return count;
}

// The template is split before values are filled in, so a path with blanks stays one word.
// Placeholders are replaced just where they make up a whole word: "$libname" is filled in, while
// "x$libname" stays as written.
std::vector<std::string> kx_korvexoptions::libraryWords(
    const std::string& precursorSwitch, double precursorTolerance,
    const std::string& fragmentSwitch, double fragmentTolerance, const std::string& libraryFile,
    const std::string& inputFile, const std::string& outputFile) const {
  // Switch and value stand or fall together: if either is unusable both words become empty, so no
  // switch is left without its value.
  const bool fragmentInUse = !fragmentSwitch.empty() && fragmentTolerance > 0;
  const std::string fragmentSwitchWord = fragmentInUse ? fragmentSwitch : std::string();
  const std::string fragmentValueWord =
      fragmentInUse ? formatTolerance(fragmentTolerance) : std::string();
  const std::string precursorValueWord = formatTolerance(precursorTolerance);
  // Whole words are compared, so "$peptidetolerance" does not match the start of
  // "$peptidetoleranceunit" and the order of entries is free. The pointers refer to locals and
  // parameters that outlive the loop.
  const std::array<std::pair<std::string_view, const std::string*>, 7> placeholders = {{
      {"$peptidetoleranceunit", &precursorSwitch},
      {"$peptidetolerance", &precursorValueWord},
      {"$iontoleranceunit", &fragmentSwitchWord},
      {"$iontolerance", &fragmentValueWord},
      {"$libname", &libraryFile},
      {"$inputfile", &inputFile},
      {"$outputfile", &outputFile},
  }};

  std::vector<std::string> words = whitespaceWords(getLibrarySearch());
  // The limit counts template words before replacement; later ones are dropped.
  if (words.size() > kMaxLibraryWords) words.resize(kMaxLibraryWords);
  for (std::string& word : words) {
    if (!word.starts_with('$')) continue;
    // Starts empty, so a word beginning with "$" that is not in the table is blanked rather than
    // passed on.
    std::string replacement;
    for (const auto& [placeholder, value] : placeholders) {
      if (word == placeholder) replacement = *value;
    }
    word = std::move(replacement);
  }
  return words;
}

// A blanked word still adds its blank, so the text can hold two in a row. Template "a
// $iontolerance b" without a fragment tolerance starts "a  b ".
std::string kx_korvexoptions::getLibrarySearchCommand(
    const std::string& precursorSwitch, double precursorTolerance,
    const std::string& fragmentSwitch, double fragmentTolerance, const std::string& libraryFile,
    const std::string& inputFile, const std::string& outputFile) const {
  std::string command;
  for (const std::string& word :
       libraryWords(precursorSwitch, precursorTolerance, fragmentSwitch, fragmentTolerance,
                    libraryFile, inputFile, outputFile)) {
    command += word;
    command += ' ';
  }
  // The two output switches are appended unless the text already contains them, so a template may
  // place them itself without getting them twice.
  if (command.find(kOutDeltaPrecursorMz) == std::string::npos) {
    command += kOutDeltaPrecursorMz;
    command += ' ';
  }
  if (command.find(kOutPrecursorMz) == std::string::npos) {
    command += kOutPrecursorMz;
    command += ' ';
  }
  return command;
}

std::vector<std::string> kx_korvexoptions::getLibrarySearchArguments(
    const std::string& precursorSwitch, double precursorTolerance,
    const std::string& fragmentSwitch, double fragmentTolerance, const std::string& libraryFile,
    const std::string& inputFile, const std::string& outputFile) const {
  std::vector<std::string> arguments;
  bool hasOutDelta = false;
  bool hasOutPrecursor = false;
  for (std::string& word : libraryWords(precursorSwitch, precursorTolerance, fragmentSwitch,
                                        fragmentTolerance, libraryFile, inputFile, outputFile)) {
    // Blanked words are skipped here, as they would otherwise reach the program as empty
    // arguments.
    if (word.empty()) continue;
    // Both searches must come before the move below, which leaves the word's content unspecified.
    hasOutDelta = hasOutDelta || word.find(kOutDeltaPrecursorMz) != std::string::npos;
    hasOutPrecursor = hasOutPrecursor || word.find(kOutPrecursorMz) != std::string::npos;
    arguments.push_back(std::move(word));
  }
  if (!hasOutDelta) arguments.emplace_back(kOutDeltaPrecursorMz);
  if (!hasOutPrecursor) arguments.emplace_back(kOutPrecursorMz);
  return arguments;
}

// With both conditions true the flags are returned unchanged. Otherwise "-i 10 -D 15 -U" becomes
// "-i 10  -U": option and value go, and the blanks on either side stay. The long form is looked
// for only when the short one is absent.
std::string kx_korvexoptions::getPercolatorRunFlags(bool searchCondition,
                                                    bool retentionTimeCondition) const {
  std::string flags = getPercolatorExeFlags();
  if (searchCondition && retentionTimeCondition) return flags;
  static constexpr std::string_view kShortOption = "-D ";
  static constexpr std::string_view kLongOption = "--doc ";
  std::size_t at = flags.find(kShortOption);
  // Meaningful only if the short option was found; otherwise it is replaced below or never used.
  std::size_t end = at + kShortOption.size();
  if (at == std::string::npos) {
    at = flags.find(kLongOption);
    if (at == std::string::npos) return flags;
    end = at + kLongOption.size();
  }
  while (end < flags.size() && flags[end] == ' ') ++end;
  while (end < flags.size() && flags[end] != ' ') ++end;
  flags.erase(at, end - at);
  return flags;
}

std::string kx_korvexoptions::getPercolatorExeFlagsWithFiles(bool searchCondition,
                                                             const std::vector<std::string>& files,
                                                             int kind) const {
  // The third name is read below, so a shorter list must be turned away first.
  if (files.size() < 3) return {};
  const bool retentionTime = kind == 1 ? isPercolatorUseRT() : kind == 2;
  // The order differs from that of files: names in, target, decoy give " -j in -B decoy -r
  // target".
  return getPercolatorRunFlags(searchCondition, retentionTime) + " -j " + files[0] + " -B " +
         files[2] + " -r " + files[1];
}

// An empty result means either too few file names or flags that could not be split, so callers
// cannot tell the two apart.
std::vector<std::string> kx_korvexoptions::getPercolatorExeArgumentsWithFiles(
    bool searchCondition, const std::vector<std::string>& files, int kind) const {
  if (files.size() < 3) return {};
  const bool retentionTime = kind == 1 ? isPercolatorUseRT() : kind == 2;
  std::vector<std::string> arguments;
  // Just the flags are split; the file names are added afterwards, so blanks or quotes in a path
  // cannot break it into several arguments.
  if (kx_parserutils::splitCommandLine(getPercolatorRunFlags(searchCondition, retentionTime),
                                       arguments) != kx_parserutils::kSplitOk) {
    return {};
  }
  arguments.insert(arguments.end(), {"-j", files[0], "-B", files[2], "-r", files[1]});
  return arguments;
}

}  // namespace tessolin
