#include "nph_korvex/input/generic_peak_list.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/peak_lines.h"
#include "nph_korvex/input/query_line_splitter.h"
#include "nph_korvex/input/upload_form.h"
#include "kxparser/common/kx_charclass.h"

namespace korvex {
namespace {

constexpr int kMaxSeqTexts = 20;
constexpr int kMaxTagTexts = 100;
constexpr std::size_t kMaxSeqLength = 49;
constexpr std::size_t kMaxCompLength = 63;

std::string_view trimLeading(std::string_view text, std::string_view what = " \t") {
  const std::size_t start = text.find_first_not_of(what);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view trimTrailing(std::string_view text, std::string_view what = " \t") {
  const std::size_t end = text.find_last_not_of(what);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The leading decimal number of text; false when there is none.
bool readNumber(std::string_view text, double& value) {
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return end != copy.c_str();
}

std::vector<std::string_view> splitFields(std::string_view text, std::string_view delimiters) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = text.find_first_not_of(delimiters, position);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    position = end;
  }
  return fields;
}

// A charge token as charge lists write them: digits with signs and commas,
// or the words that join and qualify them. Checked before parseChargeList so
// that a field that is no charge list ends the reading without message 61.
bool looksLikeChargeToken(std::string_view token) {
  if (token == "and" || token == "only" || token == ",") return true;
  if (token.size() == 2 && (token[0] == 'm' || token[0] == 'M') &&
      (token[1] == 'r' || token[1] == 'R')) {
    return true;
  }
  bool digit = false;
  for (const char c : token) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      digit = true;
    } else if (c != '+' && c != '-' && c != ',') {
      return false;
    }
  }
  return digit;
}

std::string quoted(std::string_view line, std::size_t length) {
  return std::string(line.substr(0, std::min(line.size(), length)));
}

void report91(int lineNumber) {
  reportSearchMessage(91, __LINE__, __FILE__, std::to_string(lineNumber));
}

void report500(int lineNumber, std::string_view line, const char* detail) {
  std::string shown = quoted(line, 50);
  if (line.size() > 50) shown += "...";
  reportSearchMessage(500, __LINE__, __FILE__, std::to_string(lineNumber), shown,
                      std::string(detail));
}

bool reportIfTooLong(std::string_view line) {
  if (line.size() <= kMaxPeakListLineLength) return false;
  reportSearchMessage(60, __LINE__, __FILE__, static_cast<int>(kMaxPeakListLineLength));
  return true;
}

}  // namespace

namespace {

// The first position at or after from holding CR, LF or NUL; text.size()
// when none. Eight bytes at a time: the whole upload passes through here on
// the thread that hands lines to the parsing threads.
std::size_t lineEndFrom(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // A high bit in each byte of word that is 0: exact for the lowest such
  // byte, which is the one used.
  const auto zeroBytes = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
  std::size_t at = from;
  if constexpr (std::endian::native == std::endian::little) {
    while (at + sizeof(std::uint64_t) <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      const std::uint64_t found =
          zeroBytes(word) | zeroBytes(word ^ (kOnes * '\r')) | zeroBytes(word ^ (kOnes * '\n'));
      if (found != 0) return at + static_cast<std::size_t>(std::countr_zero(found) / 8);
      at += sizeof word;
    }
  }
  while (at < text.size() && text[at] != '\r' && text[at] != '\n' && text[at] != '\0') ++at;
  return at;
}

}  // namespace

bool PeakListLineCursor::next(std::string_view& line) {
  while (nextLine(line)) {
    if (!m_contentOnly || (!isPeakListCommentLine(line) && !isPeakListBlankLine(line))) {
      return true;
    }
  }
  return false;
}

bool PeakListLineCursor::nextLine(std::string_view& line) {
  if (m_position >= m_text.size()) return false;
  std::size_t end = lineEndFrom(m_text, m_position);
  line = m_text.substr(m_position, end - m_position);
  if (end < m_text.size()) {
    const char first = m_text[end++];
    if (end < m_text.size() && first != '\0' && (m_text[end] == '\r' || m_text[end] == '\n') &&
        m_text[end] != first) {
      ++end;
    }
  }
  m_position = end;
  return true;
}

bool isPeakListCommentLine(std::string_view line) {
  if (line.empty()) return false;
  const char first = line[0];
  return first == '#' || first == ';' || first == '!' || first == '/';
}

