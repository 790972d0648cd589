/*
 * Keeps one set of entry numbers per database inside the search parameters. Adding and asking both
 * check the database index against the number of sets, so while no sets exist an addition is
 * dropped and a question answers false.
 */
#include "nph_korvex/process/error_tolerant_entries.h"

#include "nph_korvex/params/search_parameters.h"

namespace korvex {

void prepareErrorTolerantEntries(CSearchParameters& parameters) {
  parameters.initPerDatabaseSets(static_cast<int>(parameters.databaseNames.size()));
}

void addErrorTolerantEntry(CSearchParameters& parameters, int database, int entry) {
  if (database >= 0 && database < static_cast<int>(parameters.perDatabaseSets.size())) {
    parameters.getDatabaseSet(database).insert(entry);
  }
}

bool isErrorTolerantEntry(const CSearchParameters& parameters, int database, int entry) {
  if (database < 0 || database >= static_cast<int>(parameters.perDatabaseSets.size())) {
    return false;
  }
  return parameters.perDatabaseSets[static_cast<std::size_t>(database)].contains(entry);
}

}  // namespace korvex
