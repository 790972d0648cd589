/*
 * Gathers posted name/value pairs into a fixed table of slots and later rewrites some slots with
 * the values the search used. putEntries finds the slot of each entry and merges repeated fields
 * by a rule that depends on the field. Each slot has a text and a flag, so a field posted empty
 * differs from one never posted; isSet tests the flag alone, isGiven also the text. echoValues has
 * to run after the search parameters are final, and it drops the query text, so that must have
 * been read before.
 */
#include "nph_korvex/params/form_data.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/form_numbers.h"
#include "nph_korvex/params/search_parameters.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

constexpr int kTracePutEntries = 0x60005;

// The slot number is ignored here and a name lands by its position, so form_fields.def must list
// the fields in slot order from 0 without gaps. The closing null sits at index kFieldCount.
constexpr const char* kFieldNames[kFormFieldCount + 1] = {
#define FORM_FIELD(slot, identifier, name) name,
#include "nph_korvex/params/form_fields.def"
    nullptr};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal would otherwise read past a shorter b. The casts
  // matter since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "DB" followed by nothing but digits, in any case.
bool isDatabaseName(std::string_view name) {
  if (name.size() < 2 || !equalsIgnoringCase(name.substr(0, 2), "DB")) return false;
  // A bare "DB" passes too, as all_of is true for an empty range; "db12" matches and "DBX" does
  // not.
  return std::all_of(name.begin() + 2, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

bool isBlankValue(std::string_view text) {
  for (char c : text) {
    // Ends the scan, so text after the first line end does not count: " \nabc" is blank.
    if (c == '\r' || c == '\n' || c == '\0') return true;
    if (c != ' ' && c != '\t' && c != 26) return false;
  }
  return true;
}

CFormData::CFormData(CGlobalContext* context) : m_context(context) {}

CFormData::~CFormData() = default;

const char* CFormData::fieldName(int slot) {
  // kFieldCount itself is let through, so a loop over the names can stop at the null.
  if (slot < 0 || slot > kFieldCount) return nullptr;
  return kFieldNames[slot];
}

int CFormData::findField(std::string_view name) {
  for (int slot = 0; slot < kFieldCount; ++slot) {
    if (equalsIgnoringCase(name, kFieldNames[slot])) return slot;
  }
  return -1;
}

void CFormData::setValue(int slot, std::string_view text) {
  if (slot < 0 || slot >= kFieldCount) return;
  m_values[static_cast<std::size_t>(slot)].assign(text);
  // Set even for an empty text.
  m_set[static_cast<std::size_t>(slot)] = true;
}

void CFormData::clearValue(int slot) {
  if (slot < 0 || slot >= kFieldCount) return;
  m_values[static_cast<std::size_t>(slot)].clear();
  m_set[static_cast<std::size_t>(slot)] = false;
}

const char* CFormData::getValue(int slot) const {
  if (!isSet(slot)) return nullptr;
  // Points into the slot's own string, so it must not be used after the slot is changed.
  return m_values[static_cast<std::size_t>(slot)].c_str();
}

bool CFormData::isSet(int slot) const {
  return slot >= 0 && slot < kFieldCount && m_set[static_cast<std::size_t>(slot)];
}

bool CFormData::isGiven(int slot) const {
  return isSet(slot) && !isBlankValue(m_values[static_cast<std::size_t>(slot)]);
}

void CFormData::appendDistinct(int slot, const std::string& value, std::vector<std::string>& seen) {
  // Compares whole values, case included, instead of searching the joined text, where "A" would be
  // found inside "AB". Posting A, B, A gives "A,B".
  if (std::find(seen.begin(), seen.end(), value) != seen.end()) return;
  seen.push_back(value);
  // A blank text in the slot is dropped, so the list does not begin with a stray comma.
  std::string joined = isGiven(slot) ? m_values[static_cast<std::size_t>(slot)] : std::string();
  if (!joined.empty()) joined += ',';
  joined += value;
  setValue(slot, joined);
}

void CFormData::putEntries(const std::vector<FormEntry>& entries, int count) {
  tessolin::errorReporter().logger().logFormatted(kTracePutEntries, __FILE__, __LINE__);
  std::vector<std::string> databases;
  std::vector<std::string> fixedMods;
  std::vector<std::string> variableMods;
  // A negative count becomes 0 before the cast, which would otherwise turn it into a huge number;
  // a count beyond the vector is cut to its size.
  const std::size_t n = std::min(entries.size(), static_cast<std::size_t>(std::max(count, 0)));
  for (std::size_t i = 0; i < n; ++i) {
    const FormEntry& entry = entries[i];
    const int slot = isDatabaseName(entry.name) ? kDb : findField(entry.name);
    switch (slot) {
      case -1:
        break;
      case kDb:
        appendDistinct(slot, entry.value, databases);
        break;
      case kMods:
      case kItMods:
        // Skipping the placeholder leaves the slot unset when nothing else was chosen.
        if (entry.value != kNoneSelected) {
          appendDistinct(slot, entry.value, slot == kMods ? fixedMods : variableMods);
        }
        break;
      case kQue:
        if (isSet(slot)) {
          const std::string& old = m_values[static_cast<std::size_t>(slot)];
          setValue(slot, (isBlankValue(old) ? std::string() : old) + '\n' + entry.value);
        } else {
          setValue(slot, entry.value);
        }
        break;
      default:
        // The first posted value wins, but an entry from the file replaces it, and among several
        // file entries the last one stays.
        if (!isSet(slot) || entry.fromFile) setValue(slot, entry.value);
        break;
    }
  }
}

void CFormData::echoNumberSearched(int slot, double searched) {
  double given = 0.0;
  // Leaves absent values and readable numbers as they were typed.
  if (!isGiven(slot) || readFormDouble(getValue(slot), given)) return;
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), searched);
  // to_chars writes no terminating zero, so the length comes from its end pointer.
  setValue(slot, std::string_view(text.data(), static_cast<std::size_t>(written.ptr - text.data())));
}

void CFormData::echoValues(const CSearchParameters& parameters,
                           std::string_view icatQuantitationMethod) {
  echoNumberSearched(kTol, parameters.peptideTolerance);
  echoNumberSearched(kItol, parameters.fragmentTolerance);
  clearValue(kIcat);
  if (parameters.icatRequested && !icatQuantitationMethod.empty()) {
    setValue(kQuantitation, icatQuantitationMethod);
  }
  if (isGiven(kQue)) clearValue(kQue);
  setValue(kMass, parameters.massType == 0 ? "Monoisotopic" : "Average");
  setValue(kPfa, std::to_string(parameters.missedCleavages));
  // Bit 0 of the mask stands for frame 1: a mask of 41 (32 + 8 + 1) is written as "1,4,6".
  if (isGiven(kFrames)) {
    std::string frames;
    for (int frame = 1; frame <= 6; ++frame) {
      if ((parameters.frameMask & (1u << (frame - 1))) == 0) continue;
      if (!frames.empty()) frames += ',';
      frames += static_cast<char>('0' + frame);
    }
    setValue(kFrames, frames);
  }
  if (!parameters.accessions.empty()) {
    std::string list;
    for (const std::string& accession : parameters.accessions) {
      if (!list.empty()) list += ',';
      list += '"' + accession + '"';
    }
    setValue(kAccession, list);
  }
  setValue(kUserName, parameters.userName);
  setValue(kUserId, parameters.userId);
  setValue(kUserEmail, parameters.userEmail);
}

void CFormData::echoValues() {
  echoValues(getSearchParameters(m_context), getOptions().icatQuantitationMethod);
}

}  // namespace korvex
