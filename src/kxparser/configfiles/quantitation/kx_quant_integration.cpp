#include "kxparser/configfiles/quantitation/kx_quant_integration.h"

#include <array>
#include <cstddef>

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

namespace {

enum class Kind { text, integer, boolean };

struct Field {
  const char* name;
  Kind kind;
  const char* text;  // default of a text
  int number;        // default of an integer; non-zero: a boolean's true
  bool always;       // present after every read
};

constexpr std::size_t kFieldCount = 17;

constexpr std::array<Field, kFieldCount> kFields = {{
    {"method", Kind::text, "", 0, false},
    {"source", Kind::text, "", 0, false},
    {"elution_time_delta", Kind::text, "0.0", 0, false},
    {"elution_time_delta_unit", Kind::text, "", 0, false},
    {"elution_profile_correlation_threshold", Kind::text, "0.0", 0, false},
    {"matched_rho", Kind::text, "0.7", 0, true},
    {"xic_threshold", Kind::text, "0.1", 0, true},
    {"xic_max_width", Kind::integer, "", 250, true},
    {"xic_smoothing", Kind::integer, "", 3, true},
    {"all_charge_states", Kind::boolean, "", 0, true},
    {"all_charge_states_threshold", Kind::text, "0.2", 0, true},
    {"simple_ratio", Kind::boolean, "", 0, true},
    {"allow_elution_shift", Kind::boolean, "", 0, true},
    {"mass_delta", Kind::text, "0.0", 0, false},
    {"mass_delta_unit", Kind::text, "", 0, false},
    {"processing_options", Kind::text, "", 0, false},
    {"precursor_range", Kind::text, "", 0, false},
}};

constexpr std::size_t kMethod = 0;
constexpr std::size_t kXicMaxWidth = 7;
constexpr std::size_t kAllChargeStates = 9;
constexpr std::size_t kAllowElutionShift = 12;

}  // namespace

struct kx_quant_integration::Attributes {
  struct Value {
    std::string text;
    int number = 0;
    bool flag = false;
    bool set = false;

    void reset(const Field& field) {
      text = field.text;
      number = field.number;
      flag = field.number != 0;
      set = false;
    }
  };

  Attributes() {
    for (std::size_t i = 0; i < kFieldCount; ++i) values[i].reset(kFields[i]);
  }
  std::array<Value, kFieldCount> values;
};

kx_quant_integration::kx_quant_integration() : m_attributes(std::make_unique<Attributes>()) {}

kx_quant_integration::kx_quant_integration(const kx_quant_integration& other)
    : kx_quant_parameters(other), m_attributes(std::make_unique<Attributes>(*other.m_attributes)) {}

kx_quant_integration& kx_quant_integration::operator=(const kx_quant_integration& other) {
  if (&other == this) return *this;
  copyFrom(other);
  *m_attributes = *other.m_attributes;
  return *this;
}

kx_quant_integration::~kx_quant_integration() = default;

std::string kx_quant_integration::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_integration::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

bool kx_quant_integration::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                       const kxparser_internal::kx_XMLElement& element) {
  if (!kx_quant_parameters::loadFromXml(helper, element)) return false;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const Field& field = kFields[i];
    Attributes::Value& value = m_attributes->values[i];
    value.reset(field);
    bool ok = false;
    switch (field.kind) {
      case Kind::text:
        ok = umod_xml::readText(helper, element, field.name, value.text, value.set);
        break;
      case Kind::integer:
        ok = umod_xml::readInt(helper, element, field.name, value.number, value.set);
        break;
      case Kind::boolean:
        ok = umod_xml::readBool(helper, element, field.name, value.flag, value.set);
        break;
    }
    if (!ok || !helper->isOk()) return false;
    if (i == kMethod && value.set && value.text != "simpsons" && value.text != "trapezium") {
      value.text = "none";
    }
    if (field.always) value.set = true;
  }
  return helper->isOk();
}

bool kx_quant_integration::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                     const kxparser_internal::kx_XMLElement& element) const {
  if (!kx_quant_parameters::saveToXml(helper, element)) return false;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const Field& field = kFields[i];
    const Attributes::Value& value = m_attributes->values[i];
    bool ok = false;
    switch (field.kind) {
      case Kind::text:
        ok = umod_xml::writeText(helper, element, field.name, value.text, value.set);
        break;
      case Kind::integer:
        ok = umod_xml::writeInt(helper, element, field.name, value.number, value.set);
        break;
      case Kind::boolean:
        ok = umod_xml::writeBool(helper, element, field.name, value.flag, value.set);
        break;
    }
    if (!ok) return false;
  }
  return helper->isOk();
}

bool kx_quant_integration::hasMethod() const { return m_attributes->values[kMethod].set; }
std::string kx_quant_integration::getMethod() const { return m_attributes->values[kMethod].text; }
bool kx_quant_integration::hasXicMaxWidth() const { return m_attributes->values[kXicMaxWidth].set; }
int kx_quant_integration::getXicMaxWidth() const {
  return m_attributes->values[kXicMaxWidth].number;
}

bool kx_quant_integration::hasAllChargeStates() const {
  return m_attributes->values[kAllChargeStates].set;
}
bool kx_quant_integration::getAllChargeStates() const {
  return m_attributes->values[kAllChargeStates].flag;
}
void kx_quant_integration::setAllChargeStates(bool value) {
  m_attributes->values[kAllChargeStates].flag = value;
  m_attributes->values[kAllChargeStates].set = true;
}
void kx_quant_integration::clearAllChargeStates() {
  m_attributes->values[kAllChargeStates].reset(kFields[kAllChargeStates]);
}

bool kx_quant_integration::hasAllowElutionShift() const {
  return m_attributes->values[kAllowElutionShift].set;
}
bool kx_quant_integration::getAllowElutionShift() const {
  return m_attributes->values[kAllowElutionShift].flag;
}
void kx_quant_integration::setAllowElutionShift(bool value) {
  m_attributes->values[kAllowElutionShift].flag = value;
  m_attributes->values[kAllowElutionShift].set = true;
}
void kx_quant_integration::clearAllowElutionShift() {
  m_attributes->values[kAllowElutionShift].reset(kFields[kAllowElutionShift]);
}

}  // namespace tessolin
