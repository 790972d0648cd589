// The masses of a component and how modifications are added to it. The
// modification sets, their bounds and numbering are in mod_set.cpp.
#include "nph_korvex/params/mass_component.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "kxparser/configfiles/chemistry/kx_modfile.h"
#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_element.h"
#include "kxparser/configfiles/quantitation/kx_quant_component.h"
#include "kxparser/configfiles/quantitation/kx_quant_isotope.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "tessolin/cluster/cluster_config.h"

namespace korvex {

namespace {

// The template arguments fix what each message is given: 136 the limit, 138 the kind of search and
// the limit, 498 the element and the method.
constexpr tessolin::EngineMessageNumber<int> kTooManyModsInSearch{136};
constexpr tessolin::EngineMessageNumber<const char*, int> kTooManyVariableMods{138};
constexpr tessolin::EngineMessageNumber<const char*, const char*> kIsotopeElementMissing{498};

// The element pairs before any Unimod file is read.
constexpr double kDefaultElements[4][2] = {
    {1.007825035, 1.00794}, {15.99491, 15.9994}, {14.00307, 14.0067}, {12.0, 12.011}};
constexpr double kDefaultElectron = 0.000549;

// The public Unimod file titles its carbon-13 element "13C"; ours "C13".
const tessolin::kx_umod_element* carbon13(const tessolin::kx_umod_configfile& unimod) {
  // Tries our title first and returns null when the file has neither.
  const tessolin::kx_umod_element* element = unimod.getElementByName("C13");
  return element != nullptr ? element : unimod.getElementByName("13C");
}

// Being enabled is not enough: a role of -1 does not count as a node. Nodes are exempt from the
// variable modification limit in addVariableMods.
bool isClusterNode() {
  const tessolin::CLUSTER_CONFIG& cluster = tessolin::clusterConfig();
  return cluster.enabled != 0 && cluster.role != -1;
}

// A fresh definition of the given title from unimod (empty when unimod lacks
// it).
std::unique_ptr<tessolin::kx_modification> lookUp(const tessolin::kx_umod_configfile& unimod,
                                                  const std::string& title, bool* found = nullptr) {
  // The caller gets an object even when the title is unknown, so it must ask for found if the
  // difference matters.
  auto definition = std::make_unique<tessolin::kx_modification>();
  const bool ok = definition->setFromUnimod(title, unimod);
  if (found != nullptr) *found = ok;
  return definition;
}

// The automatic error tolerant search is tested first, so it names the search even when
// crosslinking is on too.
const char* searchKindText() {
  const CSearchParameters& parameters = getSearchParameters();
  if (parameters.automaticErrorTolerant) return "an error tolerant search";
  if (parameters.crosslinkSearch) return "a crosslink search";
  return "a standard search";
}

}  // namespace

// Returns false in every case, so that a caller can report and fail in one statement.
bool CMassComponent::reportTooManyVariableMods(int limit) {
  reportSearchMessage(kTooManyVariableMods, __LINE__, __FILE__, searchKindText(), limit);
  return false;
}

// Builds a usable set of masses before any Unimod file is read. The tables of doubles are indexed
// 0 to 25, the integer ones by character code, so 'C' is entry 2 in the first and 67 in the
// second. An entry of -1 in residueFixed means no exclusive modification on that residue.
CMassComponent::CMassComponent(CGlobalContext* ownerContext) : context(ownerContext) {
  residueFixed.fill(-1);
  residueFixedOwn.fill(-1);
  combinedFixed = new CModification(&masses);
  massType = getSearchParameters(context).massType;
  resetElementMasses();
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < 26; ++i) {
      residueMass[t][i] = masses.getResidueMass(t, static_cast<char>('A' + i));
      unmodifiedResidueMass[t][i] = residueMass[t][i];
      residueMassFixed[t]['A' + i] = integerMass(residueMass[t][i]);
    }
  }
  for (int i = 0; i < 26; ++i) {
    // This table has a single column, that of the chosen mass type, so massType has to be set
    // before this loop.
    unmodifiedResidueMassFixed['A' + i] = integerMass(unmodifiedResidueMass[massType != 0][i]);
  }
}

// The component owns its modifications. The monolinks list is not deleted here because its
// pointers are also in variableModifications, and deleting both would free them twice.
CMassComponent::~CMassComponent() {
  freeSets();
  for (CModification*& m : fixedModifications) {
    delete m;
    m = nullptr;
  }
  for (CModification* m : variableModifications) delete m;
  for (CModification* m : queryModifications) delete m;
  for (CModification* m : errorTolerantModifications) delete m;
  delete combinedFixed;
}

