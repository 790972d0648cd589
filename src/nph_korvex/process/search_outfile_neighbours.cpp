/*
 * Collects what the results writer needs from the search parameters, the modification groups and
 * the process-wide configuration files. Its three functions do not call each other; each reads its
 * sources and returns a fresh value, leaving defaults or an empty optional where a source is
 * absent.
 */
#include "nph_korvex/process/search_outfile_neighbours.h"

#include "kxparser/configfiles/chemistry/kx_umod_composition.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "nph_korvex/input/ion_series_table.h"
#include "nph_korvex/params/engine_accessors.h"
#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "tessolin/config/mod_aliases.h"
#include "tessolin/seqdb/taxonomy_choices.h"

namespace korvex {

OutfileInstrument outfileInstrumentOf(const CSearchParameters& parameters) {
  OutfileInstrument instrument;
  if (parameters.instrumentTables.empty() || !parameters.instrumentTables.front()) {
    return instrument;
  }
  const InstrumentTables& tables = *parameters.instrumentTables.front();
  const std::uint8_t* flags = tables.ruleFlags();
  // Rules keep their own numbers as indexes: 1 to 25 are copied, and element 0 is left at its
  // default.
  for (int rule = 1; rule < 26; ++rule) instrument.rules[rule] = flags[rule] != 0;
  // Only this kind of table carries internal mass limits; for another kind the cast gives null and
  // both limits keep their defaults.
  if (const auto* full = dynamic_cast<const IonSeriesInstrumentTables*>(&tables)) {
    instrument.minInternalMass = full->rules.minInternalMass;
    instrument.maxInternalMass = full->rules.maxInternalMass;
  }
  return instrument;
}

std::optional<std::array<double, 2>> unimodDeltaOf(const std::string& title) {
  const tessolin::kx_umod_configfile* unimod = tessolin::getUnimodFile();
  // A null result is passed down the chain, so a missing file, an unknown title and a modification
  // without a delta all meet the single test below.
  const tessolin::kx_umod_modification* modification =
      unimod != nullptr ? unimod->getModificationByName(title.c_str()) : nullptr;
  const tessolin::kx_umod_composition* delta =
      modification != nullptr ? modification->getDelta() : nullptr;
  if (delta == nullptr) return std::nullopt;
  return std::array<double, 2>{delta->getMonoMass(), delta->getAvgeMass()};
}

ConfigurationSources configurationSourcesOf(const CSearchParameters& parameters,
                                            const CModGroups& groups) {
  ConfigurationSources sources;
  sources.quantitationMethod = groups.quantMethod;
  sources.crosslinkingMethod = groups.xlMethod;
  sources.unimod = tessolin::getUnimodFile();
  sources.unimodXl = tessolin::getUnimodFileXL();
  // Falls back to the first group when no main component was made. With no groups either, main is
  // null and the only component names come from groups.queryModTitles.
  const CMassComponent* main = groups.mainComponent != nullptr ? groups.mainComponent.get()
                               : groups.groupCount > 0         ? &groups.groups[0]
                                                               : nullptr;
  if (main != nullptr) {
    // The second bound keeps a count above the array's capacity from reading past its end; empty
    // slots are skipped.
    for (int i = 0; i < main->fixedCount && i < CMassComponent::kMaxFixedMods; ++i) {
      if (const CModification* fixed = main->fixedModifications[static_cast<std::size_t>(i)]) {
        sources.componentModNames.push_back(fixed->title);
      }
    }
    sources.variableMods.assign(main->variableModifications.begin(),
                                main->variableModifications.end());

    // The queries' own variable modifications (their IT_MODS lists), which
    // the main component's sets take in and the next set 0 waits for, so
    // that a reader resolves a query's own names from the file.
    for (const std::vector<CModification*>& set : main->setModifications) {
      for (const CModification* m : set) {
        // Linkers are left out here because their names travel separately, in crosslinkModNames.
        // Names are not checked for repeats, so a title found in two sets is added twice.
        if (m != nullptr && !m->isCrosslinker) sources.componentModNames.push_back(m->title);
      }
    }
    for (const CModification* own : main->queryModifications) {
      if (own != nullptr) sources.componentModNames.push_back(own->title);
    }
  }
  // Those of the queries of earlier chunks, whose sets are gone.
  sources.componentModNames.insert(sources.componentModNames.end(), groups.queryModTitles.begin(),
                                   groups.queryModTitles.end());
  // The crosslinking method's linkers: the crosslinking Unimod copy
  // defines them with their linker forms.
  sources.crosslinkModNames = parameters.crosslinkers;
  sources.massType = parameters.massType;
  // The lookup rewrites its argument in place, so it works on a copy. The lambda captures nothing
  // and can therefore be called after this function has returned.
  sources.oldName = [](const std::string& name) {
    std::string old = name;
    tessolin::getModAliases().getOldName(old);
    return old;
  };
  sources.enzymes = getEnzymeFile();
  sources.enzymeName = parameters.enzymeName;
  sources.enzymeNone = parameters.enzymeKind == kEnzymeNone;
  // Without a choice the title keeps its default.
  if (parameters.taxonomyChoice != nullptr)
    sources.taxonomyChoice = parameters.taxonomyChoice->title;
  return sources;
}

}  // namespace korvex