// Both below run on every line of an upload, on the thread that hands the
// lines to the parsing threads: plain loops, no library call per character.
bool isPeakListBlankLine(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\x1a') return false;
  }
  return true;
}

bool startsWithKeyword(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size()) return false;
  // The program runs in the "C" locale, where toupper changes a to z only.
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (upper(line[i]) != upper(keyword[i])) return false;
  }
  return true;
}

bool parsePrecursorLine(int kind, std::vector<QueryPrecursor>& target, int lineNumber,
                        std::string_view text) {
  const bool pepmass = kind == 0;
  std::vector<std::string_view> fields = splitFields(trimLeading(text), " \t");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i][0] == '#') {
      fields.resize(i);
      break;
    }
  }
  QueryPrecursor record;
  double value = 0.0;
  if (fields.empty() || !readNumber(fields[0], value)) {
    if (!pepmass) return true;
    report91(lineNumber);
    return false;
  }
  record.mz = value;
  // The fields from the third on that form a charge list ("2+ and 3+").
  std::string chargeText;
  std::size_t afterCharges = 2;
  while (afterCharges < fields.size() && looksLikeChargeToken(fields[afterCharges])) {
    if (!chargeText.empty()) chargeText += ' ';
    chargeText += fields[afterCharges++];
  }
  ChargeList charges;
  const bool chargesValid = !chargeText.empty() && parseChargeList(chargeText, charges);

  if (pepmass) {
    if (fields.size() > 1 && readNumber(fields[1], value)) {
      record.intensity = value;
      if (chargesValid) record.charges = charges;
    }
    target.push_back(std::move(record));
    return true;
  }

  double v = 0.0;
  double w = 0.0;
  bool wRead = false;
  bool chargeRead = false;
  bool mobilitySet = false;
  bool mobilityFromFourth = false;
  const bool vRead = fields.size() > 1 && readNumber(fields[1], v);
  if (vRead && fields.size() > 2) {
    wRead = readNumber(fields[2], w);
    if (chargesValid) {
      record.charges = charges;
      chargeRead = true;
      if (afterCharges < fields.size()) {
        double fourth = 0.0;
        record.intensity = v;
        mobilitySet = readNumber(fields[afterCharges], fourth);
        mobilityFromFourth = mobilitySet;
        record.ionMobility = fourth;
        record.hasIonMobility = mobilitySet;
      }
    } else if (wRead) {
      record.intensity = v;
      record.ionMobility = w;
      record.hasIonMobility = mobilitySet = true;
    }
  }
  if (vRead && fields.size() == 2) {
    record.ionMobility = v;
    record.hasIonMobility = mobilitySet = true;
  }
  if (chargeRead && !mobilitySet && record.charges.size() == 1) {
    record.intensity = v;
    record.ionMobility = w;
    record.hasIonMobility = true;
    record.charges.clear();
  } else if (chargeRead && mobilityFromFourth && record.charges.size() >= 2) {
    record.charges.pop_back();
  }
  target.push_back(std::move(record));
  return true;
}

void matchIonMobilityToPepmass(std::vector<QueryPrecursor>& pepmass,
                               const std::vector<QueryPrecursor>& ionMobility, int blockLine) {
  for (const QueryPrecursor& entry : ionMobility) {
    bool matched = false;
    for (QueryPrecursor& target : pepmass) {
      if (target.mz == entry.mz && target.intensity == entry.intensity &&
          target.charges == entry.charges) {
        target.ionMobility = entry.ionMobility;
        target.hasIonMobility = true;
        matched = true;
        break;
      }
    }
    if (!matched) reportSearchMessage(616, __LINE__, __FILE__, std::to_string(blockLine));
  }
}

int parsePeakCharge(std::string_view field) {
  int sign = 1;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    if (field[0] == '-') sign = -1;
    field.remove_prefix(1);
  }
  if (field.empty()) return 0;
  const std::size_t other = field.find_first_not_of("0123456789");
  if (other != std::string_view::npos) {
    if (other != field.size() - 1 || field.size() < 2) return 0;
    if (field[other] == '-') {
      sign = -1;
    } else if (field[other] != '+') {
      return 0;
    }
  }
  int value = 0;
  for (const char c : field) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) break;
    value = value * 10 + (c - '0');
    if (value > 32767) return 0;
  }
  return sign * value;
}

