// The text form in which the false-discovery-rate records of a node travel
// to the master (docs/formats/cluster-exchange.md):
//   record  query,decoy,expectation,protein/database;protein/database...
//   list    record$record$?$record   ('?' an empty slot)
#include <charconv>
#include <cstdio>
#include <vector>

#include "nph_korvex/results/fdr_threshold.h"
#include "pal/pal_exception.h"
#include "pal/pal_string.h"

namespace korvex {
namespace {

std::vector<std::string> splitFields(std::string_view text, std::string_view separator) {
  std::vector<std::string> fields;
  NARROW_CHAR_PAL::splitTrimmed(text, fields, separator);
  return fields;
}

std::int32_t integerField(std::string_view text) {
  return NARROW_CHAR_PAL::fromString<std::int32_t>(text, 10, std::locale::classic());
}

// Throws the layer's conversion error for anything but one whole number.
double realField(const std::string& text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number followed by other text, such as 0.05x, stops from_chars early; comparing end with the
  // text's end turns that into the same error as no number at all.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    NARROW_CHAR_PAL::throwNarrowingError();
  }
  return value;
}

}  // namespace

void FdrEntry::toText(std::string& out) const {
  char head[64];
  // Eight significant digits travel, so 0.0123456789 arrives as 0.012345679. The longest head (11
  // characters of query number, one flag digit, 15 of expectation, three commas) fits the 64
  // bytes.
  std::snprintf(head, sizeof head, "%d,%u,%.8g,", queryNumber, decoy ? 1u : 0u, expectation);
  // Assigning rather than appending drops the previous record, which lets the list writer reuse
  // one string for its slots.
  out = head;
  for (std::size_t i = 0; i < proteins.size(); ++i) {
    if (i > 0) out += ';';
    out += std::to_string(proteins[i].entry) + '/' + std::to_string(proteins[i].database);
  }
}

// A record with other than four fields, or with a number that does not convert, gives null;
// conversion errors are caught here, so the list reader only has to test the pointer.
std::unique_ptr<FdrEntry> FdrEntry::fromText(std::string_view text) {
  const std::vector<std::string> fields = splitFields(text, ",");
  if (fields.size() != 4) return nullptr;
  auto entry = std::make_unique<FdrEntry>();
  try {
    entry->queryNumber = integerField(fields[0]);
    entry->decoy = integerField(fields[1]) != 0;
    entry->expectation = realField(fields[2]);
    if (!fields[3].empty()) {
      for (const std::string& pair : splitFields(fields[3], ";")) {
        const std::vector<std::string> parts = splitFields(pair, "/");
        if (parts.empty()) return nullptr;
        FdrProtein protein;
        protein.entry = integerField(parts[0]);
        // A protein given without a database keeps FdrProtein's default one.
        if (parts.size() > 1) protein.database = integerField(parts[1]);
        entry->proteins.push_back(protein);
      }
    }
  } catch (const NARROW_CHAR_PAL::Exception&) {
    return nullptr;
  }
  return entry;
}

void FdrQueryData::toText(std::string& out) const {
  out.clear();
  std::string record;
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    if (slot > 0) out += '$';
    if (entries[slot]) {
      entries[slot]->toText(record);
      out += record;
    } else {
      out += '?';
    }
  }
}

bool FdrQueryData::fromText(std::string_view text, int firstSlot) {
  if (firstSlot < 0) return false;
  const std::vector<std::string> tokens = splitFields(text, "$");
  // The list is not grown here, so it must have its slots beforehand: with 10 entries, firstSlot 8
  // and 3 tokens, 11 > 10 and the text is refused.
  if (static_cast<std::size_t>(firstSlot) + tokens.size() > entries.size()) return false;
  // Read every record before storing one, so that a bad text changes nothing.
  std::vector<std::unique_ptr<FdrEntry>> records(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].empty() && tokens[i].front() == '?') continue;
    records[i] = FdrEntry::fromText(tokens[i]);
    if (!records[i]) return false;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A '?' leaves whatever the slot already held; it does not empty it.
    if (!records[i]) continue;
    std::unique_ptr<FdrEntry>& slot = entries[static_cast<std::size_t>(firstSlot) + i];
    // Tested before the move, so a record that replaces another leaves count as it was.
    if (!slot) ++count;
    slot = std::move(records[i]);
  }
  return true;
}

}  // namespace korvex
