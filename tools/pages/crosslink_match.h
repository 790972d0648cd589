// One rank of a crosslinking search's linked pairs as a results file's
// crosslink_peptides section holds it, and the link lines of a plain
// match:
//   q<q>_p<r>=delta,ionsMatched,ionCount,score,seriesDigits,ionCount2,ionCount3
//   q<q>_p<r>_sequence_1 (and _2)=leading,mass,sequence,modCodes;proteins
//   q<q>_p<r>_linked_sites=1:site:code,2:site:code
//   q<q>_p<r>_monolink_1 (and _2), and a plain match's _monolink: one digit
//     per slot (N-terminus, residues, C-terminus), 0 where no monolink
//   q<q>_p<r>_looplinked_sites_1 (and _2), a plain match's
//     _looplinked_sites: slot pairs a:b,c:d joined by one crosslinker
// A site is 0 for the N-terminus, 1..length for a residue and length + 1
// for the C-terminus; one the engine could not place is written as text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pages/peptide_match.h"

namespace korvex::pages {

using SitePairs = std::vector<std::pair<int, int>>;

struct LinkedPeptide {
  double mass = 0;
  std::string sequence;
  std::string modCodes;  // one per slot, as a plain match's
  std::vector<ProteinOccurrence> proteins;
  std::string site;       // as written: "3", "0", or a word when unplaced
  std::string monolinks;  // one digit per slot, empty when none
  SitePairs loopLinks;
  std::string primaryLosses;  // as a plain match's, empty when none
};

struct CrosslinkMatch {
  int query = 0;
  int rank = 0;
  double delta = 0;
  int ionsMatched = 0;
  double score = 0;
  double expectation = 0;
  LinkedPeptide peptides[2];
};

// The rank's score line; false for "-1" or a line that does not fit.
bool parseCrosslinkScores(std::string_view value, CrosslinkMatch& match);
// A _sequence_ line; false when it does not fit.
bool parseLinkedPeptide(std::string_view value, LinkedPeptide& peptide);
// The _linked_sites line into the two peptides' site texts.
bool parseLinkedSites(std::string_view value, std::string& first, std::string& second);
// "a:b,c:d"; pieces that are not two numbers are passed over.
SitePairs parseSitePairs(std::string_view value);

// The slot a site text names; -1 for one the engine could not place.
int siteSlot(const std::string& site);

// Where a slot lies for a person: "N-term", "C-term" or the residue and its
// position ("K3"); a site text that is no slot number is shown as it is.
std::string slotName(const std::string& sequence, int slot);
std::string siteName(const std::string& sequence, const std::string& site);

}  // namespace korvex::pages
