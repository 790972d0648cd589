/*
 * Backs two groups of the search's hooks: instrument records that keep just a title and rule
 * flags, and taxonomy hooks that read this installation's files. A record has to be filled from an
 * instrument before its series are counted; ordering it is merely noted, as it holds no series
 * table. The taxonomy hooks are closures installed together, and a tree that fails to load becomes
 * a null pointer.
 */
#include "nph_korvex/params/search_neighbours.h"

#include <filesystem>
#include <system_error>

#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"
#include "tessolin/seqdb/taxonomy_rules.h"

namespace korvex {

namespace {
// The main series a, b, c, x, y, z, z+1, z+2.
constexpr int kMainSeriesRules[] = {5, 8, 11, 12, 13, 16, 21, 25};
}  // namespace

void RuleFlagInstrumentTables::fill(const tessolin::kx_fragmentationrules& instrument) {
  m_title = instrument.getTitle();
  m_ruleFlags.fill(0);
  for (int rule = 1; rule <= tessolin::kx_fragmentationrules::kNumberOfRules; ++rule) {
    m_ruleFlags[static_cast<std::size_t>(rule)] = instrument.isSeriesUsed(rule) ? 1 : 0;
  }
}

int RuleFlagInstrumentTables::countIonSeries() const {
  int count = 0;
  for (int rule : kMainSeriesRules) count += m_ruleFlags[static_cast<std::size_t>(rule)];
  // Rule 2 or 3 doubles the count once, even if both are set: rules 2, 3, 8 and 13 give 2 * 2 = 4.
  return (m_ruleFlags[2] != 0 || m_ruleFlags[3] != 0) ? 2 * count : count;
}

void RuleFlagInstrumentTables::order(bool modAlternatives) {
  ++m_timesOrdered;
  m_lastModAlternatives = modAlternatives;
}

void useTaxonomyFiles(SearchNeighbours& neighbours, int job, const std::string& choicesPath,
                      const std::string& taxonomyDirectory) {
  // The closures hold copies of the paths and the job, because they can run after this call's
  // arguments are gone.
  neighbours.readTaxonomyChoices = [choicesPath](std::vector<TaxonomyChoice>& choices) {
    tessolin::TaxonomyChoiceList list;
    std::string refusal = tessolin::readTaxonomyConfigFile(list, true, choicesPath);
    choices = std::move(list.choices);
    return refusal;
  };
  neighbours.unreadableTaxonomyNodeFile =
      [taxonomyDirectory](const tessolin::kx_taxonomyrules* rules) {
        return tessolin::unreadableTaxonomyNodeFile(rules, taxonomyDirectory);
      };
  neighbours.openTaxonomyTree = [job, taxonomyDirectory](const tessolin::TAXONOMY_RULES& rules,
                                                         const std::string&) {
    std::string errorText;
    tessolin::TaxonomyTreeHandle handle =
        tessolin::openTaxonomyTree(job, &rules.section, errorText, true, taxonomyDirectory);
    return handle.loaded ? std::make_unique<TaxonomyTree>(std::move(handle)) : nullptr;
  };
}

}  // namespace korvex
