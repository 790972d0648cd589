// The search form as the engine keeps it: every named value the upload
// reader delivers (FormEntry) is gathered into one fixed table with a slot per
// known field (CFormData), in the order of form_fields.def. The form parser
// reads the slots; after all checks echoValues writes the normalised values
// back, so that the results file's parameters section, written from the
// slots in slot order, shows what was really searched.
//
// A slot is "not given" when it was never written. Whether a given value
// counts is the blank test of isBlankValue: a value of nothing but spaces,
// tabs and Ctrl-Z before its end, CR or LF counts as absent everywhere the
// form is read.
//
// Filled once per search on the main thread, before any search thread runs.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class CGlobalContext;
class CSearchParameters;

// One name/value pair as the upload reader delivers it, in arrival order.
struct FormEntry {
  std::string name;   // the field name exactly as posted
  std::string value;  // the posted value
  // The entry came from parameters embedded in the uploaded data file: it
  // replaces a value that is already set.
  bool fromFile = false;
};

// The slot numbers of the form's fields.
enum FormField : int {
#define FORM_FIELD(slot, identifier, name) identifier = slot,
#include "nph_korvex/params/form_fields.def"
  kFormFieldCount
};

class CFormData {
 public:
  static constexpr int kFieldCount = kFormFieldCount;
  // The value of MODS and IT_MODS that a form posts for "nothing chosen".
  static constexpr std::string_view kNoneSelected = "--- none selected ---";

  explicit CFormData(CGlobalContext* context = nullptr);
  virtual ~CFormData();
  CFormData(const CFormData&) = delete;
  CFormData& operator=(const CFormData&) = delete;

  // The field name of slot; null for the end marker (kFieldCount) or a
  // number outside the table.
  static const char* fieldName(int slot);
  // The slot whose name equals name ignoring case, -1 when none. A prefix
  // of a field name is no match.
  static int findField(std::string_view name);

  // Stores a copy of text in slot (ignored for a slot outside the table).
  void setValue(int slot, std::string_view text);
  // Makes slot not given.
  void clearValue(int slot);
  // The slot's value, null when not given.
  const char* getValue(int slot) const;
  bool isSet(int slot) const;
  // Set and not blank.
  bool isGiven(int slot) const;

  // Merges the upload reader's entries: DB (also "DB" and digits), MODS and
  // IT_MODS collect distinct values joined by ","; QUE values are joined by
  // LF; any other field keeps its first value unless a later entry comes
  // from the data file. Unknown names are ignored.
  void putEntries(const std::vector<FormEntry>& entries, int count);
  void putEntries(const std::vector<FormEntry>& entries) {
    putEntries(entries, static_cast<int>(entries.size()));
  }

  // Writes the normalised values of the checked search back into the slots.
  // icatQuantitationMethod is the option ICATQuantitationMethod.
  void echoValues(const CSearchParameters& parameters, std::string_view icatQuantitationMethod);
  // The same with the process's search parameters and options.
  void echoValues();

  CGlobalContext* context() const { return m_context; }

 private:
  void appendDistinct(int slot, const std::string& value, std::vector<std::string>& seen);
  // A given value that is not a number was searched as a default: the slot
  // shows that number, so the parameters section never says "nan" or "abc".
  void echoNumberSearched(int slot, double searched);

  CGlobalContext* m_context;
  std::array<std::string, kFieldCount> m_values{};
  std::array<bool, kFieldCount> m_set{};
};

// True when text holds only spaces, tabs and Ctrl-Z before its end, its
// first CR or its first LF (an empty text is blank).
bool isBlankValue(std::string_view text);

}  // namespace korvex
