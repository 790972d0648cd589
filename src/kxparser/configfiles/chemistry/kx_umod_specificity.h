// One specificity of a Unimod modification ("umod:specificity"): a site
// (residue letter or terminus) and position where the modification can sit,
// its classification and group number, and its neutral losses. Two flags
// that are not part of the document (shown in the long list, used in
// error-tolerant searches) are set by the specificity-visibility settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"
#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

namespace umod_snapshot {
class Reader;
class Writer;
}  // namespace umod_snapshot

class kx_quant_specificity;
class kx_umod_configfile;

class kx_umod_specificity : public kx_xml_IValidatable {
 public:
  kx_umod_specificity() = default;
  kx_umod_specificity(const kx_umod_specificity& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_umod_specificity& operator=(const kx_umod_specificity& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_umod_specificity() override = default;

  std::string getSchemaTypeName() const override { return "umod:specificity_t"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  void copyFrom(const kx_umod_specificity& other);
  void defaultValues();
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XmlWriter* helper,
                 const kxparser_internal::kx_XMLElement& element) const;
  // The same state as a snapshot's bytes (kx_umod_snapshot_io.h).
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  void loadSnapshot(umod_snapshot::Reader& reader);
  // Passes over that state in reader, building nothing (umod_snapshot::Skimmer).
  static void skipSnapshot(umod_snapshot::Reader& reader);

  // Becomes a quantitation method's specificity: its neutral losses and
  // peptide neutral losses, site and position when given, spec_group 0
  // marked set, everything else default. False as setFromQuantComposition.
  bool setFromQuantSpecificity(const kx_quant_specificity& specificity,
                               const kx_umod_configfile& unimod,
                               std::string* missingSymbol = nullptr);

  const std::string& getSite() const { return m_site; }
  void setSite(const std::string& site) {
    m_site = site;
    m_siteSet = true;
  }
  const std::string& getPosition() const { return m_position; }
  void setPosition(const std::string& position) {
    m_position = position;
    m_positionSet = true;
  }
  const std::string& getClassification() const { return m_classification; }
  void setClassification(const std::string& classification) {
    m_classification = classification;
    m_classificationSet = true;
  }

  bool isHidden() const { return m_hidden; }
  void setHidden(bool hidden) {
    m_hidden = hidden;
    m_hiddenSet = true;
  }
  bool getShowInShortList() const { return !m_hidden; }
  void setShowInShortList(bool show) { setHidden(!show); }
  bool getShowInLongList() const { return m_showInLongList; }
  void setShowInLongList(bool show) { m_showInLongList = show; }
  bool getUseInErrorTolerant() const { return m_useInErrorTolerant; }
  void setUseInErrorTolerant(bool use) { m_useInErrorTolerant = use; }

  // 0 when the attribute is absent.
  int getSpecGroup() const { return m_specGroup; }
  bool hasSpecGroup() const { return m_specGroupSet; }
  void setSpecGroup(int specGroup) {
    m_specGroup = specGroup;
    m_specGroupSet = true;
  }

  int getNumberOfNeutralLoss() const { return static_cast<int>(m_neutralLosses.size()); }
  // The caller keeps 0 <= index < getNumberOfNeutralLoss().
  kx_umod_neutralloss* getNeutralLoss(int index) const {
    return m_neutralLosses[static_cast<std::size_t>(index)].get();
  }
  void appendNeutralLoss(const kx_umod_neutralloss& loss) {
    m_neutralLosses.push_back(std::make_unique<kx_umod_neutralloss>(loss));
  }
  // The peptide neutral losses stay.
  void clearNeutralLosses() { m_neutralLosses.clear(); }

  int getNumberOfPepNeutralLoss() const { return static_cast<int>(m_pepNeutralLosses.size()); }
  // The caller keeps 0 <= index < getNumberOfPepNeutralLoss().
  kx_umod_neutralloss* getPepNeutralLoss(int index) const {
    return m_pepNeutralLosses[static_cast<std::size_t>(index)].get();
  }
  void appendPepNeutralLoss(const kx_umod_neutralloss& loss) {
    m_pepNeutralLosses.push_back(std::make_unique<kx_umod_neutralloss>(loss));
  }

 private:
  std::vector<std::unique_ptr<kx_umod_neutralloss>> m_neutralLosses;
  std::vector<std::unique_ptr<kx_umod_neutralloss>> m_pepNeutralLosses;
  std::string m_miscNotes;
  bool m_miscNotesSet = false;
  bool m_hidden = false;
  bool m_hiddenSet = false;
  std::string m_site;
  bool m_siteSet = false;
  std::string m_position;
  bool m_positionSet = false;
  std::string m_classification;
  bool m_classificationSet = false;
  int m_specGroup = 0;
  bool m_specGroupSet = false;
  bool m_showInLongList = true;
  bool m_useInErrorTolerant = true;

  // Every field of the state, in snapshot order: one list for both ways.
  template <typename Self, typename Archive>
  static void snapshotFields(Self& self, Archive& archive);
};

}  // namespace tessolin
