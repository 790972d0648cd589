/*
 * Loads, saves, copies and validates a peptide modification, builds its names and recomputes its
 * masses. XML loading fills the owned lists and then the attributes, giving up at the first
 * failure with the earlier parts already replaced. Names come from a work list: the caller takes a
 * specificity off the front and makeModFileSuffix removes its group mates, so that residues of one
 * group share one name. copyFrom, the two XML methods and snapshotFields each list the fields
 * separately, and a new field has to be considered in all of them.
 */
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"

#include <algorithm>
#include <set>

#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"

namespace tessolin {

namespace {

// Each specificity has exactly one kind, and the classification is tested first: a hidden amino
// acid substitution counts as a substitution, not as hidden. With kinds = 3 (ordinary and hidden)
// it is left out, because 3 & 4 is 0.
bool isWanted(const kx_umod_specificity& specificity, int kinds) {
  if (specificity.getClassification() == "AA substitution") {
    return (kinds & kx_umod_modification::kSubstitutionSites) != 0;
  }
  if (specificity.isHidden()) return (kinds & kx_umod_modification::kHiddenSites) != 0;
  return (kinds & kx_umod_modification::kOrdinarySites) != 0;
}

// The prefix brings its own trailing blank: "N-term " and "Q" give "Title (N-term Q)", while an
// empty prefix and "ST" give "Title (ST)".
std::string makeName(const std::string& title, const std::pair<std::string, std::string>& suffix) {
  return title + " (" + suffix.first + suffix.second + ")";
}

// Characters are folded one by one for the comparison only. Names that differ just in case count
// as equal, so their order after std::sort is not fixed.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return textcase::foldAscii(x) < textcase::foldAscii(y);
  });
}

}  // namespace

std::string kx_umod_modification::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_umod_modification::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

// The copy constructor, assignment and defaultValues all rest on this list. A field left out here
// would be neither copied nor reset.
void kx_umod_modification::copyFrom(const kx_umod_modification& other) {
  if (&other == this) return;
  umod_xml::copyItems(m_specificities, other.m_specificities);
  // Makes a separate composition, so the two modifications never share a delta.
  setDelta(other.m_delta.get());
  umod_xml::copyItems(m_ignores, other.m_ignores);
  m_altNames = other.m_altNames;
  umod_xml::copyItems(m_xrefs, other.m_xrefs);
  m_miscNotes = other.m_miscNotes;
  m_miscNotesSet = other.m_miscNotesSet;
  m_title = other.m_title;
  m_titleSet = other.m_titleSet;
  m_fullName = other.m_fullName;
  m_fullNameSet = other.m_fullNameSet;
  m_approved = other.m_approved;
  m_approvedSet = other.m_approvedSet;
  m_usernameOfPoster = other.m_usernameOfPoster;
  m_usernameOfPosterSet = other.m_usernameOfPosterSet;
  m_groupOfPoster = other.m_groupOfPoster;
  m_groupOfPosterSet = other.m_groupOfPosterSet;
  m_dateTimePosted = other.m_dateTimePosted;
  m_dateTimePostedSet = other.m_dateTimePostedSet;
  m_dateTimeModified = other.m_dateTimeModified;
  m_dateTimeModifiedSet = other.m_dateTimeModifiedSet;
  m_recordId = other.m_recordId;
  m_recordIdSet = other.m_recordIdSet;
  // The privacy flags are copied and stored in snapshots, although the XML methods do not touch
  // them.
  m_privateByDefault = other.m_privateByDefault;
  m_privateForUser = other.m_privateForUser;
}

// Assigns a fresh object through copyFrom, which also clears the delta, all lists and both privacy
// flags.
void kx_umod_modification::defaultValues() { *this = kx_umod_modification(); }

void kx_umod_modification::setDelta(const kx_umod_composition* delta) {
  // Passing the delta already held, or null when there is none, changes nothing.
  if (delta == m_delta.get()) return;
  // The copy is complete before the old delta is released.
  m_delta = delta != nullptr ? std::make_unique<kx_umod_composition>(*delta) : nullptr;
}