void CMassComponent::resetElementMasses() {
  for (int e = 0; e < 4; ++e) {
    // The row number is used as the element index, so the default rows must stay in the order of
    // the element constants.
    elementMass[e][0] = kDefaultElements[e][0];
    elementMass[e][1] = kDefaultElements[e][1];
  }
  elementMass[kElectron][0] = elementMass[kElectron][1] = kDefaultElectron;
  elementMass[kC13Spacing][0] = kC13SpacingMono;
  elementMass[kC13Spacing][1] = kC13SpacingAvg;
  deriveElementMasses();
}

// Builds the groups from the single elements, then the integer copy of every row. With the default
// masses, water is 2 * 1.007825035 + 15.99491 = 18.01056007. The electron and carbon-13 spacing
// rows must be set before the call, or their integer copies would be stale.
void CMassComponent::deriveElementMasses() {
  for (int t = 0; t < 2; ++t) {
    const double h = elementMass[kH][t];
    const double o = elementMass[kO][t];
    elementMass[kOH][t] = h + o;
    elementMass[kCO][t] = elementMass[kC][t] + o;
    elementMass[kNH3][t] = 3 * h + elementMass[kN][t];
    elementMass[kH2O][t] = 2 * h + o;
    for (int e = 0; e < kElements; ++e) elementMassFixed[e][t] = integerMass(elementMass[e][t]);
  }
}

// Collects the component's isotopes as pairs of old and new element names. A null component gives
// an empty list and so the plain masses of the file.
void CMassComponent::fillMasses(const tessolin::kx_umod_configfile& unimod,
                                tessolin::kx_umod_configfile& scratch, bool& substituted,
                                const std::string& methodName,
                                const tessolin::kx_quant_component* component) {
  std::vector<IsotopeSubstitution> isotopes;
  for (int i = 0; component != nullptr && i < component->getNumberOfIsotopes(); ++i) {
    const tessolin::kx_quant_isotope* isotope = component->getIsotopeByNumber(i);
    if (isotope != nullptr) isotopes.emplace_back(isotope->getOld(), isotope->getNew());
  }
  fillMasses(unimod, scratch, substituted, methodName, isotopes);
}

// Loads all mass tables from unimod, or from a changed copy in scratch when isotopes are replaced;
// substituted tells the caller which of the two was used. A missing element is reported and ends
// the call before any of this component's tables change.
void CMassComponent::fillMasses(const tessolin::kx_umod_configfile& unimod,
                                tessolin::kx_umod_configfile& scratch, bool& substituted,
                                const std::string& methodName,
                                const std::vector<IsotopeSubstitution>& isotopes) {
  substituted = false;
  if (!isotopes.empty()) {
    scratch = unimod;
    for (const auto& [replaced, replacing] : isotopes) {
      // A pair with an empty old name changes nothing. If all pairs are like that, substituted
      // stays false and the masses come from unimod itself.
      if (replaced.empty()) continue;
      substituted = true;
      // Both elements are looked up in the untouched file, so replacements do not chain: with A to
      // B and B to C, A gets the original mass of B.
      const tessolin::kx_umod_element* oldElement = unimod.getElementByName(replaced.c_str());
      const tessolin::kx_umod_element* newElement = unimod.getElementByName(replacing.c_str());
      if (oldElement == nullptr || newElement == nullptr) {
        const std::string& missing = oldElement == nullptr ? replaced : replacing;
        reportSearchMessage(kIsotopeElementMissing, __LINE__, __FILE__, missing.c_str(),
                            methodName.c_str());
        substituted = false;
        return;
      }
      // The copy keeps the old element's title and takes the new one's masses, so whatever refers
      // to the old title picks up the new masses.
      tessolin::kx_umod_element copy(*oldElement);
      copy.setMonoMass(newElement->getMonoMassText(), nullptr);
      copy.setAvgeMass(newElement->getAvgeMassText(), nullptr);
      scratch.updateElementByName(oldElement->getTitle().c_str(), &copy);
    }
    // Done once, after the last replacement, so that masses derived from elements see all of them.
    if (substituted) scratch.recalculateMasses();
  }
  masses.setFromUnimod(substituted ? scratch : unimod, true);
  for (int t = 0; t < 2; ++t) {
    // Clears the entries of characters other than letters too; the letters are filled in right
    // after.
    for (int c = 0; c < 256; ++c) residueMassFixed[t][c] = 0;
    for (int i = 0; i < 26; ++i) {
      residueMass[t][i] = masses.getResidueMass(t, static_cast<char>('A' + i));
      unmodifiedResidueMass[t][i] = residueMass[t][i];
      residueMassFixed[t]['A' + i] = integerMass(residueMass[t][i]);
    }
    elementMass[kH][t] = masses.getHydrogenMass(t);
    elementMass[kO][t] = masses.getOxygenMass(t);
    elementMass[kN][t] = masses.getNitrogenMass(t);
    elementMass[kC][t] = masses.getCarbonMass(t);
    // There is one electron mass, stored in both columns.
    elementMass[kElectron][t] = masses.getElectronMass();
  }
  for (int c = 0; c < 256; ++c) unmodifiedResidueMassFixed[c] = 0;
  for (int i = 0; i < 26; ++i) {
    unmodifiedResidueMassFixed['A' + i] = integerMass(unmodifiedResidueMass[massType != 0][i]);
  }
  // The carbon-13 element of the file itself, never of the substituted copy.
  if (const tessolin::kx_umod_element* c13 = carbon13(unimod)) {
    // Needs the carbon row filled above. With carbon at 12 and carbon-13 at 13.00335, the spacing
    // is 1.00335.
    elementMass[kC13Spacing][0] =
        std::strtod(c13->getMonoMassText().c_str(), nullptr) - elementMass[kC][0];
    elementMass[kC13Spacing][1] =
        std::strtod(c13->getAvgeMassText().c_str(), nullptr) - elementMass[kC][1];
  } else {
    elementMass[kC13Spacing][0] = kC13SpacingMono;
    elementMass[kC13Spacing][1] = kC13SpacingAvg;
  }
  // Comes last because it also makes the integer copies of the elements and of the spacing just
  // set.
  deriveElementMasses();
}

