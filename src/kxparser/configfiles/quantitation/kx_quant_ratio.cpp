/*
 * Reads, writes and copies a ratio element together with the term element that stands on either
 * side of it. Numerators and denominators share one term class, so one load callback and one save
 * callback serve both lists, and only the element name passed along tells the sides apart. Loading
 * takes the two child lists before the attributes, while saving writes the attributes first. The
 * steps are chained so that the first failure ends the work, and nothing here rolls back what was
 * already read.
 */
#include "kxparser/configfiles/quantitation/kx_quant_ratio.h"

#include <array>

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

namespace {

using quant_attributes::Field;
using quant_attributes::Kind;

// The row order is a contract: getName and getCoefficient fetch by index, 0 and 1, so a row
// inserted ahead of these would shift both. The coefficient is held as text, not as a number.
constexpr std::array<Field, 2> kTermFields = {{
    {"name", Kind::text, "", 0, false},
    {"coefficient", Kind::text, "1.0", 0, false},
}};

constexpr std::array<Field, 1> kRatioFields = {{{"name", Kind::text, "", 0, false}}};

constexpr const char* kNumerator = "numerator_component";
constexpr const char* kDenominator = "denominator_component";

const auto kLoadTerm = [](kx_quant_numerator& term, auto* helper, const auto& child) {
  return term.loadFromXml(helper, child);
};
const auto kSaveTerm = [](const kx_quant_numerator& term, auto* helper, const auto& child) {
  return term.saveToXml(helper, child);
};

}  // namespace

kx_quant_numerator::kx_quant_numerator() : m_attributes(kTermFields) {}

bool kx_quant_numerator::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                     const kxparser_internal::kx_XMLElement& element) {
  if (!m_attributes.load(helper, element)) return false;
  // The text is stored before the helper's state is checked, so after a false return m_text may
  // already have changed.
  m_text = helper->getText(element);
  return helper->isOk();
}

bool kx_quant_numerator::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                   const kxparser_internal::kx_XMLElement& element) const {
  if (!m_attributes.save(helper, element)) return false;
  helper->setText(element, m_text.c_str());
  return helper->isOk();
}

kx_quant_ratio::kx_quant_ratio() : m_attributes(kRatioFields) {}

kx_quant_ratio::kx_quant_ratio(const kx_quant_ratio& other)
    : kx_quant_savable(), m_attributes(other.m_attributes) {
  // The lists hold unique_ptr items and cannot be copied member by member, which is why this class
  // spells out its copy operations while the term class defaults them.
  umod_xml::copyItems(m_numerators, other.m_numerators);
  umod_xml::copyItems(m_denominators, other.m_denominators);
}

kx_quant_ratio& kx_quant_ratio::operator=(const kx_quant_ratio& other) {
  if (&other == this) return *this;
  m_attributes = other.m_attributes;
  umod_xml::copyItems(m_numerators, other.m_numerators);
  umod_xml::copyItems(m_denominators, other.m_denominators);
  return *this;
}

bool kx_quant_ratio::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                 const kxparser_internal::kx_XMLElement& element) {
  return umod_xml::readChildren(helper, element, kNumerator, m_numerators, kLoadTerm) &&
         umod_xml::readChildren(helper, element, kDenominator, m_denominators, kLoadTerm) &&
         m_attributes.load(helper, element);
}

bool kx_quant_ratio::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                               const kxparser_internal::kx_XMLElement& element) const {
  return m_attributes.save(helper, element) &&
         umod_xml::writeChildren(helper, element, kNumerator, m_numerators, kSaveTerm) &&
         umod_xml::writeChildren(helper, element, kDenominator, m_denominators, kSaveTerm);
}

}  // namespace tessolin
