// What the search parameters need of neighbouring subsystems that live
// elsewhere: the taxonomy choices file and taxonomy trees (sequence
// databases), the per-instrument ion-series records (query preparation),
// the modification groups (modifications) and the query holder's counts
// (queries). Each is reached through one hook of SearchNeighbours, which the
// process fills while it configures itself and a test fills with doubles.
// An unset hook behaves as "nothing there": no taxonomy choices, no tree, no
// modification facts, no queries, and instrument records that know only
// their rule flags (RuleFlagInstrumentTables).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tessolin/seqdb/taxonomy_choices.h"
#include "tessolin/seqdb/taxonomy_tree.h"

namespace tessolin {
class kx_fragmentationrules;
class TAXONOMY_RULES;
}  // namespace tessolin

namespace korvex {

// One entry of the taxonomy choices file.
using TaxonomyChoice = tessolin::TaxonomyChoice;

// An open taxonomy tree of a nucleic-acid database.
class TaxonomyTree {
 public:
  TaxonomyTree() = default;
  explicit TaxonomyTree(tessolin::TaxonomyTreeHandle handle) : m_handle(std::move(handle)) {}
  virtual ~TaxonomyTree() = default;
  // What the translation of the database's entries asks for genetic codes.
  const tessolin::TaxonomyTreeHandle& handle() const { return m_handle; }

 private:
  tessolin::TaxonomyTreeHandle m_handle;
};

// The ion-series records of one instrument of the search: its rule record
// and its ion-series table.
class InstrumentTables {
 public:
  virtual ~InstrumentTables() = default;
  // Fills the rule record from the instrument.
  virtual void fill(const tessolin::kx_fragmentationrules& instrument) = 0;
  // The number of main series switched on, doubled when doubly charged
  // fragments count (countIonSeries).
  virtual int countIonSeries() const = 0;
  // Orders the ion-series table anew for a pass.
  virtual void order(bool modAlternatives) = 0;
  virtual const std::string& title() const = 0;
  // The 26 rule flags by rule number (index 0 unused).
  virtual const std::uint8_t* ruleFlags() const = 0;
};

// Instrument records that hold the title and the 26 rule flags only; used
// until the full ion-series tables are plugged in through the hook.
class RuleFlagInstrumentTables : public InstrumentTables {
 public:
  void fill(const tessolin::kx_fragmentationrules& instrument) override;
  int countIonSeries() const override;
  void order(bool modAlternatives) override;
  const std::string& title() const override { return m_title; }
  const std::uint8_t* ruleFlags() const override { return m_ruleFlags.data(); }
  int timesOrdered() const { return m_timesOrdered; }
  bool lastModAlternatives() const { return m_lastModAlternatives; }

 private:
  std::string m_title;
  std::array<unsigned char, 26> m_ruleFlags{};
  int m_timesOrdered = 0;
  bool m_lastModAlternatives = false;
};

// What the modification groups of a pass contain.
struct ModificationFacts {
  bool anyMassAlternatives = false;  // a modification set with two or more alternatives
  bool anyLinkedDefinition = false;  // a modification with its linked definition set
  bool anyQuerySpecific = false;     // a query's own modification
};

// What the query holder knows about the search's queries.
struct QueryHolderFacts {
  bool precursorIntensitiesSeen = false;
  bool precursorIntensitiesDiffer = false;
  long long queryCount = 0;
  int chunkCount = 0;
};

struct SearchNeighbours {
  // Reads the taxonomy choices file into the list; "" when it was read,
  // else why it cannot be ("cannot read PATH: it is a FIFO").
  std::function<std::string(std::vector<TaxonomyChoice>&)> readTaxonomyChoices;
  // Why the node files of a database's taxonomy rules cannot make its tree
  // ("" when they can, or when nothing checks them).
  std::function<std::string(const tessolin::kx_taxonomyrules*)> unreadableTaxonomyNodeFile;
  // Opens the taxonomy tree of a nucleic-acid database for its rules.
  std::function<std::unique_ptr<TaxonomyTree>(const tessolin::TAXONOMY_RULES&,
                                              const std::string& databaseName)>
      openTaxonomyTree;
  std::function<std::unique_ptr<InstrumentTables>()> makeInstrumentTables;
  std::function<ModificationFacts()> modificationFacts;
  std::function<QueryHolderFacts()> queryHolderFacts;
};

// Fills the taxonomy hooks with the files of this installation: the
// choices file at choicesPath (titles without their leading separators,
// as the form's taxonomy name is compared) and the trees under
// taxonomyDirectory, whose errors are reported for job. A tree that cannot
// be loaded is no tree: the entries are then translated with code 1.
void useTaxonomyFiles(SearchNeighbours& neighbours, int job,
                      const std::string& choicesPath = tessolin::kTaxonomyChoiceFile,
                      const std::string& taxonomyDirectory = "../taxonomy");

}  // namespace korvex
