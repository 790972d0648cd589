/*
 * Loads and saves an element's attributes by walking a field table. One index addresses a field in
 * both the table and the value vector, and the field's kind selects the umod_xml call and whether
 * text or number is used. The present flag, set by load or by a setter, is handed to the writers
 * by save.
 */
#include "kxparser/configfiles/quantitation/kx_quant_attributes.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin::quant_attributes {

Values::Values(std::span<const Field> fields) : m_fields(fields), m_values(fields.size()) {
  // The vector starts with blank values; clear() puts the table's defaults in.
  for (std::size_t i = 0; i < m_fields.size(); ++i) clear(i);
}

void Values::clear(std::size_t field) {
  Value& value = m_values[field];
  value.text = m_fields[field].text;
  // A boolean default is reduced to 0 or 1, so a table number of 5 is held as 1.
  value.number = m_fields[field].kind == Kind::boolean ? (m_fields[field].number != 0 ? 1 : 0)
                                                       : m_fields[field].number;
  value.present = false;
}

void Values::setText(std::size_t field, std::string value) {
  m_values[field].text = std::move(value);
  m_values[field].present = true;
}

void Values::setNumber(std::size_t field, int value) {
  m_values[field].number = value;
  m_values[field].present = true;
}

bool Values::load(kxparser_internal::kx_XMLHelper* helper,
                  const kxparser_internal::kx_XMLElement& element) {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    const Field& field = m_fields[i];
    Value& value = m_values[i];
    // Reset before the read, so that nothing from an earlier load or setter carries over.
    clear(i);
    bool ok = false;
    switch (field.kind) {
      case Kind::text:
        ok = umod_xml::readText(helper, element, field.name, value.text, value.present);
        break;
      case Kind::integer:
        ok = umod_xml::readInt(helper, element, field.name, value.number, value.present);
        break;
      case Kind::boolean: {
        // readBool works on a bool while the value is kept as an int, so the default goes in and
        // the result comes back through flag.
        bool flag = value.number != 0;
        ok = umod_xml::readBool(helper, element, field.name, flag, value.present);
        value.number = flag ? 1 : 0;
        break;
      }
    }
    // On failure the later fields keep what they held before the call, since each is cleared only
    // on its own turn.
    if (!ok || !helper->isOk()) return false;
    // Must follow the read, which sets the same flag; an absent attribute then counts as present
    // with its default.
    if (field.always) value.present = true;
  }
  return helper->isOk();
}

bool Values::save(kxparser_internal::kx_XMLHelper* helper,
                  const kxparser_internal::kx_XMLElement& element) const {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    const Field& field = m_fields[i];
    const Value& value = m_values[i];
    bool ok = false;
    switch (field.kind) {
      case Kind::text:
        ok = umod_xml::writeText(helper, element, field.name, value.text, value.present);
        break;
      case Kind::integer:
        ok = umod_xml::writeInt(helper, element, field.name, value.number, value.present);
        break;
      case Kind::boolean:
        ok = umod_xml::writeBool(helper, element, field.name, value.number != 0, value.present);
        break;
    }
    // Nothing is undone here: earlier fields have already gone through their writers.
    if (!ok) return false;
  }
  return helper->isOk();
}

}  // namespace tessolin::quant_attributes
