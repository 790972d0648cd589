// The section readers of kx_datfile: Databases, PARSE, WWW, Processors,
// UniGene and Taxonomy_<n> headers, the skipped Files section, and the check
// of the database rules after the whole file is read.

#include <cstdio>
#include <string_view>
#include <vector>

#include "kxparser/common/kx_configsource.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/kx_configtext.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/kx_linescan.h"

namespace tessolin {
namespace {

using linescan::skipBlanks;
using linescan::splitPieces;

// Turns the text of several korvex.dat sections into the option objects held by kx_datfile. The
// section readers pull lines through _readSectionLine or _forEachSectionLine until the section
// ends; a line that cannot be used is reported with addMessage and reading goes on. Order matters
// in two places: processor lines look up their database in m_databases, so Databases has to be
// read before Processors, and _checkDatabaseRules needs both the databases and the parse rules.
// Rules are compiled in that check, when an active database refers to them, not while PARSE is
// read.
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

constexpr int kMissingRule = 0x602;
constexpr int kTooFewDatabaseFields = 0x605;
constexpr int kRuleSyntax = 0x60A;
constexpr int kRuleNumberOutOfRange = 0x60B;
constexpr int kRuleDefinedTwice = 0x60C;
constexpr int kRuleMissingQuote = 0x60D;
constexpr int kRuleTooLong = 0x60E;
constexpr int kInvalidTaxonomySection = 0x60F;
constexpr int kUnknownProcessorsDatabase = 0x619;
constexpr int kTooManyProcessors = 0x61D;
// The LibraryOptions reader in kx_datfile_readers.cpp reports under the same number, also with the
// file path and the line as arguments, so a change to the message has to suit both sections.
constexpr int kWWWLineInvalid = 0x61E;
constexpr int kDuplicateTaxonomySection = 0x61F;

// A pattern of this many characters or more does not fit the engine's
// fixed rule records; the message names the record's size.
constexpr std::size_t kMaxPatternLength = 127;
constexpr int kPatternRecordSize = 128;

// Fields of a WWW line: key, then four double-quoted fields.
bool parseWWWLine(std::string_view line, kx_wwwentry& entry) {
  std::size_t underscore = line.find('_');
  if (underscore == std::string_view::npos) return false;
  // The key ends at the first blank after its first underscore. For "My_DB_SEQ" the loop below
  // moves underscore from 2 to 5, which gives the name "My_DB" and the kind "SEQ".
  const std::size_t keyEnd = line.find_first_of(" \t", underscore);
  if (keyEnd == std::string_view::npos) return false;
  // Database names may hold "_": the kind follows the last one of the key.
  for (std::size_t next = line.find('_', underscore + 1);
       next != std::string_view::npos && next < keyEnd; next = line.find('_', next + 1)) {
    underscore = next;
  }
  const std::string_view kind = line.substr(underscore + 1);
  // A prefix test, because kind runs on to the end of the line and not just to the end of the key.
  if (kind.starts_with("SEQ")) {
    entry.setKind(kx_wwwentry::kSeq);
  } else if (kind.starts_with("REP")) {
    entry.setKind(kx_wwwentry::kRep);
  } else {
    return false;
  }
  // Name and kind are in the entry before the quoted fields are read, so the caller may use the
  // entry only when the result is true.
  entry.setDatabaseName(std::string(line.substr(0, underscore)));

  std::size_t pos = keyEnd;
  // Each field: blanks, the opening quote, the content, the closing quote.
  const auto numberField = [&](int& value) {
    pos = skipBlanks(line, pos) + 1;
    // A line that ends before the opening quote puts pos one past its size, where substr would
    // throw.
    if (pos > line.size()) return false;
    std::size_t consumed = 0;
    if (!configtext::readInt(line.substr(pos), value, consumed)) return false;
    // The search starts behind the digits: for "80" in quotes, consumed is 2 and the closing quote
    // is found at once. Text between the number and that quote is ignored.
    const std::size_t close = line.find('"', pos + consumed);
    if (close == std::string_view::npos) return false;
    pos = close + 1;
    return true;
  };
  const auto textField = [&](std::string& value) {
    pos = skipBlanks(line, pos) + 1;
    if (pos > line.size()) return false;
    const std::size_t close = line.find('"', pos);
    if (close == std::string_view::npos) return false;
    value.assign(line.substr(pos, close - pos));
    pos = close + 1;
    return true;
  };
  int number = 0;
  int port = 0;
  std::string host;
  std::string request;
  // Both lambdas advance the shared pos, so the calls must stay in the order of the fields; the
  // first failure stops the chain.
  if (!numberField(number) || !textField(host) || !numberField(port) || !textField(request)) {
    return false;
  }
  entry.setNumber(number);
  entry.setHost(host);
  entry.setPort(port);
  entry.setRequestText(request);
  return true;
}

}  // namespace

void kx_datfile::_readDatabasesSection(kx_configsource& source) {
  m_databases.setSectionAvailable(true);
  std::string comment;
  std::string rawLine;
  while (_readSectionLine(source, rawLine)) {
    const std::string line = configtext::trimTrailing(rawLine);
    // One leading "#" marks a switched-off database, whose line is still parsed and kept as an
    // inactive entry; two make the line a plain comment.
    const bool inactive = line.starts_with('#');
    const std::string_view rest = std::string_view(line).substr(inactive ? 1 : 0);
    if (rest.starts_with('#')) {
      if (!comment.empty()) comment += '\n';
      comment += line;
      continue;
    }
    // A lone "#" counts as blank too. Blank lines are kept only inside a comment that has already
    // begun.
    if (configtext::isBlankLine(rest)) {
      if (!comment.empty()) comment += '\n';
      continue;
    }

    char name[160] = "";
    char path[256] = "";
    char type[3] = "";
    // Indexed by the field's place on the line, counted from 1: the three texts are places 1 to 3,
    // so the numbers start at column[4].
    int column[15] = {};
    const std::string restText(rest);
    // The widths leave room for the terminating zero of each buffer. The result counts the fields
    // read: 14 with the taxonomy index, 13 without it, fewer when a number is absent or
    // unreadable.
    const int fields =
        std::sscanf(restText.c_str(), "%159s %255s %2s %d %d %d %d %d %d %d %d %d %d %d", name,
                    path, type, &column[4], &column[5], &column[6], &column[7], &column[8],
                    &column[9], &column[10], &column[11], &column[12], &column[13], &column[14]);
    if (fields != 13 && fields != 14) {
      // A commented-out line that does not parse as a database is taken as ordinary comment text
      // and joins the comment of the next entry.
      if (inactive) {
        if (!comment.empty()) comment += '\n';
        comment += line;
      } else {
        addMessage(kTooFewDatabaseFields, m_filePath.c_str(), fields >= 1 ? name : "");
      }
      continue;
    }

    kx_databaseentry entry;
    entry.setActive(!inactive);
    entry.setName(name);
    entry.setPath(path);
    entry.setType(kx_databaseentry::typeFromText(type));
    entry.setColumn4(column[4]);
    entry.setColumn5(column[5]);
    // Spectral libraries use only columns 4, 5, 11 and 12; the other numbers must still be there
    // to reach the field count.
    if (entry.getType() == kx_databaseentry::kSpectralLibrary) {
      entry.setAccessionRule(column[11]);
      entry.setDescriptionRule(column[12]);
    } else {
      entry.setFlag6(column[6] == 1);
      entry.setThreads(column[8]);
      entry.setFlag9(column[9] == 1);
      entry.setReferenceRules(column[10] == 1);
      entry.setAccessionRule(column[11]);
      entry.setDescriptionRule(column[12]);
      entry.setAccessionRefRule(column[13]);
      entry.setTaxonomyIndex(fields == 14 ? column[14] : -1);
      entry.setColumn7Off(column[7] == 0);
      // Has to follow the setters above, as it overrides them: with column 7 at 0, a 1 in column
      // 10 still ends up as no reference rules.
      if (column[7] == 0) {
        entry.setReferenceRules(false);
        entry.setTaxonomyIndex(-1);
      }
    }
    entry.setComment(comment);

    // The stored line keeps the text after the name as the file has it.
    std::size_t pos = skipBlanks(rest, 0);
    while (pos < rest.size() && !isBlankOrTab(rest[pos])) ++pos;
    pos = skipBlanks(rest, pos);
    m_databases.addEntry(entry, std::string(rest.substr(pos)).c_str());
    comment.clear();
  }
  // Comment lines after the last entry have no database to belong to and are kept for the
  // section's end.
  m_databases.setTrailingComment(comment);
}

void kx_datfile::_checkDatabaseRule(const kx_databaseentry& entry, int ruleNumber,
                                    const char* ruleName) {
  // The range is tested before the lookup because the number comes straight from the database
  // line.
  kx_parserule* rule = (ruleNumber >= 0 && ruleNumber < m_parseOptions.getMaxRules())
                           ? m_parseOptions.getParseRule(ruleNumber)
                           : nullptr;
  if (rule == nullptr || !rule->isActiveFlag()) {
    addMessage(kMissingRule, m_filePath.c_str(), entry.getName().c_str(), ruleName);
    return;
  }
  // Several databases may share a rule, so one that is already compiled is left alone.
  if (!rule->isCompiled()) rule->compile(this);
}

void kx_datfile::_checkDatabaseRules() {
  for (int i = 0; i < m_databases.getNumberOfDatabases(); ++i) {
    const kx_databaseentry& entry = *m_databases.getDatabase(i);
    if (!entry.isActiveFlag()) continue;
    _checkDatabaseRule(entry, entry.getAccessionRule(), "accession");
    _checkDatabaseRule(entry, entry.getDescriptionRule(), "description");
    // The third rule is demanded only where reference rules are on, so its column may name an
    // undefined rule otherwise.
    if (entry.getType() != kx_databaseentry::kSpectralLibrary && entry.hasReferenceRules()) {
      _checkDatabaseRule(entry, entry.getAccessionRefRule(), "accessionRef");
    }
  }
}

void kx_datfile::_readParseSection(kx_configsource& source, const std::string& comment) {
  m_parseOptions.setSectionAvailable(true);
  m_parseOptions.setLeadingComments(comment);
  _forEachSectionLine(source, m_parseOptions, [this](const std::string& line) {
    const char* path = m_filePath.c_str();
    if (!textcase::startsWithIgnoreCase(line, "RULE_")) {
      addMessage(kRuleSyntax, path, line.c_str());
      return;
    }
    const int n = configtext::leadingInt(std::string_view(line).substr(5));
    if (n < 0 || n >= m_parseOptions.getMaxRules()) {
      addMessage(kRuleNumberOutOfRange, path, m_parseOptions.getMaxRules(), line.c_str());
      return;
    }
    kx_parserule* rule = m_parseOptions.getParseRule(n);
    // The first definition of a number wins; later ones are reported and dropped.
    if (rule->isActiveFlag()) {
      addMessage(kRuleDefinedTwice, path, n, line.c_str());
      return;
    }
    // First and last quote of the line, so a pattern may itself hold quotes: RULE_3 "a"b" has them
    // at 7 and 11 and yields the three characters a"b. A single quote makes open equal to close.
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    if (open == std::string::npos || open == close) {
      addMessage(kRuleMissingQuote, path, line.c_str());
      return;
    }
    const std::string pattern = line.substr(open + 1, close - open - 1);
    if (pattern.size() >= kMaxPatternLength) {
      addMessage(kRuleTooLong, path, kPatternRecordSize, line.c_str());
      return;
    }
    // Reached only after all checks, so a rejected line leaves its rule untouched and the number
    // free for a later line.
    rule->setEnabled(true);
    rule->setPattern(pattern.c_str());
  });
}

void kx_datfile::_readWWWSection(kx_configsource& source, const std::string& comment) {
  m_wwwOptions.setSectionAvailable(true);
  m_wwwOptions.setLeadingComments(comment);
  _forEachSectionLine(source, m_wwwOptions, [this](const std::string& line) {
    kx_wwwentry entry;
    if (parseWWWLine(line, entry)) {
      m_wwwOptions.addEntry(entry);
    } else {
      addMessage(kWWWLineInvalid, m_filePath.c_str(), line.c_str());
    }
  });
}

void kx_datfile::_readProcessorsSection(kx_configsource& source, const std::string& comment) {
  m_processorOptions.setSectionAvailable(true);
  m_processorOptions.setLeadingComments(comment);
  _forEachSectionLine(source, m_processorOptions, [this](const std::string& line) {
    static constexpr std::string_view kProcessorSet = "ProcessorSet";
    if (textcase::startsWithIgnoreCase(line, kProcessorSet)) {
      // The character after the key is the "=" (or whatever stands there).
      const std::size_t from = kProcessorSet.size() + 1;
      // For "ProcessorSet=0,1" from is 13 and the list is "0,1". A line that ends at or before the
      // separator gives an empty list.
      const std::string_view list = line.size() > from ? std::string_view(line).substr(from) : "";
      for (const std::string& piece : splitPieces(list, ", \r\n")) {
        m_processorOptions.addToProcessorSet(configtext::leadingInt(piece));
      }
      return;
    }
    const std::size_t nameEnd = line.find_first_of(" =");
    const std::string name = line.substr(0, nameEnd);
    const int index = m_databases.findDatabase(name.c_str(), false);
    if (index < 0) {
      addMessage(kUnknownProcessorsDatabase, m_filePath.c_str(), name.c_str());
      return;
    }
    const int threads = m_databases.getDatabase(index)->getThreads();
    kx_dbprocessors entry(name);
    // The text starts at the separator itself, which is why "=" is among the delimiters here:
    // "SwissProt=0,1" is cut at 9 and gives 0 and 1. A name alone gives an entry without
    // processors.
    const std::vector<std::string> pieces = splitPieces(
        nameEnd == std::string::npos ? std::string_view() : std::string_view(line).substr(nameEnd),
        "=, \r\n");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      entry.addProcessor(configtext::leadingInt(pieces[i]));
      if (i + 1 < pieces.size() && threads < entry.getNumberOfProcessors()) {
        addMessage(kTooManyProcessors, m_filePath.c_str(), threads, name.c_str());
        break;
      }
    }
    m_processorOptions.addDatabaseProcessors(entry);
  });
}

