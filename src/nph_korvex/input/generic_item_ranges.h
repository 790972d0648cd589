// A large generic peak list cut into items by several threads at once.
//
// The text is taken in rounds of up to `threads` ranges of about
// rangeBytes each. A range after the first of a round begins at a line
// starting "BEGIN IONS", where the cutting between items most likely
// stands, and each range is scanned on its own (GenericItemScanner) as if
// it did; the scans report nothing. Their spans are then joined in input
// order on the calling thread, which knows where the cutting truly stands:
// a range whose guessed start is not where the range before it ended (a
// block ran across it) is scanned again from there on the calling thread,
// or passed over when the block covered it. So the spans, their line
// numbers and where the cutting stops are those one cut from the first
// byte would give, whatever the threads and ranges.
//
// While the caller hands one round's spans on, the helpers already scan
// the next round. The helpers are a small crew of this unit's own, started
// with the object and joined by its destructor; where one cannot be
// started its ranges are scanned by the others or the caller.
//
// Thread-safety: one object is used by one calling thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "nph_korvex/input/generic_peak_list.h"

namespace korvex {

// The first position at or after from where a line starting "BEGIN IONS"
// (letters in either case) begins; text.size() when none does. Position 0
// is a line start.
std::size_t genericBlockStartFrom(std::string_view text, std::size_t from);

class GenericItemRanges {
 public:
  static constexpr std::size_t kRangeBytes = 128u << 10;

  // Scans text, whose first line is line firstLine of the file, with
  // `threads` threads in all (the caller's included).
  GenericItemRanges(std::string_view text, int firstLine, int threads,
                    std::size_t rangeBytes = kRangeBytes);
  ~GenericItemRanges();
  GenericItemRanges(const GenericItemRanges&) = delete;
  GenericItemRanges& operator=(const GenericItemRanges&) = delete;

  // The next spans in input order, their lines numbered in the file; the
  // last span given is the one that stops the cutting, if one does. False
  // when the text is used up. spans stays valid until the next call.
  bool next(const std::vector<GenericItemSpan>*& spans);

  // How many ranges were scanned again on the calling thread.
  int rescanned() const { return m_rescanned; }

 private:
  struct Range;
  class Crew;

  // Lays out the ranges of a round beginning at from and hands them to the
  // crew.
  void startRound(std::size_t from);
  // Joins the round's ranges into m_spans.
  void joinRound();

  std::string_view m_text;
  int m_threads;
  std::size_t m_rangeBytes;
  std::vector<Range> m_ranges;
  std::unique_ptr<Crew> m_crew;
  std::vector<GenericItemSpan> m_spans;
  std::size_t m_position = 0;  // where the cutting stands between items
  int m_lineBase;              // the number of the line before m_position
  int m_roundCount = 0;
  bool m_roundStarted = false;
  bool m_stopped = false;
  int m_rescanned = 0;
};

}  // namespace korvex
