// One ranked peptide match of a query as a results file's peptide sections
// hold it (key "q<query>_p<rank>"):
//   missed,calcMr,delta,ionsMatched,sequence,ionCount,modCodes,score,
//   seriesDigits,ionCount2,ionCount3;"accession":frame:start:end:count,...
// with every double quote inside an accession doubled. modCodes has one code
// character per slot: N-terminus, each residue, C-terminus ('0' unmodified,
// '1'-'9' and 'A'-'W' the masses section's deltaN for N 1-32, 'X' an error-tolerant
// modification).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex::pages {

struct ProteinOccurrence {
  std::string accession;
  int frame = 0;
  int start = 0;  // 1-based, first residue
  int end = 0;    // 1-based, last residue
};

struct PeptideMatch {
  int missedCleavages = 0;
  double calcMr = 0;
  double delta = 0;
  int ionsMatched = 0;
  std::string sequence;
  std::string modCodes;
  double score = 0;
  std::string seriesDigits;
  std::vector<ProteinOccurrence> proteins;
};

// False for "-1", an empty value or a line that does not fit the layout.
bool parsePeptideMatch(std::string_view value, PeptideMatch& match);

// "accession":frame:start:end:count entries separated by commas, as a
// peptide line holds them after its ';'. False when one does not fit.
bool parseProteinList(std::string_view text, std::vector<ProteinOccurrence>& proteins);

// Reads a double-quoted text starting at text[at] (which must be '"'),
// inner quotes doubled, into out; at moves past the closing quote. False
// when text[at] is no quote or the text is not closed.
bool readQuoted(std::string_view text, std::size_t& at, std::string& out);

// The slot value of a modification code character: '1'-'9' give 1-9,
// 'A'-'W' 10-32, anything else 0 (no modification, or 'X').
int modificationSlot(char code);

}  // namespace korvex::pages