// Plain and exclusive modifications share the same slots, so a title found here may be of either
// sort.
bool CMassComponent::hasFixedTitle(const std::string& title) const {
  for (int i = 0; i < fixedCount; ++i) {
    const CModification* m = fixedModifications[static_cast<std::size_t>(i)];
    if (m != nullptr && m->title == title) return true;
  }
  return false;
}

// The flags are only raised here, so one modification with losses is enough for the whole
// component. A required loss raises both flags.
void CMassComponent::notePeptideLosses(const CModification& m) {
  if (!m.pepLossMono.empty() || !m.reqPepLossMono.empty()) hasPepNeutralLosses = true;
  if (!m.reqPepLossMono.empty()) hasReqPepNeutralLosses = true;
}

// The slot takes ownership, and the destructor frees it. The caller has already checked the limit
// and that the slot is new.
void CMassComponent::addFixedSlot(int slot, const tessolin::kx_modification& definition, int use) {
  auto* m = new CModification(&masses);
  buildModificationTables(*m, definition, use);
  fixedModifications[static_cast<std::size_t>(slot)] = m;
  notePeptideLosses(*m);
}

bool CMassComponent::addFixedMods(const tessolin::kx_umod_configfile& unimod,
                                  const ModDefinitionList& list) {
  return addToFixedSlots(unimod, list, CModification::kFixed);
}

bool CMassComponent::addExclusiveMods(const tessolin::kx_umod_configfile& unimod,
                                      const ModDefinitionList& list) {
  return addToFixedSlots(unimod, list, CModification::kGroupFixed);
}

// Shared by both sorts of fixed modification. On false, the modifications placed before the limit
// was reached stay in their slots.
bool CMassComponent::addToFixedSlots(const tessolin::kx_umod_configfile& unimod,
                                     const ModDefinitionList& list, int use) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const tessolin::kx_modification* given = list.definitions[i];
    // Repeated titles are skipped before the limit is tested, so they do not use up a slot.
    if (given == nullptr || hasFixedTitle(given->getTitle())) continue;
    if (fixedCount + 1 > kMaxFixedMods) {
      reportSearchMessage(kTooManyModsInSearch, __LINE__, __FILE__, kMaxFixedMods);
      return false;
    }
    const int slot = fixedCount++;
    // A local definition is used as it came with the list. Any other is looked up again by title,
    // so its data come from the file passed in.
    if (list.local[i]) {
      addFixedSlot(slot, *given, use);
    } else {
      bool found = false;
      const auto definition = lookUp(unimod, given->getTitle(), &found);
      // An exclusive group's placeholder of an unmodified site: kept as
      // given, never coded.
      if (use == CModification::kGroupFixed && !found &&
          given->getTitle().starts_with("unmodified")) {
        addFixedSlot(slot, *given, use);
        // Skips the indexing below, so the residues of the placeholder do not point to this slot.
        continue;
      }
      addFixedSlot(slot, *definition, use);
    }
    if (use == CModification::kGroupFixed) indexExclusive(*given, slot);
  }
  return true;
}

