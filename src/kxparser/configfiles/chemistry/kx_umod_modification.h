// A Unimod modification ("umod:mod"): one chemical change of a peptide with
// its title, specificities (each with its neutral losses), mass change (the
// delta composition), compositions to ignore, alternative names,
// cross-references and bookkeeping attributes.
//
// Searches and the modification file name a modification by its title, a
// blank and, in parentheses, the sites of one group of its specificities,
// such as "Phospho (ST)" or "Acetyl (Protein N-term)"; getModFileNames lists
// those names and makeModFileSuffix builds their parenthesised part.
//
// Two flags outside the document tell whether the modification is private
// by default and for the current user; the specificity-visibility settings
// set them.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_composition.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"
#include "kxparser/configfiles/chemistry/kx_umod_xref.h"
#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

namespace umod_snapshot {
class Reader;
class Writer;
}  // namespace umod_snapshot

class kx_quant_component;
class kx_quant_localdef;
class kx_quant_unmodified;
class kx_umod_configfile;

class kx_umod_modification : public kx_xml_IValidatable {
 public:
  // Bits of the kinds argument of getModFileNames.
  static constexpr int kOrdinarySites = 1;
  static constexpr int kHiddenSites = 2;
  static constexpr int kSubstitutionSites = 4;
  static constexpr int kAllSites = kOrdinarySites | kHiddenSites | kSubstitutionSites;

  // Specificities still to be named; the name builders consume it.
  using WorkList = std::list<const kx_umod_specificity*>;

