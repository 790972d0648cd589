/*
 * Keeps a cross-reference's three optional texts, each with its set flag, in step across copies,
 * XML and snapshots. In XML an unset text has no element, whereas a snapshot stores all three
 * texts and their flags. Validation passes through the same saveToXml as writing.
 */
#include "kxparser/configfiles/chemistry/kx_umod_xref.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"

namespace tessolin {

std::string kx_umod_xref::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_umod_xref::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_umod_xref::copyFrom(const kx_umod_xref& other) {
  if (&other == this) return;
  m_text = other.m_text;
  m_textSet = other.m_textSet;
  m_source = other.m_source;
  m_sourceSet = other.m_sourceSet;
  m_url = other.m_url;
  m_urlSet = other.m_urlSet;
}

// A child that is missing leaves its text and flag as they were, so loading into a used object can
// mix old and new values.
bool kx_umod_xref::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                               const kxparser_internal::kx_XMLElement& element) {
  return umod_xml::readChildText(helper, element, "umod:text", m_text, m_textSet) &&
         umod_xml::readChildText(helper, element, "umod:source", m_source, m_sourceSet) &&
         umod_xml::readChildText(helper, element, "umod:url", m_url, m_urlSet);
}

bool kx_umod_xref::saveToXml(kxparser_internal::kx_XmlWriter* helper,
                             const kxparser_internal::kx_XMLElement& element) const {
  // The first entry names std::tuple so that the list's element type can be deduced; the others
  // convert to it. The texts are held by pointer to avoid copying them.
  for (auto [name, value, set] : {std::tuple{"umod:text", &m_text, m_textSet},
                                  {"umod:source", &m_source, m_sourceSet},
                                  {"umod:url", &m_url, m_urlSet}}) {
    if (set && !umod_xml::writeChildText(helper, element, name, *value)) return false;
  }
  return helper->isOk();
}

template <typename Self, typename Archive>
void kx_umod_xref::snapshotFields(Self& self, Archive& archive) {
  // This order is the byte layout, shared by saving, loading and skipping. With the first text
  // "ab" and the others empty it takes 17 bytes: 4 + 2 + 1, then twice 4 + 1.
  archive(self.m_text, self.m_textSet, self.m_source, self.m_sourceSet, self.m_url, self.m_urlSet);
}

void kx_umod_xref::saveSnapshot(umod_snapshot::Writer& writer) const {
  snapshotFields(*this, writer);
}

void kx_umod_xref::loadSnapshot(umod_snapshot::Reader& reader) { snapshotFields(*this, reader); }

void kx_umod_xref::skipSnapshot(umod_snapshot::Reader& reader) {
  // Never read for its values: the Skimmer uses the fields' types and takes the lengths from the
  // reader.
  static const kx_umod_xref kShape;
  umod_snapshot::Skimmer skimmer(reader);
  snapshotFields(kShape, skimmer);
}

}  // namespace tessolin
