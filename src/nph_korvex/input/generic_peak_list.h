// The engine's own text peak-list format, number 0 ("Korvex generic").
//
// After the NAME=value lines the upload reader already took, a file holds
// spectra as blocks from "BEGIN IONS" to "END IONS" (keyword lines, then
// fragment peaks), and outside blocks single query lines (anything with a
// "(") and bare masses. Each item becomes at most one query line in the
// caller's pool, through the query-line writer.
//
// A tandem search cuts the text into items (readTandemText); a peptide mass
// fingerprint search reads every line as a mass (readPmfText). Both hand
// each filled pool to a callback, which checks and stores its lines.
//
// A GenericPeakListReader holds one thread's work areas: one reader per
// thread. It reads the search parameters, which nobody writes while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/input/query_line_pool.h"
#include "nph_korvex/input/query_line_writer.h"
#include "nph_korvex/input/query_terms.h"

namespace korvex {

class CSearchParameters;
class InputContext;

// The longest line of a peak list, and the longest block with one line feed
// per line.
inline constexpr std::size_t kMaxPeakListLineLength = 299999;
inline constexpr std::size_t kMaxGenericBlockLength = 300000;

// Walks lines of a text: a line ends at CR, LF or NUL, and CR LF or LF CR
// is one line end. With contentOnly set, comment and blank lines are passed
// over as if the text did not hold them.
class PeakListLineCursor {
 public:
  explicit PeakListLineCursor(std::string_view text, bool contentOnly = false)
      : m_text(text), m_contentOnly(contentOnly) {}
  bool next(std::string_view& line);
  bool atEnd() const { return m_position >= m_text.size(); }
  std::size_t position() const { return m_position; }

 private:
  bool nextLine(std::string_view& line);

  std::string_view m_text;
  std::size_t m_position = 0;
  bool m_contentOnly;
};

// The lines of a text that are neither comments nor blank, counting every
// line passed from firstLine. next() is false at the end of the text, or
// with tooLong set after message 60 (a line over kMaxPeakListLineLength).
struct PeakListContentLines {
  PeakListContentLines(std::string_view text, int firstLine)
      : cursor(text), lineNumber(firstLine - 1) {}
  bool next();

  PeakListLineCursor cursor;
  std::string_view line;
  int lineNumber;
  bool tooLong = false;
};

bool isPeakListCommentLine(std::string_view line);
bool isPeakListBlankLine(std::string_view line);
// line starts with keyword, letters compared without regard to case.
bool startsWithKeyword(std::string_view line, std::string_view keyword);

// Reads the fields of a PEPMASS= (kind 0) or ION_MOBILITY= (kind 1) line,
// text being what follows the "=", into a precursor appended to target.
// False after message 91 (PEPMASS without an m/z).
bool parsePrecursorLine(int kind, std::vector<QueryPrecursor>& target, int lineNumber,
                        std::string_view text);

// Gives each ION_MOBILITY entry's mobility to the first PEPMASS entry of the
// same m/z, intensity and charge list; warning 616 for an entry that finds
// none.
void matchIonMobilityToPepmass(std::vector<QueryPrecursor>& pepmass,
                               const std::vector<QueryPrecursor>& ionMobility, int blockLine);

// A peak line's charge field: 2, +2 and 2+ give 2; -2, 2- and -2- give -2;
// anything else (2x, 1+2, empty) gives 0.
int parsePeakCharge(std::string_view field);

// The kinds of item a tandem search's generic text is cut into.
enum GenericItemKind : int {
  kItemSingleLine = 0,  // a line holding "(": a query line of its own
  kItemBlock = 1,       // BEGIN IONS through END IONS, comment and blank lines left out
  kItemMassLine = 2,    // "m/z [intensity]"
};

// Where one item of a tandem search's generic text lies, as cutting finds
// it; offsets are into the text scanned.
struct GenericItemSpan {
  enum class Outcome : std::uint8_t {
    kItem,      // a single line, mass line or block: offset and length hold its lines
    kDropped,   // a block over kMaxGenericBlockLength: warning 31 at firstLine
    kTooLong,   // a line over kMaxPeakListLineLength: message 60, the cutting stops
    kUnended,   // the text ends inside a block: message 112 at lastLine, the cutting stops
  };
  std::size_t offset = 0;  // the item's first line
  std::size_t length = 0;  // to its last line's end, the line end left out
  int firstLine = 0;
  int lastLine = 0;
  int kind = kItemMassLine;  // GenericItemKind
  Outcome outcome = Outcome::kItem;
};

// Finds the items of a generic text one after the other from a line start,
// counting lines from firstLine there, without copying and without
// reporting: whoever hands the items on reports the outcomes in turn
// (reportItemSpan), so the same text may be scanned in several ranges at
// once (generic_item_ranges.h). Between items the scan stops at limit, a
// line start; a block begun before it is followed to its END IONS.
class GenericItemScanner {
 public:
  GenericItemScanner(std::string_view text, std::size_t from, int firstLine)
      : m_text(text), m_cursor(text.substr(from)), m_from(from), m_lineNumber(firstLine - 1) {}

  // The next item beginning before limit; false when none does. After a
  // span that stops the cutting the scanner is not used again.
  bool next(GenericItemSpan& span, std::size_t limit = std::string_view::npos);
  // Where the scan stands: after the last line it read.
  std::size_t position() const { return m_from + m_cursor.position(); }
  // The number of the last line it read.
  int lineNumber() const { return m_lineNumber; }

