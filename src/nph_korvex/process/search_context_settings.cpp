/*
 * Copies a search's switches and numbers into one settings value and points its entry list and
 * taxonomy rules at the parameters' own members, so the parameters must neither move nor die while
 * the settings are in use.
 */
#include "nph_korvex/process/search_context_settings.h"

#include "nph_korvex/params/search_neighbours.h"
#include "nph_korvex/params/search_parameters.h"

namespace korvex {

SearchContextSettings makeSearchContextSettings(const CSearchParameters& parameters, int job) {
  SearchContextSettings settings;
  if (parameters.taxonomyTree) settings.taxonomy = &parameters.taxonomyTree->handle();
  settings.taxonomyChoice = parameters.taxonomyChoice.get();
  settings.taxonomyRules = &parameters.taxonomyRules;
  if (!parameters.accessions.empty()) settings.entryList = &parameters.accessions;
  // With neither inter-links nor intra-links chosen, the search contexts see no crosslink search.
  settings.crosslinkSearch =
      parameters.crosslinkSearch && (parameters.interLink || parameters.intraLink);
  settings.decoySearch = parameters.decoySearch;
  settings.librarySearch = parameters.hasSpectralLibrary;
  settings.massType = parameters.massType;
  settings.job = job;
  // Without a nucleic-acid database the mask is 0, whatever frames were chosen.
  settings.frameMask = parameters.hasNucleicAcidDatabase != 0 ? parameters.frameMask : 0;
  settings.msmsWork = parameters.searchKind != kSearchPmf;
  settings.manualErrorTolerant = parameters.manualErrorTolerant;
  return settings;
}

}  // namespace korvex
