// Query parsing: one query line becomes queries.
//
// Check mode (while the upload is read): the line is validated, its
// surviving precursors are returned and its peaks counted; only the array's
// scratch query and source are used, so nothing stays in the array. Search
// mode (when its chunk is read): one QUERY_SOURCE per line and one QUERY per
// surviving precursor mass are appended to the thread's array.
//
// A line with several precursors, or a precursor with several charges, is
// rewritten once per mass into a single-mass line ("%f FROM(%f,%s) ", the
// precursor's INTENSITY and ION_MOBILITY, then the line's other terms), and
// that line is parsed into one query (buildQuery).
//
// Every rejection is a numbered message and a false return. Each thread
// passes its own array and buffers; the shared state touched (the holder's
// peakless count, the once-only warnings, the search flags and the
// instrument list) is atomic or locked.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/input/query.h"

namespace korvex {

class CQueryArray;

// A thread's work buffers for parseQuery, reused from line to line.
struct QueryLineBuffers {
  std::string copy;        // the line, split in place
  std::string singleMass;  // the single-mass line being written
  std::vector<int> offsets;
  std::vector<int> kinds;
};

// False when the line was rejected with a message (the caller stops); true
// when it was handled, including when nothing was added. peakCount, when
// given, receives the peak count of the last query built.
bool parseQuery(QueryContext* context, CQueryArray& target, std::string_view line,
                std::vector<QueryPrecursor>& precursors, int lineNumber, bool checkMode,
                bool passThrough, int* peakCount, QueryLineBuffers& buffers,
                bool useGivenSourceIndex, int givenSourceIndex);

// Parses one single-mass line into query (none when the modification groups
// refused it); error is set when a term failed.
void buildQuery(std::shared_ptr<QUERY>& query, bool& error, QueryContext* context,
                CQueryArray& array, const std::string& line, int lineNumber, int sourceIndex,
                bool checkMode, bool passThrough);

// Reads a FROM or FROM[n] term: its index (0 for the plain form), m/z and
// charge list (empty without charges). False when its index is malformed or
// negative: the term is then ignored.
bool parseFromTerm(const char* term, int& index, double& mz, ChargeList& charges);
// Reads an INTENSITY or ION_MOBILITY term, plain or indexed. False when the
// term is ignored (after message 366 or 617 when it lacks its bracket).
bool parsePrecursorValueTerm(const char* term, int kind, int lineNumber, int& index, double& value);

}  // namespace korvex
