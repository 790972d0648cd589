/*
 * Turns one key line at a time into setter calls on the kx_taxonomyrules it was given, by way of a
 * table that pairs each key name with a handler method. Simple handlers convert a number or a text
 * and store it; the others share helpers for file lists, text lists, quoted patterns and full rule
 * values. Refused values go to the error list, and reading continues with the next line. Two
 * members outlive the single line, the TaxID flag and the first line that conflicts with it. They
 * are compared in finish, which therefore has to come after the last readLine.
 */
#include "kxparser/configfiles/korvexdat/kx_taxonomyreader.h"

#include <array>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/kx_linescan.h"

namespace tessolin {
namespace {

// The first two messages are sent with the path and a text, the three list messages with the path
// and the list's limit as an int.
constexpr int kInvalidEntry = 0x60F;
constexpr int kTaxIDIncompatible = 0x610;
constexpr int kTooManyPrefixes = 0x611;
constexpr int kTooManySuffixes = 0x612;
constexpr int kTooManyNoBreaks = 0x613;

// Compared case-sensitively, like the kind words, although the flag letters that follow it are
// folded first.
constexpr std::string_view kChop = "CHOP:";

using FilePrefix = kx_taxonomyreader::FilePrefix;

// The colon is part of the prefix, so what remains after cutting it off is the bare file name. No
// prefix here begins another one, so the order has no effect on the match.
constexpr std::array<FilePrefix, 5> kSpeciesFilePrefixes = {{
    {"NCBI:", kx_taxonomyrules::kNcbi},
    {"SWISSPROT:", kx_taxonomyrules::kSwissProt},
    {"PDB:", kx_taxonomyrules::kPdb},
    {"GI2TAXID:", kx_taxonomyrules::kGi2TaxId},
    {"ACC2TAXID:", kx_taxonomyrules::kAcc2TaxId},
}};
// Shorter than the species list: a GI2TAXID: or ACC2TAXID: entry on a StrStrFiles line is refused
// as invalid.
constexpr std::array<FilePrefix, 3> kStrStrFilePrefixes = {{
    {"NCBI:", kx_taxonomyrules::kNcbi},
    {"SWISSPROT:", kx_taxonomyrules::kSwissProt},
    {"PDB:", kx_taxonomyrules::kPdb},
}};
constexpr std::array<FilePrefix, 1> kNodesFilePrefixes = {{{"NCBI:", kx_taxonomyrules::kNcbi}}};
// Genetic code tables are written with the NCBI prefix but kept as kind 1.
constexpr std::array<FilePrefix, 1> kGencodeFilePrefixes = {{{"NCBI:", 1}}};

struct RuleWord {
  std::string_view word;
  int kind;
};

// Matched case-sensitively, in this order, at the start of a rule value.
constexpr std::array<RuleWord, 6> kRuleWords = {{
    {"NCBI", kx_taxonomyrules::kNcbi},
    {"GI2TAXID", kx_taxonomyrules::kGi2TaxId},
    {"SWISSPROT", kx_taxonomyrules::kSwissProt},
    {"PDB", kx_taxonomyrules::kPdb},
    {"ACC2TAXID", kx_taxonomyrules::kAcc2TaxId},
    {"EXPLICIT", kx_taxonomyrules::kExplicit},
}};

// The letters are compared with folded text, so each has to be in the case that
// textcase::foldAscii produces.
struct ChopLetter {
  char letter;
  int flag;
};

constexpr std::array<ChopLetter, 3> kChopLetters = {{
    {'P', kx_taxonomyrule::kChopP},
    {'S', kx_taxonomyrule::kChopS},
    {'W', kx_taxonomyrule::kChopW},
}};

}  // namespace

kx_taxonomyreader::kx_taxonomyreader(kx_errs& errors, std::string path, kx_taxonomyrules& rules)
    : m_errors(errors), m_path(std::move(path)), m_rules(rules) {}

// The table is static, so the returned span stays valid. Its size must equal the number of
// entries: a spare slot would have an empty name and a null read pointer. Names are compared as
// line beginnings, so a new key that begins with an existing name has to stand before it.
std::span<const kx_taxonomyreader::Key> kx_taxonomyreader::keys() {
  // Compared case-insensitively with the start of the line, in this order;
  // the first match applies.
  static constexpr std::array<Key, 28> kKeys = {{
      {"Enabled", &kx_taxonomyreader::readEnabled, false, 0},
      {"Identifier", &kx_taxonomyreader::readIdentifier, false, 0},
      {"ErrorLevel", &kx_taxonomyreader::readErrorLevel, false, 0},
      {"FromRefFile", &kx_taxonomyreader::readFromRefFile, false, 0},
      {"ConcatRefFileLines", &kx_taxonomyreader::readConcatRefFileLines, false, 0},
      {"DescriptionLineSep", &kx_taxonomyreader::readDescriptionLineSep, false, 0},
      {"GencodeFiles", &kx_taxonomyreader::readGencodeFiles, false, 0},
      {"TaxID", &kx_taxonomyreader::readTaxID, false, 0},
      {"MitochondrialTranslation", &kx_taxonomyreader::readMitochondrialTranslation, false, 0},
      {"SrcDatabaseRule", &kx_taxonomyreader::readSrcDatabaseRule, true, 0},
      {"DoThisRuleFirst", &kx_taxonomyreader::readDoThisRuleFirst, true, 0},
      {"AccFromSpeciesLine", &kx_taxonomyreader::readAccFromSpeciesLine, true, 0},
      {"SpeciesFiles", &kx_taxonomyreader::readSpeciesFiles, false, 0},
      {"StrStrFiles", &kx_taxonomyreader::readStrStrFiles, true, 0},
      {"NodesFiles", &kx_taxonomyreader::readNodesFiles, false, 0},
      {"RULE_", &kx_taxonomyreader::readLabelledRule, false, 0},
      {"DefaultRule", &kx_taxonomyreader::readDefaultRule, true, 0},
      {"StrStrRule", &kx_taxonomyreader::readStrStrRule, true, 0},
      {"NoBreakDescLineIf", &kx_taxonomyreader::readNoBreakDescLineIf, true, 0},
      {"PrefixRemoves", &kx_taxonomyreader::readPrefixRemoves, true, 0},
      {"SuffixRemoves", &kx_taxonomyreader::readSuffixRemoves, true, 0},
      {"QuickRefSearch", &kx_taxonomyreader::readQuickRefSearch, true, 0},
      {"NCBIRegex", &kx_taxonomyreader::readKindRegex, true, kx_taxonomyrules::kNcbi},
      {"SWISSPROTRegex", &kx_taxonomyreader::readKindRegex, true, kx_taxonomyrules::kSwissProt},
      {"PDBRegex", &kx_taxonomyreader::readKindRegex, true, kx_taxonomyrules::kPdb},
      {"GI2TAXIDRegex", &kx_taxonomyreader::readKindRegex, true, kx_taxonomyrules::kGi2TaxId},
      {"ACC2TAXIDRegex", &kx_taxonomyreader::readKindRegex, true, kx_taxonomyrules::kAcc2TaxId},
      {"EXPLICITRegex", &kx_taxonomyreader::readKindRegex, true, kx_taxonomyrules::kExplicit},
  }};
  return kKeys;
}

// A line that starts with none of the keys is passed over without a message. Only the start is
// compared, so "taxid 12" reaches readTaxID.
void kx_taxonomyreader::readLine(const std::string& line) {
  for (const Key& key : keys()) {
    if (!textcase::startsWithIgnoreCase(line, key.name)) continue;
    // Noted before the handler runs, so a line whose value is then refused still counts as a
    // conflict with TaxID.
    if (key.excludedByTaxID && !m_firstExcludedLine) m_firstExcludedLine = line;
    (this->*key.read)(line, key);
    return;
  }
}

// Waiting for the section's end makes the check independent of whether TaxID stands before or
// after the other keys. It only warns, naming the first conflicting line; the values already
// stored stay.
void kx_taxonomyreader::finish() {
  if (m_taxIDGiven && m_firstExcludedLine) {
    m_errors.addMessage(kTaxIDIncompatible, m_path.c_str(), m_firstExcludedLine->c_str());
  }
}

// The text is usually the whole line, but parseTaxonomyRule also passes just the remainder in
// which it missed the quotes.
void kx_taxonomyreader::reportInvalid(const std::string& text) {
  m_errors.addMessage(kInvalidEntry, m_path.c_str(), text.c_str());
}

int kx_taxonomyreader::numberOr(const std::string& line, int fallback) {
  return linescan::numberAfterFirstWord(line).value_or(fallback);
}

// Only the number 1 enables; any other number, or none, disables.
void kx_taxonomyreader::readEnabled(const std::string& line, const Key&) {
  m_rules.setEnabled(numberOr(line, 0) == 1);
}

// A text of exactly kMaxTextLength characters is still accepted; a longer one leaves the earlier
// identifier in place.
void kx_taxonomyreader::readIdentifier(const std::string& line, const Key& key) {
  const std::string_view value = linescan::valueAfterKey(line, key.name.size());
  if (value.size() > kx_taxonomyrules::kMaxTextLength) {
    reportInvalid(line);
    return;
  }
  m_rules.setIdentifier(std::string(value));
}

// Without a number the level stays as it was and nothing is reported. Zero is accepted, while a
// negative number is reported and replaced by 1.
void kx_taxonomyreader::readErrorLevel(const std::string& line, const Key&) {
  const std::optional<int> level = linescan::numberAfterFirstWord(line);
  if (!level) return;
  if (*level < 0) {
    m_rules.setErrorLevel(1);
    reportInvalid(line);
    return;
  }
  m_rules.setErrorLevel(*level);
}

void kx_taxonomyreader::readFromRefFile(const std::string& line, const Key&) {
  const bool fromRefFile = numberOr(line, 0) == 1;
  m_rules.setFromRefFile(fromRefFile);
  // The key table can't mark this key as excluded by TaxID because that depends on the value:
  // "FromRefFile 0" is compatible with TaxID, "FromRefFile 1" is not.
  if (fromRefFile && !m_firstExcludedLine) m_firstExcludedLine = line;
}

// The fallback is 1 here, so the key without a number switches the option on.
void kx_taxonomyreader::readConcatRefFileLines(const std::string& line, const Key&) {
  m_rules.setConcatRefFileLines(numberOr(line, 1) == 1);
}

// The value is a character code, not the character itself: 59 stands for a semicolon. A missing
// number gives code 0, and a negative one does too, but with a warning.
void kx_taxonomyreader::readDescriptionLineSep(const std::string& line, const Key&) {
  const int code = numberOr(line, 0);
  if (code < 0) {
    m_rules.setDescriptionLineSep(0);
    reportInvalid(line);
    return;
  }
  m_rules.setDescriptionLineSep(static_cast<char>(code));
}

void kx_taxonomyreader::readGencodeFiles(const std::string& line, const Key& key) {
  readFileList(line, key, kGencodeFilePrefixes, &kx_taxonomyrules::addGencodeFile);
}

void kx_taxonomyreader::readTaxID(const std::string& line, const Key&) {
  // Set before the number is looked for, so a TaxID line without one still takes part in the check
  // in finish.
  m_taxIDGiven = true;
  if (const std::optional<int> taxID = linescan::numberAfterFirstWord(line)) {
    m_rules.setTaxID(*taxID);
  }
}

void kx_taxonomyreader::readMitochondrialTranslation(const std::string& line, const Key&) {
  m_rules.setMitochondrialTranslation(numberOr(line, 0) == 1);
}

// A refused value returns before the rule is touched, so an earlier pattern survives. Faults found
// while compiling go to the same error list.
void kx_taxonomyreader::readQuotedRule(const std::string& line, kx_parserule& rule) {
  std::string pattern;
  if (!readQuotedValue(line, pattern)) return;
  rule.setPattern(pattern.c_str());
  rule.compile(&m_errors);
}

void kx_taxonomyreader::readSrcDatabaseRule(const std::string& line, const Key&) {
  readQuotedRule(line, *m_rules.getSrcDatabaseRule());
}

void kx_taxonomyreader::readDoThisRuleFirst(const std::string& line, const Key&) {
  readQuotedRule(line, *m_rules.getDoThisRuleFirst());
}

void kx_taxonomyreader::readAccFromSpeciesLine(const std::string& line, const Key&) {
  readQuotedRule(line, *m_rules.getAccFromSpeciesLine());
}

void kx_taxonomyreader::readSpeciesFiles(const std::string& line, const Key& key) {
  readFileList(line, key, kSpeciesFilePrefixes, &kx_taxonomyrules::addSpeciesFile);
}

void kx_taxonomyreader::readStrStrFiles(const std::string& line, const Key& key) {
  readFileList(line, key, kStrStrFilePrefixes, &kx_taxonomyrules::addStrStrFile);
}

void kx_taxonomyreader::readNodesFiles(const std::string& line, const Key& key) {
  readFileList(line, key, kNodesFilePrefixes, &kx_taxonomyrules::addNodesFile);
}

// The prefix table decides which kinds a list accepts, and the member pointer decides which list
// of m_rules receives them, so the four file keys differ only in these arguments.
void kx_taxonomyreader::readFileList(const std::string& line, const Key& key,
                                     std::span<const FilePrefix> prefixes,
                                     void (kx_taxonomyrules::*add)(const kx_taxonomyfile&)) {
  const std::string_view entries = std::string_view(line).substr(key.name.size());
  for (const std::string& piece : linescan::splitPieces(entries, linescan::kListSeparators)) {
    const FilePrefix* match = nullptr;
    for (const FilePrefix& prefix : prefixes) {
      if (textcase::startsWithIgnoreCase(piece, prefix.prefix)) {
        match = &prefix;
        break;
      }
    }
    // An entry needs a known prefix and a file name after it.
    if (match == nullptr || piece.size() == match->prefix.size()) {
      // "NCBI:" alone ends up here too, its 5 characters being all prefix. Entries added earlier
      // from this line stay, the rest are dropped, and the line is reported once.
      reportInvalid(line);
      return;
    }
    (m_rules.*add)(kx_taxonomyfile(match->kind, piece.substr(match->prefix.size())));
  }
}

// The label is whatever is attached to the key: in "RULE_12 NCBI ..." the scan runs from 5 to 7
// and the label is "12".
void kx_taxonomyreader::readLabelledRule(const std::string& line, const Key& key) {
  std::size_t labelEnd = key.name.size();
  while (labelEnd < line.size() && line[labelEnd] != ' ' && line[labelEnd] != '\t') ++labelEnd;
  // Parsed into a local object so that a refused line adds no half-read rule to the list.
  kx_taxonomyrule rule;
  if (!parseTaxonomyRule(line, labelEnd, &rule)) return;
  rule.setLabel(line.substr(key.name.size(), labelEnd - key.name.size()));
  m_rules.addRule(rule);
}

// Parsed directly into the stored rule, unlike a labelled one, so a refused line can still have
// changed its kind and chop flags. The result can be ignored because the fault has been reported
// by then.
void kx_taxonomyreader::readDefaultRule(const std::string& line, const Key& key) {
  parseTaxonomyRule(line, key.name.size(), m_rules.getDefaultRule());
}

void kx_taxonomyreader::readStrStrRule(const std::string& line, const Key& key) {
  parseTaxonomyRule(line, key.name.size(), m_rules.getStrStrRule());
}

template <typename Decorate>
void kx_taxonomyreader::readTextList(const std::string& line, const Key& key,
                                     int (kx_taxonomyrules::*countOf)() const,
                                     void (kx_taxonomyrules::*add)(std::string), int limit,
                                     int limitMessage, Decorate decorate) {
  // The character right after the key is its separator, whatever it is.
  const std::size_t from = key.name.size() + 1;
  // Covers a line holding nothing but the key, where from is one past the end and substr would
  // throw.
  if (from >= line.size()) return;
  for (const std::string& piece :
       linescan::splitPieces(std::string_view(line).substr(from), linescan::kListSeparators)) {
    // The count is read from m_rules each time, so the limit spans all lines with this key. When
    // an earlier line has filled the list, nothing is added and only the message below follows.
    if ((m_rules.*countOf)() < limit) (m_rules.*add)(decorate(linescan::toUpper(piece)));
    // Checked after adding, so the entry that fills the list draws the message: with a limit of 3,
    // the third text is stored and then reported.
    if ((m_rules.*countOf)() >= limit) {
      m_errors.addMessage(limitMessage, m_path.c_str(), limit);
      return;
    }
  }
}

void kx_taxonomyreader::readNoBreakDescLineIf(const std::string& line, const Key& key) {
  readTextList(line, key, &kx_taxonomyrules::getNumberOfNoBreakDescLineIf,
               &kx_taxonomyrules::addNoBreakDescLineIf, kx_taxonomyrules::kMaxNoBreakDescLineIf,
               kTooManyNoBreaks, [](std::string text) { return text; });
}

// The blank is appended after upper-casing: "abc" is stored as "ABC ", so the entry includes the
// gap to the next word.
void kx_taxonomyreader::readPrefixRemoves(const std::string& line, const Key& key) {
  readTextList(line, key, &kx_taxonomyrules::getNumberOfPrefixRemoves,
               &kx_taxonomyrules::addPrefixRemove, kx_taxonomyrules::kMaxPrefixRemoves,
               kTooManyPrefixes, [](std::string text) { return text + ' '; });
}

// Mirror image of the prefixes, with the blank in front: "abc" is stored as " ABC".
void kx_taxonomyreader::readSuffixRemoves(const std::string& line, const Key& key) {
  readTextList(line, key, &kx_taxonomyrules::getNumberOfSuffixRemoves,
               &kx_taxonomyrules::addSuffixRemove, kx_taxonomyrules::kMaxSuffixRemoves,
               kTooManySuffixes, [](std::string text) { return ' ' + text; });
}

// More lenient than readQuotedValue: both quotes are optional, and the text ends at the next quote
// rather than the last. Without a closing quote or line break, find_first_of gives npos and substr
// takes everything left.
std::string kx_taxonomyreader::openQuotedText(const std::string& line, const Key& key) {
  std::string_view value = linescan::valueAfterKey(line, key.name.size());
  if (value.starts_with('"')) value.remove_prefix(1);
  return std::string(value.substr(0, value.find_first_of("\"\r\n")));
}

void kx_taxonomyreader::readQuickRefSearch(const std::string& line, const Key& key) {
  std::string text = openQuotedText(line, key);
  if (text.size() > kx_taxonomyrules::kMaxTextLength) {
    reportInvalid(line);
    return;
  }
  m_rules.setQuickRefSearch(std::move(text));
}

// The six regex keys share this handler; key.kind from the table tells which pattern is set.
void kx_taxonomyreader::readKindRegex(const std::string& line, const Key& key) {
  m_rules.setKindRegex(key.kind, openQuotedText(line, key));
}

bool kx_taxonomyreader::readQuotedValue(const std::string& line, std::string& value) {
  const std::size_t open = line.find('"');
  const std::size_t close = line.rfind('"');
  // With a single quote both searches find the same position. Ruling that out first keeps the
  // unsigned subtraction from wrapping below zero. An empty pair of quotes passes and gives an
  // empty value; quotes between the outer two stay part of it.
  if (open == std::string::npos || open == close ||
      close - open - 1 > kx_taxonomyrules::kMaxTextLength) {
    reportInvalid(line);
    return false;
  }
  value = line.substr(open + 1, close - open - 1);
  return true;
}

// Works from left to right and writes each part into the rule as soon as it is read. For example,
// NCBI CHOP:ps "abc" sets the kind to kNcbi, the flags to kChopP and kChopS together, and the
// pattern to abc.
bool kx_taxonomyreader::parseTaxonomyRule(const std::string& line, std::size_t pos,
                                          kx_taxonomyrule* rule) {
  const std::string_view text(line);
  pos = linescan::skipBlanks(text, pos);
  const RuleWord* word = nullptr;
  for (const RuleWord& candidate : kRuleWords) {
    if (text.substr(pos).starts_with(candidate.word)) {
      word = &candidate;
      break;
    }
  }
  // Nothing has been written to the rule yet, so an unknown kind word leaves it entirely
  // unchanged.
  if (word == nullptr) {
    reportInvalid(line);
    return false;
  }
  rule->setKind(word->kind);
  pos += word->word.size();

  // The flags are gathered by OR below, so those of an earlier value have to be cleared when a
  // stored rule is read again.
  rule->setChopFlags(0);
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
  // The word is required even when no flag is wanted; "CHOP:" followed by a space leaves the flags
  // at 0.
  if (!text.substr(pos).starts_with(kChop)) {
    reportInvalid(line);
    return false;
  }
  pos += kChop.size();
  // Only a space ends the flags. A quote placed directly after them is taken for a flag letter and
  // refuses the value.
  for (; pos < text.size() && text[pos] != ' '; ++pos) {
    const char letter = textcase::foldAscii(text[pos]);
    const ChopLetter* chop = nullptr;
    for (const ChopLetter& candidate : kChopLetters) {
      if (candidate.letter == letter) chop = &candidate;
    }
    if (chop == nullptr) {
      reportInvalid(line);
      return false;
    }
    // Order and repetition don't matter: "PS", "SP" and "PSP" give the same flags.
    rule->setChopFlags(rule->getChopFlags() | chop->flag);
  }

  // Quotes are looked for only behind the flags, so one inside a rule's label can't be mistaken
  // for the start of the pattern.
  const std::string afterFlags(text.substr(pos));
  const std::size_t open = afterFlags.find('"');
  const std::size_t close = afterFlags.rfind('"');
  if (open == std::string::npos || open == close) {
    // Two messages are sent, the first showing the remainder where the quotes were expected, the
    // second the whole line.
    reportInvalid(afterFlags);
    reportInvalid(line);
    return false;
  }
  if (close - open - 1 > kx_taxonomyrules::kMaxTextLength) {
    reportInvalid(line);
    return false;
  }
  // Reached only when the whole value has the right form, so every refusal above leaves the
  // enabled state and pattern alone. The pattern has to be set before compile. The result is true
  // even if compile reports a fault, as it speaks only for the form of the line.
  kx_parserule* parseRule = rule->getRule();
  parseRule->setEnabled(true);
  parseRule->setPattern(afterFlags.substr(open + 1, close - open - 1).c_str());
  parseRule->compile(&m_errors);
  return true;
}

}  // namespace tessolin
