// seq() and comp() query commands: sequence constraints turned into
// compiled extended regular expressions and a composition table.
//
// The query line reader upper-cases a command's text before it comes here
// and reports a false result with the query's line. What was stored before
// an error stays stored.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/extended_regex.h"

namespace korvex {

inline constexpr int kMaxSeqPatterns = 20;
// The pattern-kind flags a seq() command raises (the query's flags share
// these bits).
inline constexpr int kSeqNTermFlag = 0x04;
inline constexpr int kSeqCTermFlag = 0x08;
inline constexpr int kSeqIonSeriesFlag = 0x10;
inline constexpr int kSeqAnywhereFlag = 0x40;
// The count of a comp() row written '*'.
inline constexpr int kCompAnyCount = -99;

// Where a seq() command's residues must occur.
enum class SeqPosition { kBIons = 0, kYIons = 1, kNTerm = 2, kCTerm = 3, kAnywhere = 4 };

class CSequencePattern {
 public:
  // Compiles text; on failure error is "Could not compile pattern <text>
  // for sequence query : <library text>".
  bool compile(const std::string& text, std::string& error);

  bool compiled() const { return regex.compiled(); }
  const std::string& text() const { return regex.pattern(); }
  int subExpressionCount() const { return regex.subExpressionCount(); }

  platform::ExtendedRegex regex;
  int resultCode = 0;
};

// The patterns of one query's seq() commands.
struct SeqPatterns {
  std::vector<std::string> commandTexts;
  CSequencePattern nTerm;
  CSequencePattern cTerm;
  std::vector<CSequencePattern> ionSeries;
  // Forward pattern i in slot i, its reverse in slot i + kMaxSeqPatterns.
  std::array<CSequencePattern, 2 * kMaxSeqPatterns> anywhere;
  int anywhereCount = 0;
  // Unanchored copies of the N- and C-terminal patterns.
  std::vector<CSequencePattern> wholeSequence;
  int flags = 0;
};

// One comp() row: residues and how many of them the peptide holds
// (kCompAnyCount: any number).
struct CompRow {
  std::string residues;
  int count = 0;
};

// Rows of every comp() command of a query, in order.
struct CompositionTable {
  std::vector<CompRow> rows;
};

// text is the command from "(" on (a leading keyword is skipped).
bool parseSeqCommand(const std::string& text, SeqPatterns& patterns, std::string& error);
// table is created on the first comp() command of the query.
bool parseCompCommand(const std::string& text, std::shared_ptr<CompositionTable>& table,
                      std::string& error);

// The pattern of a command's residue text for kBIons, kNTerm or kCTerm
// ("^" / "$" anchored for the terminal kinds, whose unanchored form of two
// or more characters is also compiled into patterns.wholeSequence).
bool seqToPattern(const std::string& text, std::string& output, SeqPosition kind,
                  SeqPatterns& patterns, std::string& error);
// The residue text read backwards; a bracket expression stays one unit
// with its own letters reversed and a leading "^" kept first.
void reversePattern(const std::string& text, std::string& output);

}  // namespace korvex
