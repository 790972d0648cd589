/*
 * Loads, saves, copies and validates two m/z values as text, each with a presence flag. Loading
 * puts a value back to "0.0" and clears its flag before reading it, and saving passes text and
 * flag on together. No number is parsed here, so malformed text is not noticed by these methods.
 */
#include "kxparser/configfiles/quantitation/kx_quant_moverz.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_moverz::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_moverz::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_quant_moverz::copyFrom(const kx_quant_moverz& other) {
  if (&other == this) return;
  m_monoisotopic = other.m_monoisotopic;
  m_monoisotopicSet = other.m_monoisotopicSet;
  m_average = other.m_average;
  m_averageSet = other.m_averageSet;
}

bool kx_quant_moverz::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                  const kxparser_internal::kx_XMLElement& element) {
  // Reset first, so that a value from an earlier load cannot remain when the element has none.
  m_monoisotopic = "0.0";
  m_monoisotopicSet = false;
  if (!umod_xml::readText(helper, element, "monoisotopic", m_monoisotopic, m_monoisotopicSet)) {
    return false;
  }
  // Not reached if the first read fails, in which case the average keeps its earlier state.
  m_average = "0.0";
  m_averageSet = false;
  return umod_xml::readText(helper, element, "average", m_average, m_averageSet);
}

bool kx_quant_moverz::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                const kxparser_internal::kx_XMLElement& element) const {
  return umod_xml::writeText(helper, element, "monoisotopic", m_monoisotopic, m_monoisotopicSet) &&
         umod_xml::writeText(helper, element, "average", m_average, m_averageSet);
}

}  // namespace tessolin
