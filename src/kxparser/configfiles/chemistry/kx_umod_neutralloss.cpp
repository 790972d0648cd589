/*
 * Copies a neutral loss and moves it to and from XML and snapshot bytes. Each of these paths
 * handles the composition base first and then the fields added here, most of which pair a value
 * with a marker that it was set. XML has two forms, which share m_flag under different attribute
 * names; the snapshot has one form for both.
 */
#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"

namespace tessolin {

std::string kx_umod_neutralloss::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

// Differs from validateStructure only in the true passed to validateSaved; both supply saveToXml
// as the way to write the object.
std::string kx_umod_neutralloss::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_umod_neutralloss::copyFrom(const kx_umod_neutralloss& other) {
  if (&other == this) return;
  kx_umod_composition::copyFrom(other);
  m_flag = other.m_flag;
  m_flagSet = other.m_flagSet;
  m_code = other.m_code;
  m_codeSet = other.m_codeSet;
  m_pairsWith = other.m_pairsWith;
  m_pairsWithSet = other.m_pairsWithSet;
  m_description = other.m_description;
  m_descriptionSet = other.m_descriptionSet;
}

bool kx_umod_neutralloss::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                      const kxparser_internal::kx_XMLElement& element) {
  if (!loadCompositionFromXml(helper, element)) return false;
  // Drops a flag left by an earlier load or setFlag before the attribute is read.
  m_flag = false;
  m_flagSet = false;
  return umod_xml::readBool(helper, element, "flag", m_flag, m_flagSet) &&
         umod_xml::readText(helper, element, "code", m_code, m_codeSet) &&
         umod_xml::readText(helper, element, "pairs_with", m_pairsWith, m_pairsWithSet) &&
         umod_xml::readText(helper, element, "description", m_description, m_descriptionSet);
}

bool kx_umod_neutralloss::saveToXml(kxparser_internal::kx_XmlWriter* helper,
                                    const kxparser_internal::kx_XMLElement& element) const {
  // A code or pairs_with that is set but empty is passed as not set, while an empty description
  // still counts as set. The chain stops at the first write that fails.
  return saveCompositionToXml(helper, element) &&
         umod_xml::writeBool(helper, element, "flag", m_flag, m_flagSet) &&
         umod_xml::writeText(helper, element, "code", m_code, m_codeSet && !m_code.empty()) &&
         umod_xml::writeText(helper, element, "pairs_with", m_pairsWith,
                             m_pairsWithSet && !m_pairsWith.empty()) &&
         umod_xml::writeText(helper, element, "description", m_description, m_descriptionSet);
}

// Reads the same m_flag from "required" and leaves code, pairs_with and description as they were,
// since this form does not carry them.
bool kx_umod_neutralloss::loadPepNeutralLossFromXml(
    kxparser_internal::kx_XMLHelper* helper, const kxparser_internal::kx_XMLElement& element) {
  if (!loadCompositionFromXml(helper, element)) return false;
  m_flag = false;
  m_flagSet = false;
  return umod_xml::readBool(helper, element, "required", m_flag, m_flagSet);
}

bool kx_umod_neutralloss::savePepNeutralLossToXml(
    kxparser_internal::kx_XmlWriter* helper,
    const kxparser_internal::kx_XMLElement& element) const {
  return saveCompositionToXml(helper, element) &&
         umod_xml::writeBool(helper, element, "required", m_flag, m_flagSet);
}

// Self is const for saving and skipping and mutable for loading, so one list serves Writer, Reader
// and Skimmer. Reordering or adding fields changes the stored layout, and kFormat must then be
// raised.
template <typename Self, typename Archive>
void kx_umod_neutralloss::snapshotFields(Self& self, Archive& archive) {
  archive(self.m_flag, self.m_flagSet, self.m_code, self.m_codeSet, self.m_pairsWith,
          self.m_pairsWithSet, self.m_description, self.m_descriptionSet);
}

void kx_umod_neutralloss::saveSnapshot(umod_snapshot::Writer& writer) const {
  kx_umod_composition::saveSnapshot(writer);
  snapshotFields(*this, writer);
}

void kx_umod_neutralloss::loadSnapshot(umod_snapshot::Reader& reader) {
  kx_umod_composition::loadSnapshot(reader);
  snapshotFields(*this, reader);
}

void kx_umod_neutralloss::skipSnapshot(umod_snapshot::Reader& reader) {
  // A default object made once, there only to give the skimmer the fields' types and order; being
  // const, it can be shared between calls.
  static const kx_umod_neutralloss kShape;
  // The base comes first, as in saveSnapshot; otherwise the skimmer would start at the wrong
  // bytes.
  kx_umod_composition::skipSnapshot(reader);
  umod_snapshot::Skimmer skimmer(reader);
  snapshotFields(kShape, skimmer);
}

}  // namespace tessolin
