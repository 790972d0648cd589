/*
 * Describes the integration settings as a table of attributes and gives typed access to a few of
 * them by position. The constructor hands the table to the base class, and the accessors go
 * through the attribute store that the base provides. Once the attributes have been read,
 * loadOwnContent narrows the method to the known names.
 */
#include "kxparser/configfiles/quantitation/kx_quant_integration.h"

#include <array>
#include <cstddef>

namespace tessolin {

namespace {

using quant_attributes::Field;
using quant_attributes::Kind;

// The order of the rows matters, because the constants below address them by position. Fractional
// settings such as "0.7" are kept as text, and whole numbers have their own column, as with 250
// for xic_max_width.
constexpr std::array<Field, 17> kIntegrationFields = {{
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

// Positions count from 0, so xic_max_width, the eighth row, is 7, and allow_elution_shift, the
// thirteenth, is 12. Inserting or removing a row means adjusting each constant that follows it;
// the compiler would not notice a stale one, and the accessors would then reach a neighbouring
// setting.
constexpr std::size_t kIntegrationMethod = 0;
constexpr std::size_t kIntegrationXicMaxWidth = 7;
constexpr std::size_t kIntegrationAllChargeStates = 9;
constexpr std::size_t kIntegrationAllowElutionShift = 12;

}  // namespace

kx_quant_integration::kx_quant_integration() : kx_quant_settings(kIntegrationFields) {}

// The two integration methods are kept as written; anything else given is
// "none".
bool kx_quant_integration::loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                                          const kxparser_internal::kx_XMLElement&) {
  const std::string& method = attributes().text(kIntegrationMethod);
  // An absent method stays absent rather than becoming "none". The comparison respects case, so
  // "Simpsons" is replaced by "none" while "simpsons" is kept.
  if (attributes().has(kIntegrationMethod) && method != "simpsons" && method != "trapezium") {
    attributes().setText(kIntegrationMethod, "none");
  }
  return helper->isOk();
}

bool kx_quant_integration::hasMethod() const { return attributes().has(kIntegrationMethod); }
std::string kx_quant_integration::getMethod() const { return attributes().text(kIntegrationMethod); }
bool kx_quant_integration::hasXicMaxWidth() const { return attributes().has(kIntegrationXicMaxWidth); }
// The accessor called has to suit the kind in the row: number for integer rows, text for text
// rows, and flag for boolean rows.
int kx_quant_integration::getXicMaxWidth() const { return attributes().number(kIntegrationXicMaxWidth); }

bool kx_quant_integration::hasAllChargeStates() const {
  return attributes().has(kIntegrationAllChargeStates);
}
bool kx_quant_integration::getAllChargeStates() const {
  return attributes().flag(kIntegrationAllChargeStates);
}
void kx_quant_integration::setAllChargeStates(bool value) {
  attributes().setFlag(kIntegrationAllChargeStates, value);
}
void kx_quant_integration::clearAllChargeStates() { attributes().clear(kIntegrationAllChargeStates); }

bool kx_quant_integration::hasAllowElutionShift() const {
  return attributes().has(kIntegrationAllowElutionShift);
}
bool kx_quant_integration::getAllowElutionShift() const {
  return attributes().flag(kIntegrationAllowElutionShift);
}
void kx_quant_integration::setAllowElutionShift(bool value) {
  attributes().setFlag(kIntegrationAllowElutionShift, value);
}
void kx_quant_integration::clearAllowElutionShift() { attributes().clear(kIntegrationAllowElutionShift); }

}  // namespace tessolin
