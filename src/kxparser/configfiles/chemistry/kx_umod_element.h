// A chemical element of the Unimod configuration ("umod:elem"): its symbol
// (title), full name and masses. Each mass keeps, beside its value, the text
// it was read from (cut to its plain decimal part), and that text is what is
// written back, so a file's element masses survive a round trip unchanged.
#pragma once

#include <string>

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

namespace umod_snapshot {
class Reader;
class Writer;
}  // namespace umod_snapshot

class kx_errs;

class kx_umod_element : public kx_xml_IValidatable {
 public:
  kx_umod_element() = default;
  kx_umod_element(const kx_umod_element& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_umod_element& operator=(const kx_umod_element& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_umod_element() override = default;

  std::string getSchemaTypeName() const override { return "umod:elem_t"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  void copyFrom(const kx_umod_element& other);
  // An unreadable mass is not an error here: it stays unset and unwritten.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XmlWriter* helper,
                 const kxparser_internal::kx_XMLElement& element) const;
  // The same state as a snapshot's bytes (kx_umod_snapshot_io.h).
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  void loadSnapshot(umod_snapshot::Reader& reader);

  const std::string& getTitle() const { return m_title; }
  const std::string& getFullName() const { return m_fullName; }
  double getAvgeMass() const { return m_avgeMass.value; }
  double getMonoMass() const { return m_monoMass.value; }
  const std::string& getAvgeMassText() const { return m_avgeMass.text; }
  const std::string& getMonoMassText() const { return m_monoMass.text; }
  bool hasAvgeMass() const { return m_avgeMass.set; }
  bool hasMonoMass() const { return m_monoMass.set; }

  // False, leaving the mass unchanged, when text is not a number; message
  // 2053 then goes to errs when one is given.
  bool setAvgeMass(const std::string& text, kx_errs* errs);
  bool setMonoMass(const std::string& text, kx_errs* errs);

 private:
  struct Mass {
    std::string text = "0.0";
    double value = 0;
    bool set = false;
  };
  static bool parseMass(const std::string& text, Mass& mass);

  std::string m_title;
  bool m_titleSet = false;
  std::string m_fullName;
  bool m_fullNameSet = false;
  Mass m_avgeMass;
  Mass m_monoMass;

  // Every field of the state, in snapshot order: one list for both ways.
  template <typename Self, typename Archive>
  static void snapshotFields(Self& self, Archive& archive);
};

}  // namespace tessolin