GenericPeakListReader::GenericPeakListReader(InputContext& input, const CSearchParameters& search)
    : m_input(input), m_search(search) {}

void GenericPeakListReader::resetWork() {
  m_work.precursors.clear();
  m_work.ionMobilities.clear();
  m_work.charges.clear();
  m_work.tolerance = m_input.peptideTolerance();
  m_work.toleranceUnit = m_input.peptideToleranceUnit();
  m_work.seqs.clear();
  m_work.tags.clear();
  m_work.comp.clear();
  m_work.itMods.clear();
  m_work.instrument.clear();
  m_work.parameters.clear();
  m_work.peaks.clear();
}

bool GenericPeakListReader::readSourceParameter(const QueryTermInfo& term, int lineNumber,
                                                std::string_view line) {
  const std::size_t keywordLength = std::strlen(term.fieldKeyword);
  std::string_view value = line.substr(keywordLength);
  int index = -1;
  if (term.isIndexed) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos || close + 1 >= value.size() || value[close + 1] != '=') {
      report500(lineNumber, line, "Indexed information has format: xxx[1]=");
      return false;
    }
    index = std::atoi(std::string(value.substr(0, close)).c_str());
    value = value.substr(close + 2);
  } else {
    const std::size_t equals = line.find('=');
    value = line.substr(equals + 1);
  }
  if (!m_work.parameters.add(term.kind, value, index)) {
    report500(lineNumber, line, "This parameter was specified too many times for this spectrum.");
    return false;
  }
  return true;
}

bool GenericPeakListReader::readBlockKeyword(int lineNumber, std::string_view line) {
  if (const QueryTermInfo* term = findFieldTerm(line); term != nullptr && term->isSourceParameter) {
    return readSourceParameter(*term, lineNumber, line);
  }
  const auto rest = [&line](std::size_t keywordLength) { return line.substr(keywordLength); };
  if (startsWithKeyword(line, "PEPMASS=")) {
    return parsePrecursorLine(0, m_work.precursors, lineNumber, rest(8));
  }
  if (startsWithKeyword(line, "ION_MOBILITY=")) {
    return parsePrecursorLine(1, m_work.ionMobilities, lineNumber, rest(13));
  }
  if (startsWithKeyword(line, "CHARGE=")) {
    ChargeList charges;
    if (parseChargeList(rest(7), charges)) {
      m_work.charges.insert(m_work.charges.end(), charges.begin(), charges.end());
    }
    return true;
  }
  if (startsWithKeyword(line, "TOLU=")) {
    static constexpr const char* kUnits[] = {"%", "mmu", "ppm", "Da", "kDa"};
    const std::string_view unit = rest(5);
    for (int code = 0; code < 5; ++code) {
      if (startsWithKeyword(unit, kUnits[code])) m_work.toleranceUnit = code;
    }
    return true;
  }
  if (startsWithKeyword(line, "TOL=")) {
    double value = 0.0;
    if (readNumber(trimLeading(rest(4)), value)) m_work.tolerance = value;
    return true;
  }
  // Texts past the fixed work areas are refused rather than cut, so that a
  // query never searches for something other than what its block says.
  if (startsWithKeyword(line, "SEQ=")) {
    if (static_cast<int>(m_work.seqs.size()) >= kMaxSeqTexts || rest(4).size() > kMaxSeqLength) {
      report500(lineNumber, line, "Too many or too long SEQ= texts.");
      return false;
    }
    m_work.seqs.emplace_back(rest(4));
    return true;
  }
  if (startsWithKeyword(line, "TAG=") || startsWithKeyword(line, "ETAG=")) {
    const bool etag = line[0] == 'E' || line[0] == 'e';
    const std::string_view text = rest(etag ? 5 : 4);
    if (static_cast<int>(m_work.tags.size()) >= kMaxTagTexts || text.size() > kMaxSeqLength) {
      report500(lineNumber, line, "Too many or too long TAG= texts.");
      return false;
    }
    m_work.tags.push_back({std::string(text), etag});
    return true;
  }
  if (startsWithKeyword(line, "COMP=")) {
    if (rest(5).size() > kMaxCompLength) {
      report500(lineNumber, line, "COMP= text too long.");
      return false;
    }
    m_work.comp = rest(5);
    return true;
  }
  if (startsWithKeyword(line, "IT_MODS=")) {
    std::string_view text = trimLeading(rest(8), " \t\r\n");
    while (!text.empty()) {
      const std::size_t end = text.find_first_of(",\t\r\n");
      const std::string_view name = trimTrailing(text.substr(0, end), " \t,");
      if (!name.empty()) m_work.itMods.emplace_back(name);
      if (end == std::string_view::npos) break;
      text = trimLeading(text.substr(end), ",\t\r\n ");
    }
    return true;
  }
  if (startsWithKeyword(line, "INSTRUMENT=")) {
    m_work.instrument = trimTrailing(trimLeading(rest(11), " \t\r\n"), " ");
    if (collectInstruments) instruments.insert(m_work.instrument);
    return true;
  }
  report500(lineNumber, line, "Unexpected = sign.");
  return false;
}

