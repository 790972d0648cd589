// The identifier of a Percolator input file's data line and the header
// line's test: what the finishing split of a search and the merge of node
// files read and rewrite. A data line begins
//   query:<Q>;rank:<R> TAB <1 or -1> TAB <Q again> TAB <rest>
// where the scan number repeats the query's digits exactly (leading zeros
// included). Format: docs/formats/percolator-input.md.
#pragma once

#include <string>
#include <string_view>

namespace tessolin {

// True when line is a data line; then query, rank, the label as a decoy
// flag and the text after the scan number's tab are set. Otherwise the
// outputs are unspecified.
bool parsePercolatorId(std::string_view line, unsigned& query, int& rank, bool& isDecoy,
                       std::string& rest);

// "query:Q;rank:R", tab, "-1" or "1", tab, Q; then a tab and rest when rest
// is not empty. No newline.
std::string renumberPercolatorId(unsigned query, int rank, bool isDecoy, const std::string& rest);

// The line begins with "id", tab, "label", tab, "scannr".
bool isPercolatorHeaderLine(std::string_view line);

}  // namespace tessolin
