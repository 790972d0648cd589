/*
 * Parses the enzymes text line by line and stores one kx_enzyme for each block that passes the
 * checks. read opens the source and hands it to _parse, which finds the block borders; an
 * EnzymeReader collects a block's rule lines in numbered slots, and finish checks the slots and
 * turns them into rules. One reader serves every block, so the order begin, readLine, finish must
 * be kept. Some bad lines are only recorded and reading goes on; others also stop it, which
 * readLine and finish signal by returning false.
 */
#include "kxparser/configfiles/chemistry/kx_enzymefile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "kxparser/common/kx_configsource.h"
#include "kxparser/common/kx_remotefetcher.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/kx_configtext.h"
#include "kxparser/configfiles/kx_linescan.h"

namespace tessolin {
namespace {

constexpr int kSyntaxError = 0x500;
constexpr int kFirstLineNotTitle = 0x501;
constexpr int kTooManyRules = 0x503;

// 510 characters and the terminating NUL.
constexpr int kLineBufferSize = 511;
constexpr std::size_t kMaxTitleLength = 63;
constexpr std::size_t kMaxResiduesLength = 255;
constexpr std::size_t kMaxFlagLength = 19;
// Slots 0 to 19 exist; index 20 is the first one refused.
constexpr int kMaxRules = 20;

constexpr std::string_view kTitle = "Title:";
constexpr std::string_view kCleavage = "Cleavage";
constexpr std::string_view kRestrict = "Restrict";
constexpr std::string_view kCterm = "Cterm";
constexpr std::string_view kNterm = "Nterm";
constexpr std::string_view kIndependent = "Independent:";
constexpr std::string_view kSemiSpecific = "SemiSpecific:";

bool hasKeyword(std::string_view line, std::string_view keyword) {
  return textcase::startsWithIgnoreCase(line, keyword);
}

// The slot a rule line names and, for Cleavage and Restrict, its residues.
struct RuleLine {
  bool indexed = false;
  int index = 0;
  std::string residues;
};

// Reads what follows a rule keyword: "[index]" (blanks allowed before the
// bracket and the number) and, when withResidues, ":" and a word. A text of
// another form gives no residues; an index that was read still counts.
RuleLine readRuleLine(std::string_view rest, bool withResidues) {
  RuleLine result;
  std::size_t pos = linescan::skipBlanks(rest, 0);
  if (pos < rest.size() && rest[pos] == '[') {
    std::size_t consumed = 0;
    if (!configtext::readInt(rest.substr(pos + 1), result.index, consumed)) return result;
    result.indexed = true;
    // For "Cleavage[1]:KR" rest is "[1]:KR"; with one character consumed, pos becomes 2, the
    // closing bracket, then 3, the colon, and the residues start at 4.
    pos += 1 + consumed;
    if (!withResidues || pos >= rest.size() || rest[pos] != ']') return result;
    ++pos;
  }
  if (!withResidues || pos >= rest.size() || rest[pos] != ':') return result;
  pos = linescan::skipBlanks(rest, pos + 1);
  std::size_t end = pos;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
  // The word ends at a blank, and letters beyond the limit of 255 are dropped without a message.
  result.residues = std::string(rest.substr(pos, std::min(end - pos, kMaxResiduesLength)));
  return result;
}

// The enzyme being read: its lines and members, and the rule slots that
// become its rules when the enzyme ends.
class EnzymeReader {
 public:
  EnzymeReader(kx_errs& errors, const std::string& fileName)
      : m_errors(errors), m_fileName(fileName) {}

  // Clears what the previous block left behind, above all the slots, whose residues would
  // otherwise be joined to those of the new enzyme.
  void begin() {
    m_enzyme.defaultValues();
    m_slots = {};
    m_mode = Mode::kUnknown;
    m_independent = 0;
    m_semiSpecific = 0;
  }

  kx_enzyme& enzyme() { return m_enzyme; }