bool GenericPeakListReader::writeBlock(QueryLinePool& pool, int blockNumber, int lineNumber) {
  if (m_work.charges.empty()) m_work.charges = m_search.charges;
  for (QueryPrecursor& precursor : m_work.precursors) {
    if (precursor.charges.empty()) precursor.charges = m_work.charges;
  }
  QueryTermInputs terms;
  terms.peptideTolerance = m_work.tolerance;
  terms.peptideToleranceUnit = m_work.toleranceUnit;
  terms.seqs = m_work.seqs;
  terms.tags = m_work.tags;
  terms.comp = m_work.comp;
  terms.itMods = m_work.itMods;
  terms.instrument = m_work.instrument;
  terms.peaks = m_work.peaks;
  terms.parameters = &m_work.parameters;
  int queryIndex = blockNumber;
  terms.queryIndex = &queryIndex;
  terms.lineNumber = lineNumber;
  return CUploadForm::writeQueryString(m_input, m_work.precursors, terms, pool) !=
         QueryWriteResult::kRefused;
}

bool GenericPeakListReader::readGenericBlock(int firstLine, std::string_view block,
                                             QueryLinePool& pool, int blockNumber) {
  PeakListLineCursor cursor(block);
  return readBlockLines(firstLine, cursor, pool, blockNumber);
}

bool GenericPeakListReader::readBlockLines(int firstLine, PeakListLineCursor& cursor,
                                           QueryLinePool& pool, int blockNumber) {
  pool.rewind();
  resetWork();
  std::string_view line;
  cursor.next(line);  // BEGIN IONS
  int lineNumber = firstLine;
  while (cursor.next(line)) {
    ++lineNumber;
    if (isPeakListCommentLine(line) || isPeakListBlankLine(line)) continue;
    if (startsWithKeyword(line, "END IONS")) {
      if (m_work.precursors.empty()) {
        report91(lineNumber);
        return false;
      }
      return writeBlock(pool, blockNumber, firstLine);
    }
    if (line.find('=') != std::string_view::npos) {
      if (!readBlockKeyword(lineNumber, line)) return false;
      continue;
    }
    if (m_work.precursors.empty()) {
      report91(lineNumber);
      return false;
    }
    matchIonMobilityToPepmass(m_work.precursors, m_work.ionMobilities, firstLine);
    bool fatal = false;
    if (!checkPeaks(fatal, cursor, line, m_work.peaks, lineNumber, kPeaksGeneric)) return !fatal;
    if (m_work.peaks.empty()) return true;
    return writeBlock(pool, blockNumber, firstLine);
  }
  reportSearchMessage(112, __LINE__, __FILE__, lineNumber);
  return false;
}

void GenericPeakListReader::makeMassQuery(double mz, const ChargeList& charges, double intensity,
                                          std::string_view rest, QueryLinePool& pool) {
  pool.rewind();
  if (charges.empty()) return;
  std::vector<double> masses;
  std::vector<int> kept;
  chargeList::toMrList(charges, mz, masses, kept, m_input.monoisotopic());
  removeOutOfRangeMasses(masses, kept, m_input, true);
  if (masses.empty()) return;
  char number[96];
  std::string& line = pool.next();
  std::snprintf(number, sizeof number, "%f FROM(%f,", masses.front(), mz);
  line = number;
  line += chargeListToText(charges);
  line += ") ";
  if (intensity >= 0.0) {
    line += "INTENSITY(" + queryNumberText(intensity) + ") ";
  }
  line += rest;
  if (line.size() > pool.maxLineLength()) {
    pool.dropLast();
    reportSearchMessage(60, __LINE__, __FILE__, static_cast<int>(pool.maxLineLength()));
  }
}