  kx_umod_modification() = default;
  kx_umod_modification(const kx_umod_modification& other) : kx_xml_IValidatable() {
    copyFrom(other);
  }
  kx_umod_modification& operator=(const kx_umod_modification& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_umod_modification() override = default;

  std::string getSchemaTypeName() const override { return "umod:mod_t"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  void copyFrom(const kx_umod_modification& other);
  void defaultValues();
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XmlWriter* helper,
                 const kxparser_internal::kx_XMLElement& element) const;
  // The same state as a snapshot's bytes (kx_umod_snapshot_io.h).
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  void loadSnapshot(umod_snapshot::Reader& reader);
  // Passes over that state in reader, building nothing
  // (umod_snapshot::Skimmer); title, when given, receives the title's bytes.
  static void skipSnapshot(umod_snapshot::Reader& reader, std::string_view* title = nullptr);

  const std::string& getTitle() const { return m_title; }
  void setTitle(const std::string& title) {
    m_title = title;
    m_titleSet = true;
  }
  const std::string& getFullName() const { return m_fullName; }
  bool isApproved() const { return m_approved; }
  const std::string& getRecordId() const { return m_recordId; }
  const std::string& getMiscNotes() const { return m_miscNotes; }

  // Null when the modification has no delta.
  const kx_umod_composition* getDelta() const { return m_delta.get(); }
  // Holds a copy of delta, or no delta for null.
  void setDelta(const kx_umod_composition* delta);

  int getNumberOfIgnores() const { return static_cast<int>(m_ignores.size()); }
  // The caller keeps 0 <= index < getNumberOfIgnores().
  const kx_umod_composition* getIgnore(int index) const {
    return m_ignores[static_cast<std::size_t>(index)].get();
  }
  const std::vector<std::string>& getAltNames() const { return m_altNames; }
  int getNumberOfXrefs() const { return static_cast<int>(m_xrefs.size()); }
  // The caller keeps 0 <= index < getNumberOfXrefs().
  const kx_umod_xref* getXref(int index) const {
    return m_xrefs[static_cast<std::size_t>(index)].get();
  }
  void clearXrefs() { m_xrefs.clear(); }

  int getNumberOfSpecificities() const { return static_cast<int>(m_specificities.size()); }
  // The caller keeps 0 <= index < getNumberOfSpecificities().
  kx_umod_specificity* getSpecificity(int index) const {
    return m_specificities[static_cast<std::size_t>(index)].get();
  }
  void appendSpecificity(const kx_umod_specificity& specificity) {
    m_specificities.push_back(std::make_unique<kx_umod_specificity>(specificity));
  }
  // The first specificity whose site is exactly site; null when none.
  kx_umod_specificity* findSpecificityBySite(const std::string& site) const;
  // False when index is out of range.
  bool updateSpecificity(int index, const kx_umod_specificity& specificity);

  // The specificities in document order.
  WorkList listSpecificities() const;
  // The suffix (prefix, sites) of the name of specificity's group. Removes
  // from work the specificities of the same spec_group when the site is a
  // residue; specificity itself must already be off the list.
  static std::pair<std::string, std::string> makeModFileSuffix(
      WorkList& work, const kx_umod_specificity& specificity);
  // The names of the groups whose kind is wanted (bits above), sorted
  // ignoring case.
  void getModFileNames(std::vector<std::string>& names, int kinds) const;
  // The spec_group of the group named exactly name; -1 when none.
  int getSpecGroupByModFileName(const std::string& name) const;

  // Recomputes the delta, Ignore and neutral-loss masses from their element
  // references; set flags stay.
  void recalculateMasses(const kx_umod_masslookup& lookup);

  // Builders from a quantitation method, so that its own definitions behave
  // like Unimod modifications. A local definition gives its specificities,
  // delta and Ignore compositions, with title and full_name its title; false
  // when unimod lacks an element of its formulas (missingSymbol receives the
  // symbol; discard the object then).
  bool setFromQuantLocalDefinition(const kx_quant_localdef& definition,
                                   const kx_umod_configfile& unimod,
                                   std::string* missingSymbol = nullptr);
  // "unmodified": one specificity at the record's site and position and a
  // delta of no elements and zero masses, marked set.
  void setFromQuantUnmodified(const kx_quant_unmodified& unmodified);
  // Recomputes the delta, Ignore and neutral-loss masses with the
  // component's isotope substitutions; set flags stay. False, and nothing
  // changed, when an element to use is missing from unimod.
  bool applyIsotopeSubstitutions(const kx_umod_configfile& unimod,
                                 const kx_quant_component& component,
                                 std::string* missingSymbol = nullptr);

  bool isPrivateByDefault() const { return m_privateByDefault; }
  bool isPrivateForUser() const { return m_privateForUser; }
  void setPrivateByDefault(bool isPrivate) { m_privateByDefault = isPrivate; }
  void setPrivateForUser(bool isPrivate) { m_privateForUser = isPrivate; }

 private:
  std::vector<std::unique_ptr<kx_umod_specificity>> m_specificities;
  std::unique_ptr<kx_umod_composition> m_delta;
  std::vector<std::unique_ptr<kx_umod_composition>> m_ignores;
  std::vector<std::string> m_altNames;
  std::vector<std::unique_ptr<kx_umod_xref>> m_xrefs;
  std::string m_miscNotes;
  bool m_miscNotesSet = false;
  std::string m_title;
  bool m_titleSet = false;
  std::string m_fullName;
  bool m_fullNameSet = false;
  bool m_approved = false;
  bool m_approvedSet = false;
  std::string m_usernameOfPoster;
  bool m_usernameOfPosterSet = false;
  std::string m_groupOfPoster;
  bool m_groupOfPosterSet = false;
  std::string m_dateTimePosted;
  bool m_dateTimePostedSet = false;
  std::string m_dateTimeModified;
  bool m_dateTimeModifiedSet = false;
  std::string m_recordId;
  bool m_recordIdSet = false;
  bool m_privateByDefault = false;
  bool m_privateForUser = false;

  // Every field of the state, in snapshot order: one list for both ways.
  template <typename Self, typename Archive>
  static void snapshotFields(Self& self, Archive& archive);
};

}  // namespace tessolin