 private:
  // The next line that is neither comment nor blank, beginning before limit.
  bool nextContentLine(std::size_t limit);

  std::string_view m_text;
  PeakListLineCursor m_cursor;
  std::size_t m_from;
  std::string_view m_line;
  std::size_t m_lineStart = 0;
  int m_lineNumber;
};

// The text of an item (outcome kItem) as it is parsed: a block's lines
// that are neither comment nor blank, each followed by a line feed, built
// in buffer; another item's line as it stands.
std::string_view genericItemText(std::string_view text, const GenericItemSpan& span,
                                 std::string& buffer);

// Cuts a tandem search's generic text into items, counting lines from
// firstLine. Items are numbered from 0 in input order; a dropped block uses
// up its number, so the numbers do not depend on who reads the items.
class GenericItemCutter {
 public:
  enum class Step {
    kItem,     // text, kind, firstLine and number describe the next item
    kDropped,  // a block over kMaxGenericBlockLength: warning 31, nothing to read
    kEnd,      // the text is used up
    kFailed,   // message 60 (a line too long) or 112 (no END IONS)
  };

  GenericItemCutter(std::string_view text, int firstLine)
      : m_text(text), m_scanner(text, 0, firstLine) {}

  // text receives the item: the line itself, or the block with one line
  // feed after each kept line; it stays valid until the next call.
  Step next(std::string_view& text, int& kind, int& firstLine, int& number);
  // The same without the text: span tells where the item lies.
  Step nextSpan(GenericItemSpan& span, int& number);

 private:
  std::string_view m_text;
  GenericItemScanner m_scanner;
  std::string m_buffer;
  int m_number = 0;
};

// Reports what a span's outcome calls for (31, 60, 112) and gives the
// cutter's step for it (never kEnd).
GenericItemCutter::Step reportItemSpan(const GenericItemSpan& span);

class GenericPeakListReader {
 public:
  // Receives a pool holding the query lines of one item and the line number
  // of the item's first line; false stops the reading.
  using HandOver = std::function<bool(QueryLinePool& pool, int lineNumber)>;
  // The same with the item's number, counted from 0 over the items cut.
  using ItemHandOver = std::function<bool(QueryLinePool& pool, int lineNumber, int number)>;

  GenericPeakListReader(InputContext& input, const CSearchParameters& search);

  // One block, its text from the BEGIN IONS line through the END IONS line.
  // True when it was read, with or without a query line; false after a
  // stopping message.
  bool readGenericBlock(int firstLine, std::string_view block, QueryLinePool& pool,
                        int blockNumber);
  // A line holding "(" outside blocks. True when a query line was made.
  bool parseSingleLineQuery(int lineNumber, std::string_view line, QueryLinePool& pool);
  // A bare mass line of a tandem search: "m/z [intensity]".
  bool readMassLine(int lineNumber, std::string_view line, QueryLinePool& pool);
  // At most one "Mr FROM(m/z,charges) [INTENSITY(i)] [rest]" line; the pool is
  // rewound first. A negative intensity writes no INTENSITY term.
  void makeMassQuery(double mz, const ChargeList& charges, double intensity, std::string_view rest,
                     QueryLinePool& pool);

  // One item of a cut tandem text into pool (rewound first): text holds its
  // lines as the span gives them, a block's comment and blank lines among
  // them, which are passed over as if the cutting had left them out. False
  // after a stopping message.
  bool readItem(int kind, int firstLine, std::string_view text, QueryLinePool& pool, int number);

  // A tandem search's text read item after item on the calling thread (a
  // large upload uses several threads, concurrent_parsing.h); its first
  // line is line firstLine of the file. An item that made no query line is
  // not handed over.
  bool readTandemText(std::string_view text, int firstLine, const ItemHandOver& handOver);
  // A peptide mass fingerprint search's text: every line a mass, cut at
  // blanks, commas, tabs, colons and semicolons into mass and intensity.
  bool readPmfText(std::string_view text, int firstLine, const HandOver& handOver);

  // INSTRUMENT= names seen, when collectInstruments is set.
  bool collectInstruments = false;
  std::set<std::string> instruments;

 private:
  struct BlockWork {
    std::vector<QueryPrecursor> precursors;
    std::vector<QueryPrecursor> ionMobilities;
    ChargeList charges;
    double tolerance = 0.0;
    int toleranceUnit = 0;
    std::vector<std::string> seqs;
    std::vector<QueryTagText> tags;
    std::string comp;
    std::vector<std::string> itMods;
    std::string instrument;
    QueryParameters parameters;
    std::vector<PeakRecord> peaks;
  };

  // A block's lines from cursor, BEGIN IONS first; as readGenericBlock.
  bool readBlockLines(int firstLine, PeakListLineCursor& cursor, QueryLinePool& pool,
                      int blockNumber);
  void resetWork();
  // A keyword line of a block; false after a stopping message.
  bool readBlockKeyword(int lineNumber, std::string_view line);
  bool readSourceParameter(const QueryTermInfo& term, int lineNumber, std::string_view line);
  bool writeBlock(QueryLinePool& pool, int blockNumber, int lineNumber);

  InputContext& m_input;
  const CSearchParameters& m_search;
  BlockWork m_work;
  bool m_singleLineRefused = false;
};

}  // namespace korvex
