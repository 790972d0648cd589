/*
 * Parses one peptide line of a results file into a PeptideMatch. The text before the first
 * semicolon is split into eleven comma-separated fields, and the rest goes to parseProteinList,
 * which takes one quoted accession with its numbers at a time. Each step consumes the front of a
 * string_view, so nothing is copied until a field is stored.
 */
#include "pages/peptide_match.h"

#include <vector>

#include "pages/field_numbers.h"

namespace korvex::pages {

namespace {

// Splits off the text up to the next separator.
std::string_view nextField(std::string_view& rest, char separator) {
  const std::size_t at = rest.find(separator);
  const std::string_view field = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return field;
}

// One "accession":frame:start:end:count entry from the front of rest.
bool nextProtein(std::string_view& rest, ProteinOccurrence& protein) {
  std::size_t at = 0;
  if (!readQuoted(rest, at, protein.accession)) return false;
  rest = rest.substr(at);
  if (rest.empty() || rest.front() != ':') return false;
  rest = rest.substr(1);
  // Cutting at the comma is right only after readQuoted has removed the accession, which may hold
  // commas itself.
  std::string_view numbers = nextField(rest, ',');
  int count = 0;
  // The last number must parse for the entry to fit, but it is not kept.
  return toInt(nextField(numbers, ':'), protein.frame) &&
         toInt(nextField(numbers, ':'), protein.start) &&
         toInt(nextField(numbers, ':'), protein.end) && toInt(numbers, count);
}

}  // namespace

// A quote followed by another stands for one quote: "a""b" gives a"b. On failure at stays where it
// was, though out may hold a part of the text.
bool readQuoted(std::string_view text, std::size_t& at, std::string& out) {
  out.clear();
  if (at >= text.size() || text[at] != '"') return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      out += '"';
      ++i;
    } else {
      at = i + 1;
      return true;
    }
  }
  return false;
}

bool parsePeptideMatch(std::string_view value, PeptideMatch& match) {
  match = PeptideMatch{};
  const std::size_t semicolon = value.find(';');
  std::string_view fields = value.substr(0, semicolon);
  std::string_view proteins =
      semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
  std::vector<std::string_view> parts;
  // Stops at a twelfth part, which is enough to reject the line below.
  while (fields.data() != nullptr && parts.size() <= 11) {
    const std::size_t comma = fields.find(',');
    parts.push_back(fields.substr(0, comma));
    if (comma == std::string_view::npos) break;
    fields = fields.substr(comma + 1);
  }
  if (parts.size() != 11) return false;
  int ions2 = 0;
  if (!toInt(parts[0], match.missedCleavages) || !toInt(parts[3], match.ionsMatched) ||
      parts[4].empty() || !toInt(parts[10], ions2)) {
    return false;
  }
  match.calcMr = toDouble(parts[1]);
  match.delta = toDouble(parts[2]);
  match.sequence = parts[4];
  match.modCodes = parts[6];
  match.score = toDouble(parts[7]);
  match.seriesDigits = parts[8];
  // One code per residue and one for each terminus: 7 residues need 9 codes.
  if (match.modCodes.size() != match.sequence.size() + 2) return false;
  return parseProteinList(proteins, match.proteins);
}

bool parseProteinList(std::string_view text, std::vector<ProteinOccurrence>& proteins) {
  while (!text.empty()) {
    ProteinOccurrence protein;
    if (!nextProtein(text, protein)) return false;
    proteins.push_back(std::move(protein));
  }
  return true;
}

int modificationSlot(char code) {
  if (code >= '1' && code <= '9') return code - '0';
  if (code >= 'A' && code <= 'W') return code - 'A' + 10;
  return 0;
}

}  // namespace korvex::pages