bool kx_umod_modification::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                       const kxparser_internal::kx_XMLElement& element) {
  auto loadSpecificity = [](kx_umod_specificity& item, auto* h, const auto& e) {
    return item.loadFromXml(h, e);
  };
  if (!umod_xml::readChildren(helper, element, "umod:specificity", m_specificities,
                              loadSpecificity)) {
    return false;
  }
  // A document without a delta must give null, not the delta of an earlier load.
  m_delta.reset();
  // Only the first delta element is read; index 0 is the sole one asked for.
  if (helper->hasChildElement(element, "umod:delta", 0)) {
    // Filled on the side and handed over only when complete, so a failed load leaves m_delta null.
    auto delta = std::make_unique<kx_umod_composition>();
    const auto child = helper->getChildElement(element, "umod:delta", 0);
    if (!helper->isOk() || !delta->loadFromXml(helper, child)) return false;
    m_delta = std::move(delta);
  }
  auto loadComposition = [](kx_umod_composition& item, auto* h, const auto& e) {
    return item.loadFromXml(h, e);
  };
  // The isOk test also covers the delta query above, whose answer "no such child" could otherwise
  // hide an error.
  if (!helper->isOk() ||
      !umod_xml::readChildren(helper, element, "umod:Ignore", m_ignores, loadComposition)) {
    return false;
  }
  m_altNames.clear();
  // The child list has to be given back with releaseChildList, so the loop has no early return;
  // helper errors are tested only after the release.
  kxparser_internal::kx_XMLChildList names = helper->getChildList(element, "umod:alt_name");
  for (int position = helper->listFirst(names); !helper->listAtEnd(names, position);
       helper->listNext(names, position)) {
    const auto child = helper->listItem(names, position);
    if (!child.isNull()) m_altNames.push_back(helper->getText(child));
  }
  helper->releaseChildList(names);
  auto loadXref = [](kx_umod_xref& item, auto* h, const auto& e) { return item.loadFromXml(h, e); };
  // The chain stops at the first failing read, and the attributes after it keep their previous
  // values.
  const bool ok =
      helper->isOk() && umod_xml::readChildren(helper, element, "umod:xref", m_xrefs, loadXref) &&
      umod_xml::readChildText(helper, element, "umod:misc_notes", m_miscNotes, m_miscNotesSet) &&
      umod_xml::readText(helper, element, "title", m_title, m_titleSet) &&
      umod_xml::readText(helper, element, "full_name", m_fullName, m_fullNameSet) &&
      umod_xml::readBool(helper, element, "approved", m_approved, m_approvedSet) &&
      umod_xml::readText(helper, element, "username_of_poster", m_usernameOfPoster,
                         m_usernameOfPosterSet) &&
      umod_xml::readText(helper, element, "group_of_poster", m_groupOfPoster, m_groupOfPosterSet) &&
      umod_xml::readText(helper, element, "date_time_posted", m_dateTimePosted,
                         m_dateTimePostedSet) &&
      umod_xml::readText(helper, element, "date_time_modified", m_dateTimeModified,
                         m_dateTimeModifiedSet) &&
      umod_xml::readText(helper, element, "record_id", m_recordId, m_recordIdSet);
  if (!ok) return false;
  // Titles become parts of names in plain-text files: only 7-bit characters.
  setTitle(kxparser_internal::kx_XMLHelper::stripNonAscii(m_title));
  return true;
}

bool kx_umod_modification::saveToXml(kxparser_internal::kx_XmlWriter* helper,
                                     const kxparser_internal::kx_XMLElement& element) const {
  auto saveSpecificity = [](const kx_umod_specificity& item, auto* h, const auto& e) {
    return item.saveToXml(h, e);
  };
  auto saveComposition = [](const kx_umod_composition& item, auto* h, const auto& e) {
    return item.saveToXml(h, e);
  };
  auto saveXref = [](const kx_umod_xref& item, auto* h, const auto& e) {
    return item.saveToXml(h, e);
  };
  // Children are written in the same sequence in which loadFromXml reads them: specificities,
  // delta, ignored compositions, alternative names, cross-references, notes. Both validators see
  // this output, so the sequence matters to a schema that prescribes one.
  if (!umod_xml::writeChildren(helper, element, "umod:specificity", m_specificities,
                               saveSpecificity)) {
    return false;
  }
  // Null writes no delta element at all, which loadFromXml turns back into null.
  if (m_delta != nullptr) {
    const auto child = helper->createChildElement(element, "umod:delta");
    if (child.isNull() || !helper->isOk() || !m_delta->saveToXml(helper, child)) return false;
  }
  if (!umod_xml::writeChildren(helper, element, "umod:Ignore", m_ignores, saveComposition)) {
    return false;
  }
  for (const std::string& name : m_altNames) {
    if (!umod_xml::writeChildText(helper, element, "umod:alt_name", name)) return false;
  }
  // Notes are written whenever they are marked set, even if empty, while an empty record_id is
  // left out despite its flag.
  return umod_xml::writeChildren(helper, element, "umod:xref", m_xrefs, saveXref) &&
         (!m_miscNotesSet ||
          umod_xml::writeChildText(helper, element, "umod:misc_notes", m_miscNotes)) &&
         umod_xml::writeText(helper, element, "title", m_title, m_titleSet) &&
         umod_xml::writeText(helper, element, "full_name", m_fullName, m_fullNameSet) &&
         umod_xml::writeBool(helper, element, "approved", m_approved, m_approvedSet) &&
         umod_xml::writeText(helper, element, "username_of_poster", m_usernameOfPoster,
                             m_usernameOfPosterSet) &&
         umod_xml::writeText(helper, element, "group_of_poster", m_groupOfPoster,
                             m_groupOfPosterSet) &&
         umod_xml::writeText(helper, element, "date_time_posted", m_dateTimePosted,
                             m_dateTimePostedSet) &&
         umod_xml::writeText(helper, element, "date_time_modified", m_dateTimeModified,
                             m_dateTimeModifiedSet) &&
         umod_xml::writeText(helper, element, "record_id", m_recordId,
                             m_recordIdSet && !m_recordId.empty());
}