  // False when reading must stop.
  bool readLine(const std::string& line, bool& noneDefined) {
    // Handed over before it is interpreted, so a line with no known keyword also reaches the
    // enzyme, without a message.
    m_enzyme.addRawLine(line.c_str());
    const std::string_view text(line);
    if (hasKeyword(text, kTitle)) {
      // Cut to 63 characters but not trimmed: a blank after the colon stays in the title.
      const std::string title(text.substr(kTitle.size(), kMaxTitleLength));
      m_enzyme._setTitle(title);
      if (textcase::equalsIgnoreCase(title, "NONE")) noneDefined = true;
    } else if (hasKeyword(text, kCleavage)) {
      const RuleLine rule = readRuleLine(text.substr(kCleavage.size()), true);
      if (Slot* slot = slotFor(rule, line)) addResidues(slot->cleave, rule.residues, line);
    } else if (hasKeyword(text, kRestrict)) {
      const RuleLine rule = readRuleLine(text.substr(kRestrict.size()), true);
      if (Slot* slot = slotFor(rule, line)) addResidues(slot->restrict, rule.residues, line);
    } else if (hasKeyword(text, kCterm) || hasKeyword(text, kNterm)) {
      // Both keywords are five characters long, so one offset serves either.
      const RuleLine rule = readRuleLine(text.substr(kCterm.size()), false);
      Slot* slot = slotFor(rule, line);
      if (slot == nullptr) return true;
      // A slot takes one terminus line; a second one for it, even naming the same terminus, stops
      // the reading.
      if (slot->term != kx_enzyme::kNoTerm) return syntaxError(line);
      slot->term = hasKeyword(text, kNterm) ? kx_enzyme::kNTerm : kx_enzyme::kCTerm;
    } else if (hasKeyword(text, kIndependent)) {
      return readFlag(text.substr(kIndependent.size()), m_independent, line);
    } else if (hasKeyword(text, kSemiSpecific)) {
      return readFlag(text.substr(kSemiSpecific.size()), m_semiSpecific, line);
    }
    return true;
  }

  // Turns the slots into rules; false (and a message naming lastLine) when
  // they do not make a valid enzyme.
  bool finish(const std::string& lastLine) {
    // Used slots must run from 0 without a gap. With termini in slots 0 and 2 only, slot 1 sets
    // emptySlotSeen and slot 2 is then refused. A used slot needs residues to cut at but may lack
    // restricting ones, and an enzyme with no used slot passes.
    bool emptySlotSeen = false;
    for (const Slot& slot : m_slots) {
      if (slot.term != kx_enzyme::kNoTerm) {
        if (slot.cleave.empty() || emptySlotSeen) return syntaxError(lastLine);
      } else {
        if (!slot.cleave.empty() || !slot.restrict.empty()) return syntaxError(lastLine);
        emptySlotSeen = true;
      }
    }
    // A separate pass, so that no rule is added before every slot has been checked.
    for (const Slot& slot : m_slots) {
      if (slot.term == kx_enzyme::kNTerm) m_enzyme._addNTermRule(slot.cleave, slot.restrict);
      if (slot.term == kx_enzyme::kCTerm) m_enzyme._addCTermRule(slot.cleave, slot.restrict);
    }
    m_enzyme._setFlags(m_independent == 1, m_semiSpecific == 1);
    return true;
  }

 private:
  enum class Mode { kUnknown, kIndexed, kUnindexed };
  struct Slot {
    std::string cleave;
    std::string restrict;
    int term = kx_enzyme::kNoTerm;
  };

  bool syntaxError(const std::string& line) {
    m_errors.addMessage(kSyntaxError, m_fileName.c_str(), (line + '\n').c_str());
    return false;
  }

  // The slot a rule line names, or null when the line cannot name one.
  Slot* slotFor(const RuleLine& rule, const std::string& line) {
    const Mode mode = rule.indexed ? Mode::kIndexed : Mode::kUnindexed;
    if (m_mode == Mode::kUnknown) {
      // The first rule line of a block decides between the indexed and the unindexed form.
      m_mode = mode;
    } else if (m_mode != mode) {
      // Recorded only: the line still goes on to fill its slot.
      syntaxError(line);
    }
    const int index = rule.indexed ? rule.index : 0;
    if (index >= kMaxRules) {
      m_errors.addMessage(kTooManyRules, m_fileName.c_str(), line.c_str());
      return nullptr;
    }
    if (index < 0) {
      // A negative index names no slot; the line is reported and ignored.
      syntaxError(line);
      return nullptr;
    }
    return &m_slots[static_cast<std::size_t>(index)];
  }