// Records which slot holds the exclusive modification of each residue or terminus. A later one for
// the same site replaces the earlier entry; other types of modification are not indexed.
void CMassComponent::indexExclusive(const tessolin::kx_modification& given, int slot) {
  switch (given.getModificationType()) {
    case tessolin::kx_modification::kResidues:
      for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!given.isResidueModified(letter)) continue;
        residueFixed[static_cast<unsigned char>(letter)] = slot;
        residueFixedOwn[static_cast<unsigned char>(letter)] = slot;
        hasResidueFixed = true;
      }
      break;
    case tessolin::kx_modification::kNterm:
      ntermFixed = ntermFixedOwn = slot;
      break;
    case tessolin::kx_modification::kCterm:
      ctermFixed = ctermFixedOwn = slot;
      break;
    default:
      break;
  }
}

// Reads the limit from the process's own parameters and options, not from this component's
// context.
int CMassComponent::variableModLimit() {
  return getSearchParameters().automaticErrorTolerant ? getOptions().maxEtVarMods
                                                      : getOptions().maxVarMods;
}

// Adds the list to the variable modifications, skipping nulls and repeated titles. On false, those
// added before the limit stay, and the monolinks list is not rebuilt.
bool CMassComponent::addVariableMods(const tessolin::kx_umod_configfile& unimod,
                                     const ModDefinitionList& list, bool unlimited,
                                     bool allowLinkers) {
  const int limit = variableModLimit();
  const bool clusterNode = isClusterNode();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const tessolin::kx_modification* given = list.definitions[i];
    if (given == nullptr) continue;
    if (!allowLinkers && (given->isMonolink() || given->isCrosslinker())) continue;
    bool present = false;
    for (const CModification* v : variableModifications)
      present = present || v->title == given->getTitle();
    // Monolinks are exempt from the duplicate test, so several may carry the same title.
    if (present && !given->isMonolink()) continue;
    const int count = static_cast<int>(variableModifications.size());
    // Tested before the allocation, so nothing has to be freed on return. With a limit of 9, the
    // ninth is still added and the tenth is reported.
    if (!unlimited && !clusterNode && count + 1 > limit) return reportTooManyVariableMods(limit);
    auto* m = new CModification(&masses);
    // A crosslinker is used as given even when it is not local.
    if (list.local[i] || given->isCrosslinker()) {
      buildModificationTables(*m, *given, CModification::kVariable);
    } else {
      auto definition = lookUp(unimod, given->getTitle());
      // The link settings are those of the entry in the list, so they are carried over to the
      // fresh definition before the tables are built from it.
      definition->setMonolink(given->isMonolink());
      definition->setCrosslinker(given->isCrosslinker());
      definition->setLooplinkAllowed(given->isLooplinkAllowed());
      definition->setLinkerIndex(given->getLinkerIndex());
      buildModificationTables(*m, *definition, CModification::kVariable);
    }
    variableModifications.push_back(m);
  }
  if (allowLinkers) {
    // Rebuilt from the whole list and not just from what this call added, so repeated calls
    // neither lose nor double an entry.
    monolinks.clear();
    for (CModification* v : variableModifications) {
      if (v->isMonolink) monolinks.push_back(v);
    }
  }
  return true;
}

// Uses each definition as given and applies no limit. A title already present as a search-wide or
// query modification is not added again.
void CMassComponent::addQueryMods(const tessolin::kx_umod_configfile& /*unimod*/,
                                  const ModDefinitionList& list) {
  for (const tessolin::kx_modification* given : list.definitions) {
    if (given == nullptr) continue;
    bool present = false;
    for (const CModification* v : variableModifications)
      present = present || v->title == given->getTitle();
    for (const CModification* q : queryModifications)
      present = present || q->title == given->getTitle();
    if (present) continue;
    auto* m = new CModification(&masses);
    buildModificationTables(*m, *given, CModification::kVariable);
    // A query's own modification, not a search-wide one.
    m->groupNumber = 1;
    queryModifications.push_back(m);
  }
}