// The modification keeps ownership of the result. It is not const, so changes made through it
// change this modification, even though the method itself is const.
kx_umod_specificity* kx_umod_modification::findSpecificityBySite(const std::string& site) const {
  for (const auto& specificity : m_specificities) {
    if (specificity->getSite() == site) return specificity.get();
  }
  return nullptr;
}

bool kx_umod_modification::updateSpecificity(int index, const kx_umod_specificity& specificity) {
  if (index < 0 || index >= getNumberOfSpecificities()) return false;
  // Overwrites the existing object instead of replacing it, so pointers obtained earlier from
  // getSpecificity remain valid and show the new values.
  m_specificities[static_cast<std::size_t>(index)]->copyFrom(specificity);
  return true;
}

// The list holds plain pointers and is usable only while the specificities exist. Its order
// matters, because the first member of a group determines the prefix of the group's name.
kx_umod_modification::WorkList kx_umod_modification::listSpecificities() const {
  WorkList work;
  for (const auto& specificity : m_specificities) work.push_back(specificity.get());
  return work;
}

// Take S and T in group 1 and Y in group 2, all at "Anywhere". Called for S with T and Y waiting,
// it takes T off the list and returns an empty prefix with "ST"; Y stays and later gives "Y" by
// itself.
std::pair<std::string, std::string> kx_umod_modification::makeModFileSuffix(
    WorkList& work, const kx_umod_specificity& specificity) {
  const std::string& position = specificity.getPosition();
  const std::string& site = specificity.getSite();
  std::string prefix;
  // The set sorts the sites and drops duplicates, so the result is "ST" even when T comes first in
  // the document.
  std::set<std::string> sites;
  bool group = false;
  // Handles the two forms of a terminal position. When the site is the terminus itself, its fixed
  // text is the whole suffix and no group is collected; otherwise the terminus becomes the prefix,
  // the residue becomes the first site and the group is collected.
  auto residueOr = [&](const char* terminus, const char* residuePrefix, bool terminal) {
    if (terminal) {
      sites.insert(terminus);
    } else {
      prefix = residuePrefix;
      sites.insert(site);
      group = true;
    }
  };
  if (position == "Anywhere") {
    if (site == "N-term" || site == "C-term") {
      sites.insert(site);
    } else {
      // A residue at any place needs no prefix, but still collects its group.
      residueOr("", "", false);
    }
  } else if (position == "Any N-term") {
    residueOr("N-term", "N-term ", site == "N-term");
  } else if (position == "Any C-term") {
    residueOr("C-term", "C-term ", site == "C-term");
  } else if (position == "Protein N-term") {
    // At a protein terminus the site may also be written "-". Both spellings give "Protein
    // N-term", whereas the residue M gives the prefix "Protein N-term " and the site "M".
    residueOr("Protein N-term", "Protein N-term ", site == "-" || site == "N-term");
  } else if (position == "Protein C-term") {
    residueOr("Protein C-term", "Protein C-term ", site == "-" || site == "C-term");
  }
  // Positions not listed above reach this point with no prefix and no site, and collect nothing.
  if (group) {
    for (auto it = work.begin(); it != work.end();) {
      // Only the group number is compared. The prefix already chosen from the first member stands
      // for all members that are joined here.
      if ((*it)->getSpecGroup() == specificity.getSpecGroup()) {
        sites.insert((*it)->getSite());
        // erase returns the next element, so the iterator is advanced either by it or by the
        // increment below, never by both.
        it = work.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::string joined;
  for (const std::string& text : sites) joined += text;
  return {prefix, joined};
}

void kx_umod_modification::getModFileNames(std::vector<std::string>& names, int kinds) const {
  names.clear();
  WorkList work = listSpecificities();
  while (!work.empty()) {
    const kx_umod_specificity* specificity = work.front();
    // Must come off before makeModFileSuffix runs, as that method removes only the other members
    // of the group.
    work.pop_front();
    // An unwanted specificity is dropped alone. Its group mates stay on the list and are judged in
    // their own turn.
    if (!isWanted(*specificity, kinds)) continue;
    names.push_back(makeName(m_title, makeModFileSuffix(work, *specificity)));
  }
  std::sort(names.begin(), names.end(), lessIgnoringCase);
}

int kx_umod_modification::getSpecGroupByModFileName(const std::string& name) const {
  WorkList work = listSpecificities();
  while (!work.empty()) {
    const kx_umod_specificity* specificity = work.front();
    work.pop_front();
    // Builds names the way getModFileNames does with all kinds wanted, so a name from that listing
    // is found here. The comparison respects case, although the listing is sorted without it.
    if (makeName(m_title, makeModFileSuffix(work, *specificity)) == name) {
      return specificity->getSpecGroup();
    }
  }
  return -1;
}

// Nothing here reports a symbol unknown to lookup; its atoms are just not counted. A caller that
// must know has to let the lookup record it, as applyIsotopeSubstitutions does.
void kx_umod_modification::recalculateMasses(const kx_umod_masslookup& lookup) {
  if (m_delta != nullptr) m_delta->recalculateMasses(lookup);
  for (const auto& ignore : m_ignores) ignore->recalculateMasses(lookup);
  for (const auto& specificity : m_specificities) {
    for (int i = 0; i < specificity->getNumberOfNeutralLoss(); ++i) {
      specificity->getNeutralLoss(i)->recalculateMasses(lookup);
    }
    // Peptide neutral losses are held in a list of their own and need a separate pass.
    for (int i = 0; i < specificity->getNumberOfPepNeutralLoss(); ++i) {
      specificity->getPepNeutralLoss(i)->recalculateMasses(lookup);
    }
  }
}

template <typename Self, typename Archive>
void kx_umod_modification::snapshotFields(Self& self, Archive& archive) {
  // The sequence of the arguments is the layout of the bytes. Saving, loading and skipping all use
  // it, so a reordered, added or removed field makes earlier snapshots unreadable by this list.
  archive(self.m_specificities, self.m_delta, self.m_ignores, self.m_altNames, self.m_xrefs,
          self.m_miscNotes, self.m_miscNotesSet, self.m_title, self.m_titleSet, self.m_fullName,
          self.m_fullNameSet, self.m_approved, self.m_approvedSet, self.m_usernameOfPoster,
          self.m_usernameOfPosterSet, self.m_groupOfPoster, self.m_groupOfPosterSet,
          self.m_dateTimePosted, self.m_dateTimePostedSet, self.m_dateTimeModified,
          self.m_dateTimeModifiedSet, self.m_recordId, self.m_recordIdSet, self.m_privateByDefault,
          self.m_privateForUser);
}

void kx_umod_modification::saveSnapshot(umod_snapshot::Writer& writer) const {
  snapshotFields(*this, writer);
}

void kx_umod_modification::loadSnapshot(umod_snapshot::Reader& reader) { snapshotFields(*this, reader); }

// The title can be picked out without building a modification, which lets a caller look for one by
// title and skip the rest. The result is a view and does not own its characters.
void kx_umod_modification::skipSnapshot(umod_snapshot::Reader& reader, std::string_view* title) {
  static const kx_umod_modification kShape;
  // The title field is designated by its address in kShape, so the same object must be passed to
  // snapshotFields below; another instance would have its title at a different address.
  umod_snapshot::Skimmer skimmer(reader, &kShape.m_title, title);
  snapshotFields(kShape, skimmer);
}

}  // namespace tessolin
