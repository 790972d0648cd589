// Splitting a query line into its terms (the syntax level of the query
// line; what each term means is the query parser's business).
//
// A term is a keyword from the term table, a value and the first ")" after
// the keyword; the keyword must follow a space or tab. Text between one
// term's ")" and the next keyword is ignored here (it stays part of the
// preceding term's text); after the last ")" only blanks may follow. While
// splitting, the values of source-parameter terms (TITLE, SCANS[n], ...) are
// stored, percent-decoded where the kind is, into the line's QueryParameters.
//
// Syntax errors are reported as numbered messages 88, 63 and 537 through the
// search message report (driver/search_messages.h), with the line number,
// the line cut to 50 characters ("..." appended when longer) and a detail
// text. All state is in the caller's buffers: safe on parsing threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/input/query_terms.h"

namespace korvex {

// Room the offset and kind lists of a line start with.
inline constexpr std::size_t kInitialTermListSize = 202;
// The longest line text quoted in a syntax message.
inline constexpr std::size_t kQuotedLineLength = 50;

// Finds the terms of line. offsets[i] and kinds[i] (i = 1..count) receive
// the byte offset of term i's keyword and its kind; entry 0 is the leading
// part (offset 0, kind kLeadingPartKind). The lists are grown as needed
// (kinds of new entries preset to kLeadingPartKind). Returns the number of
// terms; on a syntax error reports it, sets error and returns 0.
int splitQueryTerms(const char* line, QueryParameters& parameters, std::vector<int>& offsets,
                    std::vector<int>& kinds, int lineNumber, bool& error);

// Identifies the term whose keyword starts text, finds its ")" (closing,
// null when none) and stores it in parameters when it is a source parameter.
// Returns its kind (kLeadingPartKind when unknown); errorCode is 0 or the
// message number (63, 88, 537) with details for the message.
int parseQueryTerm(QueryParameters& parameters, const char* text, const char*& closing,
                   int& errorCode, std::string& details);

// Reports message number (88, 63 or 537) for line lineNumber.
void reportQueryLineError(int number, int lineNumber, std::string_view line,
                          std::string_view details);

}  // namespace korvex