void kx_datfile::_readUniGeneSection(kx_configsource& source, const std::string& comment) {
  _readStoredLinesSection(source, m_uniGeneOptions, comment, true);
}

// Stores the lines uninterpreted, comments and blank ones included.
void kx_datfile::_readStoredLinesSection(kx_configsource& source, kx_configsection& section,
                                         const std::string& comment, bool trimBeforeStore) {
  section.setSectionAvailable(true);
  section.setLeadingComments(comment);
  std::string line;
  while (_readSectionLine(source, line)) {
    // The trimmed string is a temporary that lives to the end of this statement, so its pointer is
    // good for the call only.
    section.addRawLine(trimBeforeStore ? configtext::trimTrailing(line).c_str() : line.c_str(),
                       false);
  }
}

void kx_datfile::_readTaxonomySection(kx_configsource& source, const std::string& header,
                                      const std::string& comment) {
  static constexpr std::string_view kPrefix = "Taxonomy_";
  // The caller must pass a header at least as long as the prefix, or substr throws. "Taxonomy_12"
  // gives 12.
  const int n = configtext::leadingInt(std::string_view(header).substr(kPrefix.size()));
  if (n < 0 || n >= kTaxonomySlots) {
    addMessage(kInvalidTaxonomySection, m_filePath.c_str(), header.c_str());
    // Consumes the section's lines, so that a bad number costs one message and not one for each
    // line below it.
    _skipFilesSection(source);
    return;
  }
  if (m_taxonomyRules[n]) {
    // The section's lines go back to the section loop, which reports each.
    addMessage(kDuplicateTaxonomySection, n);
    return;
  }
  // A filled slot is what marks the number as taken for the duplicate test above.
  m_taxonomyRules[n] = std::make_unique<kx_taxonomyrules>();
  _readTaxonomyLines(source, *m_taxonomyRules[n], comment);
}

void kx_datfile::_skipFilesSection(kx_configsource& source) {
  std::string line;
  // The call in the condition does the work: it reads up to and including the point where the
  // section ends, leaving the source ready for the next one.
  while (_readSectionLine(source, line)) {
  }
}

}  // namespace tessolin