  void addResidues(std::string& held, const std::string& residues, const std::string& line) {
    // A second line for a filled slot is reported, yet its residues are appended and reading goes
    // on: "K" then "R" holds "KR".
    if (!held.empty()) syntaxError(line);
    held += residues;
  }

  bool readFlag(std::string_view rest, int& value, const std::string& line) {
    // Stored before the test, but a value other than 0 or 1 stops the reading and the enzyme is
    // dropped, so finish sees only 0 or 1.
    value = configtext::leadingInt(rest.substr(0, kMaxFlagLength));
    if (value != 0 && value != 1) return syntaxError(line);
    return true;
  }

  kx_errs& m_errors;
  // Refers to the caller's string, which must outlive the reader.
  const std::string& m_fileName;
  kx_enzyme m_enzyme;
  std::array<Slot, kMaxRules> m_slots{};
  Mode m_mode = Mode::kUnknown;
  int m_independent = 0;
  int m_semiSpecific = 0;
};

}  // namespace

kx_enzymefile::kx_enzymefile() : m_fileName(kDefaultFileName) {}

void kx_enzymefile::defaultValues() {
  clear();
  m_enzymes.clear();
  m_noneDefined = false;
  m_fileName = kDefaultFileName;
}

bool kx_enzymefile::read() {
  if (m_fileName.empty()) m_fileName = kDefaultFileName;
  m_noneDefined = false;
  kx_configsource source(this, m_remoteFetcher);
  if (!source.open(m_fileName.c_str(), kx_remotefetcher::kEnzymes)) return false;
  _parse(source);
  return true;
}

void kx_enzymefile::_parse(kx_configsource& source) {
  EnzymeReader reader(*this, m_fileName);
  bool inEnzyme = false;
  // Declared outside the loop because the finish after it names the last line read.
  std::string line;
  std::array<char, kLineBufferSize> buffer{};
  int length = 0;
  char* start = nullptr;
  while (source.getLine(buffer.data(), kLineBufferSize, &length, &start)) {
    line = start;
    if (!inEnzyme) {
      // Skipped only between enzymes; inside one, such lines go to readLine like the rest.
      if (line.starts_with('#') || configtext::isBlankLine(line)) continue;
      // A "*" line with no open enzyme also fails this test and stops the reading.
      if (!hasKeyword(line, kTitle)) {
        if (configtext::isServiceStatusPage(line)) {
          addMessage(configtext::kServiceNotRunning);
        } else {
          addMessage(kFirstLineNotTitle, line.c_str());
        }
        return;
      }
      // begin only resets; the title line itself then falls through to readLine, which stores it.
      reader.begin();
      inEnzyme = true;
    }
    // The closing line is not added to the enzyme's lines; toText writes its own.
    if (line.starts_with('*')) {
      if (!reader.finish(line)) return;
      appendEnzyme(reader.enzyme());
      inEnzyme = false;
      continue;
    }
    if (!reader.readLine(line, m_noneDefined)) return;
  }
  // The last enzyme of a file may go without its closing "*".
  if (inEnzyme && reader.finish(line)) appendEnzyme(reader.enzyme());
}

const kx_enzyme* kx_enzymefile::getEnzymeByName(const std::string& name) const {
  // Tested before the search, so a held enzyme with this title is counted by getNumberOfEnzymes
  // but never found by name.
  if (textcase::equalsIgnoreCase(name, "NONE")) return nullptr;
  for (const auto& enzyme : m_enzymes) {
    if (textcase::equalsIgnoreCase(enzyme->getTitle(), name)) return enzyme.get();
  }
  return nullptr;
}

void kx_enzymefile::appendEnzyme(const kx_enzyme& enzyme) {
  // A copy is needed because _parse reuses the reader's one enzyme for the next block. Holding it
  // by pointer keeps the addresses given out by getEnzyme valid while the vector grows;
  // defaultValues ends them.
  auto copy = std::make_unique<kx_enzyme>();
  copy->copyFrom(enzyme);
  if (textcase::equalsIgnoreCase(copy->getTitle(), "NONE")) m_noneDefined = true;
  m_enzymes.push_back(std::move(copy));
}

}  // namespace tessolin
