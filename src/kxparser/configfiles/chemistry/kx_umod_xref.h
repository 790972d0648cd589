// A cross-reference of a Unimod modification ("umod:xref"): a literature or
// database reference held as three child elements, "umod:text",
// "umod:source" and "umod:url", each written only when set.
#pragma once

#include <string>

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

namespace umod_snapshot {
class Reader;
class Writer;
}  // namespace umod_snapshot

class kx_umod_xref : public kx_xml_IValidatable {
 public:
  kx_umod_xref() = default;
  kx_umod_xref(const kx_umod_xref& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_umod_xref& operator=(const kx_umod_xref& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_umod_xref() override = default;

  std::string getSchemaTypeName() const override { return "umod:xref_t"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  void copyFrom(const kx_umod_xref& other);
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XmlWriter* helper,
                 const kxparser_internal::kx_XMLElement& element) const;
  // The same state as a snapshot's bytes (kx_umod_snapshot_io.h).
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  void loadSnapshot(umod_snapshot::Reader& reader);
  // Passes over that state in reader, building nothing (umod_snapshot::Skimmer).
  static void skipSnapshot(umod_snapshot::Reader& reader);

  const std::string& getText() const { return m_text; }
  const std::string& getSource() const { return m_source; }
  const std::string& getUrl() const { return m_url; }

 private:
  std::string m_text;
  bool m_textSet = false;
  std::string m_source;
  bool m_sourceSet = false;
  std::string m_url;
  bool m_urlSet = false;

  // Every field of the state, in snapshot order: one list for both ways.
  template <typename Self, typename Archive>
  static void snapshotFields(Self& self, Archive& archive);
};

}  // namespace tessolin
