// The attributes of a quantitation settings element as data: each class of
// the family describes its attributes once, in a table of name, kind,
// default and whether the attribute counts as present after every read, and
// keeps its values in one quant_attributes::Values over that table.
//
// A value holds its default until read or set; only values whose presence
// flag is set are written. Texts are kept exactly as read and never parsed;
// integers are decimal (an unparsable one is message 2053); booleans read
// "true", "1" or "yes" in any case and are written "true" or "false".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "xml_utils/kx_XMLHelper.h"

namespace tessolin::quant_attributes {

enum class Kind { text, integer, boolean };

struct Field {
  const char* name;
  Kind kind;
  const char* text;  // default of a text
  int number;        // default of an integer; non-zero: a boolean's true
  bool always;       // present after every read, holding its default when absent
};

// The values of one table, in table order. The table outlives every Values
// made over it (tables are constants of the classes that use them).
class Values {
 public:
  explicit Values(std::span<const Field> fields);

  // Every field in table order: back to its default, then the element's
  // value when it has one. Stops with false at the first error the helper
  // reports, keeping what was read so far.
  bool load(kxparser_internal::kx_XMLHelper* helper,
            const kxparser_internal::kx_XMLElement& element);
  // Every present field in table order.
  bool save(kxparser_internal::kx_XMLHelper* helper,
            const kxparser_internal::kx_XMLElement& element) const;

  bool has(std::size_t field) const { return m_values[field].present; }
  const std::string& text(std::size_t field) const { return m_values[field].text; }
  int number(std::size_t field) const { return m_values[field].number; }
  bool flag(std::size_t field) const { return m_values[field].number != 0; }

  void setText(std::size_t field, std::string value);
  void setNumber(std::size_t field, int value);
  void setFlag(std::size_t field, bool value) { setNumber(field, value ? 1 : 0); }
  // Back to the default, not present.
  void clear(std::size_t field);

 private:
  struct Value {
    std::string text;
    int number = 0;  // an integer, or a boolean as 0 or 1
    bool present = false;
  };

  std::span<const Field> m_fields;
  std::vector<Value> m_values;
};

}  // namespace tessolin::quant_attributes
