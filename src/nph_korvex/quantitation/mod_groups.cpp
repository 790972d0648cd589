/*
 * Turns the registered modifications of a search into mass components: a main component that
 * gathers the modifications, and one or more groups that model the labelled forms. buildGroups
 * fills the method registry, collects its entries and picks the group layout;
 * prepareMassComponents then maps the groups to the main component, and prepareForChunk derives
 * the mass bounds. Modifications given with a single query are added later through
 * addQueryModifications, one query at a time under a mutex. resetMethod has to come first, since
 * without a method nothing is built.
 */
#include "nph_korvex/quantitation/mod_groups.h"

#include <algorithm>
#include <utility>

#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/quantitation/method_groups.h"
#include "nph_korvex/quantitation/mod_entry.h"
#include "tessolin/process/kx_mutex.h"

namespace korvex {

namespace {

// A function-local static, so it exists at the first call of the setter even if that happens
// during static initialisation.
ModGroupsMethodFactory& methodFactory() {
  static ModGroupsMethodFactory factory;
  return factory;
}

// Registers one query's modifications at a time, whichever thread reads it.
tessolin::kx_mutex_handle& queryModsMutex() {
  // The language runs this initialiser once even when several threads arrive together, so they all
  // get the same mutex.
  static tessolin::kx_mutex_handle holder = [] {
    tessolin::kx_mutex_handle made = nullptr;
    tessolin::kx_createMutex(made);
    return made;
  }();
  return holder;
}

// The entries' definitions with their kind-1 bits, kind 2 left out unless
// asked for.
template <typename Entries>
void collect(const Entries& entries, ModDefinitionList& out, bool withUnmodified = false) {
  for (const auto& entry : entries) {
    if (entry == nullptr) continue;
    // Unmodified entries describe sites without a label, so they are passed on only to a caller
    // that asks for them.
    if (entry->isUnmodified() && !withUnmodified) continue;
    out.add(entry->modification(), entry->isLocalDefinition());
  }
}

// Gives an empty list when the component has no variable group, so callers can append or add the
// result without testing for it.
ModDefinitionList variableOf(const CComponent& component) {
  ModDefinitionList list;
  if (const CComponentVariableGroup* group = component.variableGroup())
    collect(group->members(), list);
  return list;
}

ModDefinitionList exclusiveOf(const CComponent& component, bool withUnmodified) {
  ModDefinitionList list;
  if (const CComponentExclusiveGroup* group = component.exclusiveGroup()) {
    collect(group->members(), list, withUnmodified);
  }
  return list;
}

// The ten integer element values of one mass type, by name.
struct Elements {
  std::int32_t h, o, n, c, oh, co, nh3, h2o;
};

}  // namespace

// Has to be called before resetMethod; without a factory that call leaves method null and
// buildGroups returns false.
void setModGroupsMethodFactory(ModGroupsMethodFactory factory) {
  methodFactory() = std::move(factory);
}

CModGroups& getModGroups(CGlobalContext* context) {
  // One object for the whole process. The context of the first call is kept, and a later one is
  // taken only while the stored context is null.
  static CModGroups groups(context);
  if (groups.context == nullptr) groups.context = context;
  return groups;
}

CModGroups::~CModGroups() { clear(); }

// The files are borrowed, not copied, and must outlive their use here. Passing null brings back
// the global file in the accessors below.
void CModGroups::setUnimodFiles(const tessolin::kx_umod_configfile* unimod,
                                const tessolin::kx_umod_configfile* unimodXL) {
  m_unimod = unimod;
  m_unimodXL = unimodXL;
}

const tessolin::kx_umod_configfile& CModGroups::unimod() const {
  return m_unimod != nullptr ? *m_unimod : *tessolin::getUnimodFile();
}

const tessolin::kx_umod_configfile& CModGroups::unimodXL() const {
  return m_unimodXL != nullptr ? *m_unimodXL : *tessolin::getUnimodFileXL();
}

void CModGroups::resetMethod(const std::vector<int>* groupIds) {
  // The old method goes before the new one is made, and the two borrowed pointers are cleared with
  // it so that neither outlasts the object it came from.
  method.reset();
  quantMethod = nullptr;
  xlMethod = nullptr;
  if (methodFactory()) method = methodFactory()(context);
  if (method != nullptr) method->loadUnimod(groupIds);
}

// Replaces all groups and the main component, so a reference to an earlier one is invalid after
// this call. The array elements are default-constructed and therefore get their context one by
// one.
void CModGroups::allocateGroups(int count) {
  groupCount = count;
  groups = std::make_unique<CMassComponent[]>(static_cast<std::size_t>(count));
  for (int g = 0; g < count; ++g) groups[static_cast<std::size_t>(g)].setContext(context);
  mainComponent = std::make_unique<CMassComponent>(context);
}

// Registers everything the search parameters name, then builds the layout and sets up each group.
// Returns false when there is no method, when the layout cannot be built or when any group fails
// its setup.
bool CModGroups::buildGroups(bool errorTolerantPass, bool crosslinkPass, LinkerMap* linkerMap,
                             const CrossLinkerSites* sites) {
  if (method == nullptr) return false;
  CSearchParameters& parameters = getSearchParameters(context);
  const bool linking = parameters.interLink || parameters.intraLink;
  // The order of these calls matters: a pair rule refuses the newcomer, so of two variable entries
  // with the same name the one registered first survives.
  method->setCrossLinkingMethod(parameters.crosslinkingMethod);
  method->addCrossLinkMods(parameters.variableMods, parameters.crosslinkSearch, linking,
                           crosslinkPass, false, linkerMap);
  method->addCrossLinkMods(parameters.crosslinkerNames, parameters.crosslinkSearch, linking,
                           crosslinkPass, true, linkerMap);
  method->addFormFixedMods(parameters.fixedMods, sites);
  method->setQuantitationMethod(parameters.quantitationMethod, parameters.icatRequested);

  // Collected after all registration is done, so refused entries are already gone. Component
  // entries are not in these lists; buildWithQuantitation fetches them itself.
  ModDefinitionList fixed;
  ModDefinitionList variable;
  collect(method->fixedEntries(), fixed);
  collect(method->variableEntries(), variable);
  xlMethod = method->crossLinkingMethod();

  const bool ok = method->isQuantitationInUse()
                      ? buildWithQuantitation(fixed, variable)
                      : buildWithoutQuantitation(errorTolerantPass, fixed, variable);
  if (!ok) return false;
  mainComponent->applyFixedMods();
  bool built = true;
  for (int g = 0; g < groupCount; ++g) {
    CMassComponent& group = groups[static_cast<std::size_t>(g)];
    group.applyFixedMods();
    // The call stands before "&& built", so every group is set up even after an earlier one has
    // failed.
    built = group.setupModifications(errorTolerantPass) && built;
  }
  return built;
}

bool CModGroups::buildWithoutQuantitation(bool errorTolerantPass, const ModDefinitionList& fixed,
                                          const ModDefinitionList& variable) {
  // One group suffices because no component asks for masses of its own; both it and the main
  // component are filled with an empty substitution list.
  allocateGroups(1);
  CMassComponent& group = groups[0];
  CMassComponent& main = *mainComponent;
  tessolin::kx_umod_configfile scratch;
  bool substituted = false;
  for (CMassComponent* component : {&group, &main}) {
    component->fillMasses(unimod(), scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    if (!component->addFixedMods(unimod(), fixed)) return false;
  }
  main.addVariableMods(unimod(), variable, true, false);
  if (!group.addVariableMods(unimod(), variable, false, false)) return false;
  // With a cross-linking method the same variable list is offered a second time, now against the
  // cross-link Unimod file and with the last argument true.
  if (xlMethod != nullptr) {
    main.addVariableMods(unimodXL(), variable, true, true);
    if (!group.addVariableMods(unimodXL(), variable, false, true)) return false;
  }
  // Either the manual setting or the pass itself brings in the error tolerant modifications, and
  // they go to the group, not to the main component.
  if (getSearchParameters(context).manualErrorTolerant || errorTolerantPass) {
    group.buildErrorTolerantMods(unimod());
  }
  return true;
}

// Chooses one of three layouts from the number of exclusive and isotopic components and the
// constrain setting. The variable list is taken by value because two of the layouts append
// component modifications to it.
bool CModGroups::buildWithQuantitation(const ModDefinitionList& fixed, ModDefinitionList variable) {
  quantMethod = method->quantitationMethod();
  quantComposition = method->getComp();
  const std::string methodName = method->getQuantitationMethodName();
  const auto& components = method->components();
  std::vector<const CComponent*> exclusive;
  std::vector<const CComponent*> isotopic;
  std::vector<const CComponent*> plain;
  for (const auto& component : components) {
    // The two sortings are independent: a component with an exclusive group is also listed as
    // plain or isotopic, depending on its isotopes.
    if (component->exclusiveGroup() != nullptr) exclusive.push_back(component.get());
    if (method->componentIsotopes(component->name()).empty()) {
      plain.push_back(component.get());
    } else {
      isotopic.push_back(component.get());
    }
  }
  const auto e = exclusive.size();
  const auto i = isotopic.size();
  const bool constrain = method->isConstrainSearch();
  hasIsotopeComponents = i > 0;

  const tessolin::kx_umod_configfile& umod = unimod();
  tessolin::kx_umod_configfile scratch;
  bool substituted = false;
  // The groups come first in every arrangement; the main component is made
  // with them and filled here.
  const auto prepareMain = [&] {
    CMassComponent& main = *mainComponent;
    main.fillMasses(umod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    return main.addFixedMods(umod, fixed) && main.addVariableMods(umod, variable, true, false);
  };
  // A component's own variable modifications: limited in the group, all in
  // the main component.
  const auto addOwn = [&](CMassComponent& group, const tessolin::kx_umod_configfile& config,
                          const ModDefinitionList& own) {
    if (!group.addVariableMods(config, own, false, false)) return false;
    return mainComponent->addVariableMods(umod, own, true, false);
  };

  // Constrained search with several labels: one group per exclusive component, so a group never
  // mixes the labels of two components. Two exclusive components out of three give two groups.
  if (e > 1 && constrain) {
    for (const auto& component : components) {
      // Modifications of components without a label must be possible in every group, so they join
      // the common list. This precedes prepareMain, which reads that list.
      if (component->exclusiveGroup() == nullptr) variable.append(variableOf(*component));
    }
    allocateGroups(static_cast<int>(e));
    // Must follow allocateGroups, which has just replaced the main component with an empty one.
    if (!prepareMain()) return false;
    for (std::size_t g = 0; g < e; ++g) {
      CMassComponent& group = groups[g];
      group.name = exclusive[g]->name();
      group.fillMasses(umod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
      // The group takes its labels as exclusive, unmodified entries included. The main component
      // takes the same labels as variable modifications and without the unmodified entries.
      if (!group.addFixedMods(umod, fixed) ||
          !group.addVariableMods(umod, variable, false, false) ||
          !addOwn(group, umod, variableOf(*exclusive[g])) ||
          !group.addExclusiveMods(umod, exclusiveOf(*exclusive[g], true)) ||
          !mainComponent->addVariableMods(umod, exclusiveOf(*exclusive[g], false), true, false)) {
        return false;
      }
    }
    return true;
  }

  // Single-group layout. After this test the case that remains is no exclusive component and at
  // least one isotopic one, so isotope groups are never combined with exclusive labels.
  if ((e == 0 && i == 0) || (e >= 1 && !constrain) || (e == 1 && constrain)) {
    // One label under a constrained search must be present throughout, so it is added as fixed. In
    // the other cases labels are variable: two exclusive components without the constraint share
    // this one group and compete there.
    const bool exclusiveFixed = e == 1 && constrain;
    allocateGroups(1);
    if (!prepareMain()) return false;
    CMassComponent& group = groups[0];
    if (!components.empty()) group.name = components.front()->name();
    group.fillMasses(umod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    if (!group.addFixedMods(umod, fixed) || !group.addVariableMods(umod, variable, false, false)) {
      return false;
    }
    for (const auto& component : components) {
      if (!addOwn(group, umod, variableOf(*component))) return false;
      const ModDefinitionList labels = exclusiveOf(*component, false);
      if (!mainComponent->addVariableMods(umod, labels, true, false)) return false;
      const bool added = exclusiveFixed ? group.addFixedMods(umod, labels)
                                        : group.addVariableMods(umod, labels, false, false);
      if (!added) return false;
    }
    return true;
  }

  // Isotope labels: group 0 for the components without isotopes, then one
  // group per labelled component with its own substituted masses.
  for (const CComponent* component : plain) variable.append(variableOf(*component));
  // Offset of the first labelled group. One plain and two isotopic components give three groups,
  // with the labelled ones at 1 and 2; without a plain component there are two, at 0 and 1.
  const std::size_t first = plain.empty() ? 0 : 1;
  allocateGroups(static_cast<int>(i + first));
  if (!prepareMain()) return false;
  if (first == 1) {
    CMassComponent& group = groups[0];
    group.name = plain.front()->name();
    group.fillMasses(umod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    if (!group.addFixedMods(umod, fixed) || !group.addVariableMods(umod, variable, true, false)) {
      return false;
    }
  }
  for (std::size_t g = 0; g < i; ++g) {
    CMassComponent& group = groups[first + g];
    group.name = isotopic[g]->name();
    // A fresh file for each component, so the substitutions of one label do not carry over into
    // the next.
    tessolin::kx_umod_configfile labelled;
    bool labelledUsed = false;
    group.fillMasses(umod, labelled, labelledUsed, methodName,
                     method->componentIsotopes(isotopic[g]->name()));
    // The substituted file is used only if fillMasses reports that it filled it. The main
    // component always takes the modifications from the unlabelled file, through addOwn.
    const tessolin::kx_umod_configfile& config = labelledUsed ? labelled : umod;
    if (!group.addFixedMods(config, fixed) ||
        !group.addVariableMods(config, variable, false, false) ||
        !addOwn(group, config, variableOf(*isotopic[g]))) {
      return false;
    }
  }
  return true;
}

// Computes the table of ion offsets for every group and for the main component, from the element
// masses each one holds. It therefore has to run after the masses are filled, and again if
// massType changes.
void CModGroups::setMassType() {
  const auto fill = [](CMassComponent& component) {
    // Any nonzero mass type selects the second column of the element table.
    const int t = component.massType != 0 ? 1 : 0;
    const auto v = [&](int e) { return component.elementMassFixed[e][t]; };
    const Elements x{v(CMassComponent::kH),   v(CMassComponent::kO),  v(CMassComponent::kN),
                     v(CMassComponent::kC),   v(CMassComponent::kOH), v(CMassComponent::kCO),
                     v(CMassComponent::kNH3), v(CMassComponent::kH2O)};
    const std::int32_t c3h5no = x.n + 5 * x.h + x.o + 3 * x.c;
    // One more carbon and two hydrogens turn C3H5NO into C4H7NO.
    const std::int32_t c4h7no = c3h5no + 2 * x.h + x.c;
    // The position of a value is its meaning to whoever reads ionOffsetMass, so entries must not
    // be reordered. Some are negative: hydrogen minus CO is about 1 - 28 = -27 in nominal masses,
    // which is why the type is signed.
    const std::int32_t offsets[CMassComponent::kIonOffsetCount] = {
        x.co,
        x.h,
        2 * x.h,
        3 * x.h,
        x.h2o,
        x.nh3,
        x.c,
        x.o,
        x.n,
        x.h - x.co,
        x.co + x.h,
        x.co + x.h2o,
        x.h - x.co - x.h2o,
        x.co + x.nh3,
        x.h - x.co - x.nh3,
        x.h - x.h2o,
        x.h - x.nh3,
        x.h + x.nh3,
        2 * x.h - x.nh3,
        3 * x.h - x.nh3,
        2 * x.h - x.h2o,
        3 * x.h - x.h2o,
        c3h5no,
        c4h7no,
        c4h7no + 2 * x.h + x.c,
        c3h5no + x.o,
        x.co + x.c + x.nh3 - 2 * x.h,
        x.h2o + 3 * x.c,
        x.o + 4 * x.h + 4 * x.c,
        x.o + 5 * x.c + 6 * x.h,
        3 * x.c + 2 * x.o + 2 * x.h,
    };
    std::copy(std::begin(offsets), std::end(offsets), component.ionOffsetMass);
  };
  for (int g = 0; g < groupCount; ++g) fill(groups[static_cast<std::size_t>(g)]);
  if (mainComponent != nullptr) fill(*mainComponent);
}

void CModGroups::prepareMassComponents(bool errorTolerantPass) {
  if (mainComponent == nullptr) return;
  CSearchParameters& parameters = getSearchParameters(context);
  // Cleared first because the loop below can only set them; otherwise a value from an earlier pass
  // would remain.
  parameters.hasPepNeutralLossMods = false;
  parameters.hasReqPepNeutralLossMods = false;
  CMassComponent& main = *mainComponent;
  // The main component is completed before any group, since the groups map their fixed
  // modifications and their sets onto it.
  main.setupModifications(errorTolerantPass);
  main.collectVariableMods();
  main.flattenSets();
  // Read after set 0 is built: the chunk's sets decide the flag.
  hasNeutralLossMasses = main.hasNeutralLossMasses;
  for (int g = 0; g < groupCount; ++g) {
    CMassComponent& group = groups[static_cast<std::size_t>(g)];
    // Starts from the main component's flag and is raised by any group that has neutral losses; no
    // group can lower it.
    if (group.hasNeutralLossMasses) hasNeutralLossMasses = true;
    group.collectVariableMods();
    group.mapFixedToMain(main);
    group.mapSetsToMain(main);
    group.flattenSets();
    if (group.hasPepNeutralLosses) parameters.hasPepNeutralLossMods = true;
    if (group.hasReqPepNeutralLosses) parameters.hasReqPepNeutralLossMods = true;
  }
}

// Recomputes the bounds of each component and then the overall residue and terminal limits across
// all their sets.
void CModGroups::prepareForChunk(bool errorTolerant) {
  if (mainComponent == nullptr) return;
  CMassComponent& main = *mainComponent;
  main.prepareChunkBounds(errorTolerant);
  if (main.setCount > 0) {
    // The limits start from a real set rather than from zero. With set minima of 57 and 71 the
    // result is 57, whereas a start at 0 would keep the minimum at 0.
    minResidueMass = main.setMinResidueMass[0];
    maxResidueMass = main.setMaxResidueMass[0];
    minTerminalMass = main.setMinTerminalMass[0];
    maxTerminalMass = main.setMaxTerminalMass[0];
  }
  const auto take = [&](const CMassComponent& component) {
    for (std::size_t s = 0; s < static_cast<std::size_t>(component.setCount); ++s) {
      minResidueMass = std::min(minResidueMass, component.setMinResidueMass[s]);
      maxResidueMass = std::max(maxResidueMass, component.setMaxResidueMass[s]);
      minTerminalMass = std::min(minTerminalMass, component.setMinTerminalMass[s]);
      maxTerminalMass = std::max(maxTerminalMass, component.setMaxTerminalMass[s]);
    }
  };
  take(main);
  for (int g = 0; g < groupCount; ++g) {
    CMassComponent& group = groups[static_cast<std::size_t>(g)];
    // The group's bounds have to be prepared before take reads them.
    group.prepareChunkBounds(errorTolerant);
    take(group);
  }
}

// Registers the modifications named by one query, hands copies of them to the components and
// returns the set indexes to use. On success names is replaced by the titles of the accepted
// definitions. An empty list returns true and leaves both index outputs untouched.
bool CModGroups::addQueryModifications(int query, std::vector<std::string>& names,
                                       int& mainSetIndex, std::vector<int>& groupSetIndexes,
                                       bool errorTolerant) {
  if (names.empty()) return true;
  if (method == nullptr || mainComponent == nullptr) return false;
  // Held to the end of the function: the refusal flag is process-wide, and the registry and the
  // components are shared by the reading threads.
  tessolin::kx_mutexLock lock(queryModsMutex());
  for (const std::string& name : names) method->addFormVariableMod(query, name);
  const std::vector<CFormVariableModification*> entries = method->queryEntries(query);
  // No entry was accepted, so there is nothing to remove from the registry either.
  if (entries.empty()) return false;
  // Copies: the registry's entries go before the components take them.
  std::vector<std::unique_ptr<tessolin::kx_modification>> owned;
  std::vector<std::string> titles;
  for (const CFormVariableModification* entry : entries) {
    if (entry->isUnmodified() || entry->modification() == nullptr) continue;
    owned.push_back(std::make_unique<tessolin::kx_modification>(*entry->modification()));
    titles.push_back(owned.back()->getTitle());
  }
  // From here on the pointers in entries must not be used; the work continues with owned and
  // titles. Removing them also keeps this query's entries from clashing with those of the next
  // query.
  method->removeQuery(query);
  if (owned.empty()) return false;

  // Keeps one list of titles over all queries, without duplicates and in the order first seen.
  for (const std::string& title : titles) {
    if (std::find(queryModTitles.begin(), queryModTitles.end(), title) == queryModTitles.end())
      queryModTitles.push_back(title);
  }
  names = titles;
  ModDefinitionList list;
  std::vector<const tessolin::kx_modification*> definitions;
  for (const auto& definition : owned) {
    list.add(definition.get(), false);
    definitions.push_back(definition.get());
  }
  // The modifications go into the main component before its index for the query is read and before
  // the groups build their sets.
  mainComponent->addQueryMods(unimod(), list);
  mainSetIndex = mainComponent->setIndexForQuery(query);
  groupSetIndexes.assign(static_cast<std::size_t>(groupCount), 0);
  bool ok = true;
  for (int g = 0; g < groupCount; ++g) {
    CMassComponent& group = groups[static_cast<std::size_t>(g)];
    // -1: a fatal message (the set's numbers) already stopped the search.
    ok = group.addQuerySet(unimod(), query, definitions, errorTolerant) >= 0 && ok;
    // Stored even when the set could not be added, so the list has one index for each group; the
    // return value tells whether all of them succeeded.
    groupSetIndexes[static_cast<std::size_t>(g)] = group.setIndexForQuery(query);
  }
  return ok;
}

// Returns to the state before a build. The context and the Unimod files are kept, so the object
// can be used again after resetMethod. The borrowed method pointers are cleared along with their
// owner.
void CModGroups::clear() {
  groupCount = 0;
  groups.reset();
  mainComponent.reset();
  method.reset();
  quantMethod = nullptr;
  xlMethod = nullptr;
  hasNeutralLossMasses = false;
  hasIsotopeComponents = false;
  quantComposition.clear();
  queryModTitles.clear();
  minResidueMass = maxResidueMass = minTerminalMass = maxTerminalMass = 0;
}

}  // namespace korvex