bool GenericPeakListReader::parseSingleLineQuery(int lineNumber, std::string_view line,
                                                 QueryLinePool& pool) {
  // "from" then optional blanks and "(": a query line of its own.
  for (std::size_t at = 0; at + 4 <= line.size(); ++at) {
    if (!startsWithKeyword(line.substr(at), "from")) continue;
    std::size_t next = at + 4;
    while (next < line.size() && tessolin::charclass::isBlank(line[next])) ++next;
    if (next < line.size() && line[next] == '(') {
      pool.rewind();
      std::string& target = pool.next();
      target.assign(line);
      return true;
    }
  }
  double mz = 0.0;
  const std::size_t space = line.find(' ');
  if (readNumber(line, mz) && space != std::string_view::npos) {
    makeMassQuery(mz, m_search.charges, -1.0, line.substr(space), pool);
    return pool.count() > 0;
  }
  m_singleLineRefused = true;
  reportQueryLineError(88, lineNumber, line, "");
  return false;
}

bool GenericPeakListReader::readMassLine(int lineNumber, std::string_view line,
                                         QueryLinePool& pool) {
  double mz = 0.0;
  double intensity = 0.0;
  const std::string copy(line);
  const int read = std::sscanf(copy.c_str(), "%lf %lf", &mz, &intensity);
  if (read < 1) {
    reportQueryLineError(88, lineNumber, line, "");
    return false;
  }
  if (read < 2) intensity = 0.0;
  makeMassQuery(mz, m_search.charges, intensity, {}, pool);
  return true;
}

bool PeakListContentLines::next() {
  while (cursor.next(line)) {
    ++lineNumber;
    if (isPeakListCommentLine(line) || isPeakListBlankLine(line)) continue;
    tooLong = reportIfTooLong(line);
    return !tooLong;
  }
  return false;
}

bool GenericItemScanner::nextContentLine(std::size_t limit) {
  while (position() < limit) {
    const std::size_t start = position();
    if (!m_cursor.next(m_line)) return false;
    ++m_lineNumber;
    if (isPeakListCommentLine(m_line) || isPeakListBlankLine(m_line)) continue;
    m_lineStart = start;
    return true;
  }
  return false;
}

bool GenericItemScanner::next(GenericItemSpan& span, std::size_t limit) {
  using Outcome = GenericItemSpan::Outcome;
  if (!nextContentLine(limit)) return false;
  span = GenericItemSpan{};
  span.offset = m_lineStart;
  span.firstLine = m_lineNumber;
  const auto endHere = [&] {
    span.length = static_cast<std::size_t>(m_line.data() - m_text.data()) + m_line.size() -
                  span.offset;
    span.lastLine = m_lineNumber;
  };
  const auto tooLong = [&] {
    if (m_line.size() <= kMaxPeakListLineLength) return false;
    span.outcome = Outcome::kTooLong;
    span.lastLine = m_lineNumber;
    return true;
  };
  if (tooLong()) return true;
  endHere();
  if (m_line.find('(') != std::string_view::npos) {
    span.kind = kItemSingleLine;
    return true;
  }
  if (!startsWithKeyword(m_line, "BEGIN IONS")) {
    span.kind = kItemMassLine;
    return true;
  }
  span.kind = kItemBlock;
  // The kept text's size, one line feed per line: an overlong block is
  // passed to its END IONS and dropped.
  std::size_t kept = m_line.size() + 1;
  bool overlong = false;
  while (nextContentLine(std::string_view::npos)) {
    if (tooLong()) return true;
    if (!overlong && kept + m_line.size() + 1 > kMaxGenericBlockLength) overlong = true;
    if (!overlong) kept += m_line.size() + 1;
    if (!startsWithKeyword(m_line, "END IONS")) continue;
    endHere();
    if (overlong) span.outcome = Outcome::kDropped;
    return true;
  }
  span.outcome = Outcome::kUnended;
  span.lastLine = m_lineNumber;
  return true;
}

