#include "pages/crosslink_match.h"


#include "pages/field_numbers.h"

namespace korvex::pages {

namespace {

// Empty parts are kept: "a,,b" gives three parts and empty text gives one, so callers can rely on
// positions.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text = text.substr(at + 1);
  }
}

}  // namespace

bool parseCrosslinkScores(std::string_view value, CrosslinkMatch& match) {
  const std::vector<std::string_view> parts = split(value, ',');
  // A value of "-1" has a single part and ends here.
  if (parts.size() != 7) return false;
  int ionCount = 0;
  // ionCount is read only to check that the field is a number; it is not kept.
  if (!toInt(parts[1], match.ionsMatched) || !toInt(parts[2], ionCount)) return false;
  match.delta = toDouble(parts[0]);
  match.score = toDouble(parts[3]);
  return true;
}

bool parseLinkedPeptide(std::string_view value, LinkedPeptide& peptide) {
  const std::size_t semicolon = value.find(';');
  // Cut at the first semicolon, so commas in the protein list do not add to the four parts.
  const std::vector<std::string_view> parts = split(value.substr(0, semicolon), ',');
  if (parts.size() != 4 || parts[2].empty()) return false;
  peptide.mass = toDouble(parts[1]);
  peptide.sequence = parts[2];
  peptide.modCodes = parts[3];
  // One code per residue plus one for each terminus: a sequence of 5 residues needs 7 codes.
  if (peptide.modCodes.size() != peptide.sequence.size() + 2) return false;
  peptide.proteins.clear();
  return semicolon == std::string_view::npos ||
         parseProteinList(value.substr(semicolon + 1), peptide.proteins);
}

bool parseLinkedSites(std::string_view value, std::string& first, std::string& second) {
  const std::vector<std::string_view> parts = split(value, ',');
  if (parts.size() != 2) return false;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::vector<std::string_view> fields = split(parts[i], ':');
    // The leading number must match the position, so "2:5:x,1:3:x" is refused and the sites cannot
    // be swapped.
    if (fields.size() != 3 || fields[0] != (i == 0 ? "1" : "2")) return false;
    (i == 0 ? first : second) = fields[1];
  }
  return true;
}

SitePairs parseSitePairs(std::string_view value) {
  SitePairs pairs;
  if (value.empty()) return pairs;
  for (const std::string_view piece : split(value, ',')) {
    const std::vector<std::string_view> ends = split(piece, ':');
    int a = 0;
    int b = 0;
    if (ends.size() == 2 && toInt(ends[0], a) && toInt(ends[1], b)) pairs.emplace_back(a, b);
  }
  return pairs;
}

std::string slotName(const std::string& sequence, int slot) {
  if (slot == 0) return "N-term";
  if (slot == static_cast<int>(sequence.size()) + 1) return "C-term";
  if (slot < 0 || slot > static_cast<int>(sequence.size())) return std::to_string(slot);
  // Slots count residues from 1, string positions from 0: slot 3 of "PEKR" is "K3".
  return sequence.substr(static_cast<std::size_t>(slot - 1), 1) + std::to_string(slot);
}

// Negative numbers also give -1, so siteName shows such a text unchanged.
int siteSlot(const std::string& site) {
  int slot = 0;
  return toInt(site, slot) && slot >= 0 ? slot : -1;
}

std::string siteName(const std::string& sequence, const std::string& site) {
  const int slot = siteSlot(site);
  return slot < 0 ? site : slotName(sequence, slot);
}

}  // namespace korvex::pages
