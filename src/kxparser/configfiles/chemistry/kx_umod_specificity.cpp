/*
 * Carries one specificity between memory, XML and snapshot bytes, and copies it deeply. Both
 * validations hand saveToXml to validateSaved, so they work on the form that would be written. The
 * long-list and error-tolerant flags travel in copies and snapshots but not in XML. A new field
 * therefore has to join copyFrom, snapshotFields and, if it belongs to the document, both XML
 * methods.
 */
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"

namespace tessolin {

std::string kx_umod_specificity::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_umod_specificity::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

// The copy constructor and operator= both rest on this, so a field left out here is lost in every
// copy. The losses are rebuilt as new objects: pointers obtained earlier from getNeutralLoss or
// getPepNeutralLoss dangle afterwards.
void kx_umod_specificity::copyFrom(const kx_umod_specificity& other) {
  if (&other == this) return;
  umod_xml::copyItems(m_neutralLosses, other.m_neutralLosses);
  umod_xml::copyItems(m_pepNeutralLosses, other.m_pepNeutralLosses);
  m_miscNotes = other.m_miscNotes;
  m_miscNotesSet = other.m_miscNotesSet;
  m_hidden = other.m_hidden;
  m_hiddenSet = other.m_hiddenSet;
  m_site = other.m_site;
  m_siteSet = other.m_siteSet;
  m_position = other.m_position;
  m_positionSet = other.m_positionSet;
  m_classification = other.m_classification;
  m_classificationSet = other.m_classificationSet;
  m_specGroup = other.m_specGroup;
  m_specGroupSet = other.m_specGroupSet;
  m_showInLongList = other.m_showInLongList;
  m_useInErrorTolerant = other.m_useInErrorTolerant;
}

// The assignment runs copyFrom, which empties both loss lists and turns the long-list and
// error-tolerant flags back on.
void kx_umod_specificity::defaultValues() { *this = kx_umod_specificity(); }

// Replaces both loss lists, but leaves alone whatever else the element lacks: an object holding
// site K keeps K, still marked set, when the new element has no site.
bool kx_umod_specificity::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                      const kxparser_internal::kx_XMLElement& element) {
  auto loadLoss = [](kx_umod_neutralloss& loss, auto* h, const auto& e) {
    return loss.loadFromXml(h, e);
  };
  auto loadPepLoss = [](kx_umod_neutralloss& loss, auto* h, const auto& e) {
    return loss.loadPepNeutralLossFromXml(h, e);
  };
  return umod_xml::readChildren(helper, element, "umod:NeutralLoss", m_neutralLosses, loadLoss) &&
         umod_xml::readChildren(helper, element, "umod:PepNeutralLoss", m_pepNeutralLosses,
                                loadPepLoss) &&
         umod_xml::readChildText(helper, element, "umod:misc_notes", m_miscNotes, m_miscNotesSet) &&
         umod_xml::readBool(helper, element, "hidden", m_hidden, m_hiddenSet) &&
         umod_xml::readText(helper, element, "site", m_site, m_siteSet) &&
         umod_xml::readText(helper, element, "position", m_position, m_positionSet) &&
         umod_xml::readText(helper, element, "classification", m_classification,
                            m_classificationSet) &&
         umod_xml::readInt(helper, element, "spec_group", m_specGroup, m_specGroupSet);
}

bool kx_umod_specificity::saveToXml(kxparser_internal::kx_XmlWriter* helper,
                                    const kxparser_internal::kx_XMLElement& element) const {
  auto saveLoss = [](const kx_umod_neutralloss& loss, auto* h, const auto& e) {
    return loss.saveToXml(h, e);
  };
  auto savePepLoss = [](const kx_umod_neutralloss& loss, auto* h, const auto& e) {
    return loss.savePepNeutralLossToXml(h, e);
  };
  // writeChildText takes no set flag, so the note is guarded here; an unset note counts as success
  // and the chain goes on to the attributes.
  return umod_xml::writeChildren(helper, element, "umod:NeutralLoss", m_neutralLosses, saveLoss) &&
         umod_xml::writeChildren(helper, element, "umod:PepNeutralLoss", m_pepNeutralLosses,
                                 savePepLoss) &&
         (!m_miscNotesSet ||
          umod_xml::writeChildText(helper, element, "umod:misc_notes", m_miscNotes)) &&
         umod_xml::writeBool(helper, element, "hidden", m_hidden, m_hiddenSet) &&
         umod_xml::writeText(helper, element, "site", m_site, m_siteSet) &&
         umod_xml::writeText(helper, element, "position", m_position, m_positionSet) &&
         umod_xml::writeText(helper, element, "classification", m_classification,
                             m_classificationSet) &&
         umod_xml::writeInt(helper, element, "spec_group", m_specGroup, m_specGroupSet);
}

// Self is const when saving or skipping and non-const when loading. Order and types here are the
// byte layout, so a change to either makes earlier bytes unreadable. With a 4-byte int a default
// object takes 37 bytes: six 4-byte counts, the 4-byte group and nine flags.
template <typename Self, typename Archive>
void kx_umod_specificity::snapshotFields(Self& self, Archive& archive) {
  archive(self.m_neutralLosses, self.m_pepNeutralLosses, self.m_miscNotes, self.m_miscNotesSet,
          self.m_hidden, self.m_hiddenSet, self.m_site, self.m_siteSet, self.m_position,
          self.m_positionSet, self.m_classification, self.m_classificationSet, self.m_specGroup,
          self.m_specGroupSet, self.m_showInLongList, self.m_useInErrorTolerant);
}

void kx_umod_specificity::saveSnapshot(umod_snapshot::Writer& writer) const {
  snapshotFields(*this, writer);
}

// Failure shows only in reader.ok(). From that point flags load as false, texts and lists as
// empty, while the group number keeps its old value.
void kx_umod_specificity::loadSnapshot(umod_snapshot::Reader& reader) { snapshotFields(*this, reader); }

void kx_umod_specificity::skipSnapshot(umod_snapshot::Reader& reader) {
  // Supplies field types only, so one shared default object will do. Its loss lists are empty, yet
  // stored losses are still passed over, because the Skimmer takes their count from the bytes.
  static const kx_umod_specificity kShape;
  umod_snapshot::Skimmer skimmer(reader);
  snapshotFields(kShape, skimmer);
}

}  // namespace tessolin