std::string_view genericItemText(std::string_view text, const GenericItemSpan& span,
                                 std::string& buffer) {
  const std::string_view lines = text.substr(span.offset, span.length);
  if (span.kind != kItemBlock) return lines;
  buffer.clear();
  PeakListLineCursor cursor(lines);
  std::string_view line;
  while (cursor.next(line)) {
    if (isPeakListCommentLine(line) || isPeakListBlankLine(line)) continue;
    buffer += line;
    buffer += '\n';
  }
  return buffer;
}

GenericItemCutter::Step reportItemSpan(const GenericItemSpan& span) {
  switch (span.outcome) {
    case GenericItemSpan::Outcome::kItem: return GenericItemCutter::Step::kItem;
    case GenericItemSpan::Outcome::kDropped:
      reportSearchMessage(31, __LINE__, __FILE__, static_cast<int>(kMaxQueryPeaks),
                          span.firstLine);
      return GenericItemCutter::Step::kDropped;
    case GenericItemSpan::Outcome::kTooLong:
      reportSearchMessage(60, __LINE__, __FILE__, static_cast<int>(kMaxPeakListLineLength));
      return GenericItemCutter::Step::kFailed;
    case GenericItemSpan::Outcome::kUnended:
      reportSearchMessage(112, __LINE__, __FILE__, span.lastLine);
      return GenericItemCutter::Step::kFailed;
  }
  return GenericItemCutter::Step::kFailed;
}

GenericItemCutter::Step GenericItemCutter::nextSpan(GenericItemSpan& span, int& number) {
  if (!m_scanner.next(span)) return Step::kEnd;
  if (span.outcome != GenericItemSpan::Outcome::kTooLong) number = m_number++;
  return reportItemSpan(span);
}

GenericItemCutter::Step GenericItemCutter::next(std::string_view& text, int& kind, int& firstLine,
                                                int& number) {
  GenericItemSpan span;
  const Step step = nextSpan(span, number);
  if (step != Step::kItem) return step;
  kind = span.kind;
  firstLine = span.firstLine;
  text = genericItemText(m_text, span, m_buffer);
  return step;
}

bool GenericPeakListReader::readItem(int kind, int firstLine, std::string_view text,
                                     QueryLinePool& pool, int number) {
  pool.rewind();
  switch (kind) {
    case kItemSingleLine:
      m_singleLineRefused = false;
      // No line for masses out of range is no reason to stop.
      return parseSingleLineQuery(firstLine, text, pool) || !m_singleLineRefused;
    case kItemBlock: {
      PeakListLineCursor cursor(text, true);
      return readBlockLines(firstLine, cursor, pool, number);
    }
    default: return readMassLine(firstLine, text, pool);
  }
}

bool GenericPeakListReader::readTandemText(std::string_view text, int firstLine,
                                           const ItemHandOver& handOver) {
  QueryLinePool pool;
  GenericItemCutter cutter(text, firstLine);
  GenericItemSpan span;
  int number = 0;
  while (true) {
    switch (cutter.nextSpan(span, number)) {
      case GenericItemCutter::Step::kEnd: return true;
      case GenericItemCutter::Step::kFailed: return false;
      case GenericItemCutter::Step::kDropped: continue;
      case GenericItemCutter::Step::kItem: break;
    }
    if (!readItem(span.kind, span.firstLine, text.substr(span.offset, span.length), pool, number)) {
      return false;
    }
    if (pool.count() > 0 && !handOver(pool, span.firstLine, number)) return false;
  }
}

bool GenericPeakListReader::readPmfText(std::string_view text, int firstLine,
                                        const HandOver& handOver) {
  QueryLinePool pool;
  PeakListContentLines lines(text, firstLine);
  const std::string_view& line = lines.line;
  const int& lineNumber = lines.lineNumber;
  while (lines.next()) {
    if (startsWithKeyword(line, "BEGIN IONS")) {
      reportSearchMessage(552, __LINE__, __FILE__);
      return false;
    }
    const std::vector<std::string_view> tokens = splitFields(line, " ,\t:;");
    double mass = 0.0;
    if (tokens.empty() || !readNumber(tokens[0], mass)) {
      reportQueryLineError(88, lineNumber, line, "");
      return false;
    }
    double intensity = -1.0;
    if (tokens.size() > 1 && !readNumber(tokens[1], intensity)) intensity = -1.0;
    makeMassQuery(mass, m_search.charges, intensity, {}, pool);
    if (pool.count() > 0 && !handOver(pool, lineNumber)) return false;
  }
  return !lines.tooLong;
}

}  // namespace korvex