// Appends the entries marked for error tolerant use to the component's list. A negative database
// type, meaning none is set, is treated as an amino acid database.
void CMassComponent::buildErrorTolerantMods(const tessolin::kx_umod_configfile& unimod) {
  const CSearchParameters& parameters = getSearchParameters(context);
  const int databaseType =
      parameters.currentDatabaseType >= 0 ? parameters.currentDatabaseType : kAminoAcidDatabase;
  tessolin::kx_modfile file;
  const auto appendFrom = [&](int kinds, bool substitution) {
    file.setFromUnimod(unimod, kinds);
    for (int i = 0; i < file.getNumberOfModifications(); ++i) {
      const tessolin::kx_modification* definition = file.getModificationByNumber(i);
      if (definition == nullptr || !definition->getUseInErrorTolerant()) continue;
      auto* m = new CModification(&masses);
      buildModificationTables(*m, *definition, CModification::kErrorTolerant);
      m->isSubstitution = substitution;
      errorTolerantModifications.push_back(m);
    }
  };
  // Residue substitutions are added for amino acid databases alone, and ahead of the ordinary and
  // hidden entries.
  if (databaseType == kAminoAcidDatabase) {
    appendFrom(tessolin::kx_modfile::kSubstitutionEntries, true);
  }
  appendFrom(tessolin::kx_modfile::kOrdinaryEntries | tessolin::kx_modfile::kHiddenEntries, false);
}

// Merges the fixed modifications into one and writes the result into the residue tables. If
// cysteine weighs 103.00919 and carries 57.02146, its residue mass becomes 160.03065, and taking
// the delta off again gives 103.00919 as its unmodified mass.
void CMassComponent::applyFixedMods() {
  combinedFixed->clear();
  for (int i = 0; i < fixedCount; ++i) {
    CModification* f = fixedModifications[static_cast<std::size_t>(i)];
    if (f == nullptr) continue;
    f->setMassType(massType);
    combinedFixed->combineWith(*f, true);
  }
  combinedFixed->setMassType(massType);
  const int t = massType != 0 ? 1 : 0;
  for (int i = 0; i < 26; ++i) {
    const auto letter = static_cast<std::size_t>(i);
    // A combined mass of zero leaves the residue at the value it already has.
    if (combinedFixed->residueMassMono[letter] != 0.0) {
      residueMass[0][i] = combinedFixed->residueMassMono[letter];
      residueMass[1][i] = combinedFixed->residueMassAvg[letter];
      residueMassFixed[0]['A' + i] = integerMass(residueMass[0][i]);
      residueMassFixed[1]['A' + i] = integerMass(residueMass[1][i]);
    }
    unmodifiedResidueMass[0][i] = residueMass[0][i] - combinedFixed->residueDeltaMono[letter];
    unmodifiedResidueMass[1][i] = residueMass[1][i] - combinedFixed->residueDeltaAvg[letter];
    unmodifiedResidueMassFixed['A' + i] = integerMass(unmodifiedResidueMass[t][i]);
  }
}

// Finds the smallest number given to a crosslinker or monolink; codes 5, 3 and 7 give 3. Negative
// codes are passed over as not numbered. With none found the result is 0, so 0 alone does not show
// that a linker exists.
int CMassComponent::lowestLinkModNumber() const {
  int lowest = -1;
  const auto note = [&lowest](const CModification* m) {
    if (m == nullptr || !(m->isCrosslinker || m->isMonolink) || m->code < 0) return;
    if (lowest < 0 || m->code < lowest) lowest = m->code;
  };
  // Set 0's terminal combinations and residue modifications carry the
  // main numbering.
  if (!terminalCombinations.empty()) {
    for (const CModification* m : terminalCombinations[0]) note(m);
  }
  if (!residueModifications.empty()) {
    for (const CModification* m : residueModifications[0]) note(m);
  }
  return std::max(lowest, 0);
}

CModification* CMassComponent::getFirstMonolink() const {
  return monolinks.empty() ? nullptr : monolinks.front();
}

// The mass the first monolink adds, in integer mass units, or 0 without one. For a terminal
// modification the stored mass includes the terminal group, so hydrogen or OH is taken off: an
// N-terminal mass of 101.0078 leaves 100 once hydrogen's 1.0078 is removed. The N-terminus is
// tested first.
std::int32_t CMassComponent::getMonolinkDelta() const {
  const CModification* m = getFirstMonolink();
  if (m == nullptr) return 0;
  const int t = massType != 0 ? 1 : 0;
  const auto i = static_cast<std::size_t>(t);
  if (m->changesNTerm) return integerMass(m->nTermMasses[i]) - elementMassFixed[kH][t];
  if (m->changesCTerm) return integerMass(m->cTermMasses[i]) - elementMassFixed[kOH][t];
  return integerMass(m->deltaMasses[i]);
}

}  // namespace korvex
