// The peptide matcher's services as the chunk's group inputs give them: a
// real modification group, a chunk of queries made from the ions of a
// planted peptide in some modification state, and one protein searched
// through an owner-less search context. What a match keeps of its
// modifications, the terminal combinations after the first, and the
// tolerance the matcher compares unsuspected modifications with.
#include "nph_korvex/scoring/group_inputs_from_chunk.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "digestion_fixtures.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/quantitation/mod_groups_fixture.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/fake_input_context.h"
#include "nph_korvex/input/mod_groups_query_source.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_parser.h"
#include "nph_korvex/mods/modification.h"
#include "support/replaced_allocator.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/group_match_services.h"
#include "nph_korvex/scoring/ion_score_views.h"
#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "planted_query_fixture.h"
#include "seqdb/compiled_database.h"
#include "tessolin/seqdb/genetic_codes.h"
#include "tessolin/seqdb/taxonomy_index.h"
#include "tessolin/seqdb/taxonomy_selection.h"
#include "tessolin/seqdb/taxonomy_tree.h"

namespace korvex {
namespace {

// A peptide in one modification state: a mass change per residue and at
// the N-terminus (Da).
struct PlantedState {
  std::string peptide;
  std::map<int, double> residueDeltas;  // 0-based position
  double nTermDelta = 0.0;
};

// The planted-query fixture's search, with a modification group and
// queries of each test's own.
class MatcherServicesTest : public test::PlantedQueryTest {
 protected:
  void SetUp() override { ModGroupsTestBase::SetUp(); }

  const CMassComponent& component() const { return groups.groups[0]; }

  // The chunk line of the state's [M+2H]2+, with its singly charged b and
  // y ions unless massOnly.
  std::string queryLine(const PlantedState& s, bool massOnly) const {
    const double proton = fragments.hydrogen / 65536.0 - fragments.electron / 65536.0;
    const double water = fragments.water / 65536.0;
    std::vector<double> masses;
    for (std::size_t i = 0; i < s.peptide.size(); ++i) {
      const auto delta = s.residueDeltas.find(static_cast<int>(i));
      masses.push_back(fragments.residue(s.peptide[i]) / 65536.0 +
                       (delta != s.residueDeltas.end() ? delta->second : 0.0));
    }
    double mr = water + s.nTermDelta;
    for (const double m : masses) mr += m;
    std::string line =
        std::to_string(mr) + " FROM(" + std::to_string((mr + 2 * proton) / 2) + ",2+)";
    if (massOnly) return line;
    std::string ions;
    double b = s.nTermDelta + proton;
    for (std::size_t i = 0; i + 1 < masses.size(); ++i) {
      b += masses[i];
      const double y = mr - b + 2 * proton;
      ions += (ions.empty() ? "" : ",") + std::to_string(b) + ":100," + std::to_string(y) + ":100";
    }
    return line + " IONS(" + ions + ")";
  }

  // The chunk of these lines, prepared as a search would.
  void prepareQueries(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      std::vector<QueryPrecursor> precursors;
      QueryLineBuffers buffers;
      ASSERT_TRUE(parseQuery(&queryContext, holder.array, line, precursors, 1, false, false,
                             nullptr, buffers, true, 0))
          << line;
    }
    holder.array.sortAndPrepare(false, true);
    ASSERT_EQ(holder.array.massIndexes.size(), 1u);
    ASSERT_TRUE(prepareChunkIonTables(search, data, holder, fragments, false));
    views = ionScoreViewsOf(search, data);
    ionContext = views.context(1, -1);
  }

  ChunkGroupSources searchSources(bool errorTolerantPass) {
    ChunkGroupSources src = sources();
    if (noEnzyme) src.rules = nullptr;
    // As the error-tolerant pass digests, with semi-specific cleavage.
    if (semiSpecific) trypsin.semiSpecific = true;
    src.dispatch.semiSpecific = semiSpecific;
    src.limits.errorTolerantPass = errorTolerantPass;
    src.limits.maxPepNumVarMods = 2;
    return src;
  }

  // Searches protein as a search thread searches an entry.
  void searchProtein(const std::string& protein, bool errorTolerantPass = false) {
    const auto queries = static_cast<int>(holder.array.queries.size());
    resultsContext.queries = queries;
    resultsContext.slots = queries;
    resultsContext.longest = 60;
    inputs = std::make_unique<ChunkGroupInputs>(searchSources(errorTolerantPass));
    ASSERT_TRUE(inputs->prepareChunk());
    results = std::make_unique<CSeqIterateResults>(resultsContext, true);
    results->init(false, false, false, false, false);
    context = std::make_unique<SearchContext>(nullptr, inputs->groupInputs(0));
    context->bindServices(inputs->bindStandalone(0, *context, *results));
    ASSERT_TRUE(context->openDatabase(static_cast<std::int32_t>(protein.size()), false));
    context->prepareChunk();
    ASSERT_TRUE(
        context->entry().describe(protein.c_str(), static_cast<std::int32_t>(protein.size())));
    context->searchCurrentEntry(errorTolerantPass, results.get());
  }

  // The query's match in the entry's work record.
  QueryMatch& matchOf(int query) {
    return results->getWorkRecord()->queries.at(static_cast<std::size_t>(query));
  }

  // The stored record of the query's match of peptide; null when it has
  // none.
  const CModdedPeptide* storedMatch(int query, const char* peptide) {
    QueryMatch& match = matchOf(query);
    if (match.matched == 0) return nullptr;
    EXPECT_STREQ(match.peptide.data(), peptide);
    return storedRecordOf(match);
  }

  // The record's codes of the termini and residues of a peptide of length
  // residues as characters: '0' none, '1' onwards the codes, '-' for none
  // at a terminus (0xFF).
  static std::string codes(const CModdedPeptide& record, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length + 2; ++i) {
      const auto c = static_cast<unsigned char>(record.positions[i]);
      out += c == 0xFF ? '-' : static_cast<char>('0' + c);
    }
    return out;
  }

  // The code the group gives a variable modification of set 0.
  int residueCode(const std::string& title) const {
    for (const CModification* m : component().residueModifications.at(0)) {
      if (m->title.starts_with(title)) return m->code;
    }
    ADD_FAILURE() << title;
    return -1;
  }
  int terminalIndex(const std::string& title) const {
    const auto& combinations = component().terminalCombinations.at(0);
    for (std::size_t k = 1; k < combinations.size(); ++k) {
      if (combinations[k]->title.starts_with(title)) return static_cast<int>(k);
    }
    ADD_FAILURE() << title;
    return -1;
  }

  bool noEnzyme = false;
  bool semiSpecific = false;
  test::StoredPartsContext resultsContext;
  std::unique_ptr<ChunkGroupInputs> inputs;
  std::unique_ptr<CSeqIterateResults> results;
  std::unique_ptr<SearchContext> context;
};

constexpr const char* kProtein = "GASPVKEMVISLIVESKTLINDR";

// An oxidised methionine: the MS/MS query's match (scored) and the
// mass-only query's match (recorded without a score) both keep the
// modification at the residue, and so does the ranked match.
TEST_F(MatcherServicesTest, AVariableModificationIsStoredWithItsPosition) {
  useGroup(list({"Carbamidomethyl (C)"}), list({"Oxidation (M)"}));
  const PlantedState oxidised{"EMVISLIVESK", {{1, 15.994915}}, 0.0};
  prepareQueries({queryLine(oxidised, false), queryLine(oxidised, true)});
  ASSERT_EQ(holder.array.queries.size(), 2u);
  searchProtein(kProtein);

  const int code = residueCode("Oxidation");
  std::string expected(13, '0');
  expected[0] = expected[12] = '-';
  expected[2] = static_cast<char>('0' + code);
  for (int q = 0; q < 2; ++q) {
    SCOPED_TRACE(q);
    const CModdedPeptide* stored = storedMatch(q, "EMVISLIVESK");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->length, 11);
    EXPECT_EQ(codes(*stored, 11), expected);
  }
  // Which of the two is the MS/MS query depends on the sort; it has ranks.
  const int ions = results->rankCount(0) > 0 ? 0 : 1;
  ASSERT_GE(results->rankCount(ions), 1);
  EXPECT_GT(matchOf(ions).matchScore, 20.0);
  const auto* ranked = dynamic_cast<const ModdedPeptideSource*>(&results->ranks(ions)[0]->modded());
  ASSERT_NE(ranked, nullptr);
  EXPECT_EQ(codes(ranked->record(), 11), expected);
  EXPECT_EQ(recorder.numbers(), std::vector<int>{});
}

// Two N-terminal variable modifications make three terminal combinations;
// the peptide carrying the second one is found, its mass and its stored
// N-terminal code those of that combination.
TEST_F(MatcherServicesTest, TheSecondTerminalCombinationOfAMassSetIsFound) {
  useGroup(list({}), list({"Acetyl (N-term)", "Carbamyl (N-term)"}));
  ASSERT_EQ(component().terminalCombinations.at(0).size(), 3u);
  const int carbamyl = terminalIndex("Carbamyl");
  const CModification& group =
      *component().terminalCombinations.at(0).at(static_cast<std::size_t>(carbamyl));
  const CModification& base = *component().terminalCombinations.at(0).at(0);
  const double delta = (group.nTermMass - base.nTermMass) / 65536.0;
  const PlantedState state{"EMVISLIVESK", {}, delta};
  prepareQueries({queryLine(state, false), queryLine(state, true)});
  searchProtein(kProtein);

  for (int q = 0; q < 2; ++q) {
    SCOPED_TRACE(q);
    const CModdedPeptide* stored = storedMatch(q, "EMVISLIVESK");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(static_cast<unsigned char>(stored->positions[0]),
              static_cast<unsigned char>(group.nTermCode));
    const std::int64_t mass =
        std::int64_t{context->entry().residueSum(6, 16)} - 1 + group.nTermMass + group.cTermMass;
    EXPECT_EQ(matchOf(q).matchCode, mass);
  }
}

// The terminal combinations as the matcher walks them: the fixed groups
// first, then one modification a combination, then the pairs of opposite
// termini, each end's code in the work record.
TEST_F(MatcherServicesTest, TerminalCombinationsCountTheirModificationsAndKeepTheirCodes) {
  useGroup(list({}), list({"Acetyl (N-term)", "Amidated (C-term)"}));
  const auto& combinations = component().terminalCombinations.at(0);
  const std::vector<TerminalGroup> walked = terminalGroupsOf(component(), 0, 0);
  ASSERT_EQ(walked.size(), combinations.size());
  ASSERT_EQ(walked.size(), 4u);  // none, Acetyl, Amidated, both
  std::vector<int> modCounts;
  for (std::size_t k = 0; k < walked.size(); ++k) {
    modCounts.push_back(walked[k].modCount);
    EXPECT_EQ(walked[k].mass,
              static_cast<std::uint32_t>(combinations[k]->nTermMass + combinations[k]->cTermMass));
    EXPECT_EQ(walked[k].nKind, TerminalKind::kAny);
    EXPECT_EQ(walked[k].cKind, TerminalKind::kAny);
  }
  EXPECT_EQ(modCounts, (std::vector<int>{0, 1, 1, 2}));

  // The pair's codes reach the work record of a candidate in that state.
  CModdedPeptide work;
  ASSERT_TRUE(work.init(20, {}));
  const MassComponentRows rows(component(), 0);
  const PeptideSpan span{.start = 2, .end = 6};
  MatchState state;
  state.candidate = &span;
  state.terminalGroup = 3;
  prepareWorkRecord(work, rows, nullptr, state);
  EXPECT_EQ(work.positions[0], static_cast<char>(combinations[3]->nTermCode));
  EXPECT_EQ(work.positions[6], static_cast<char>(combinations[3]->cTermCode));
  EXPECT_NE(combinations[3]->nTermCode, combinations[0]->nTermCode);
  EXPECT_NE(combinations[3]->cTermCode, combinations[0]->cTermCode);
}

// Without an enzyme every stretch of the entry is a candidate; the quick
// sweep that only knows unmodified masses must not drop the modified one.
TEST_F(MatcherServicesTest, AModifiedPeptideIsFoundWithoutAnEnzyme) {
  useGroup(list({}), list({"Oxidation (M)"}));
  const PlantedState oxidised{"EMVISLIVESK", {{1, 15.994915}}, 0.0};
  prepareQueries({queryLine(oxidised, true)});
  noEnzyme = true;
  searchProtein(kProtein);
  ASSERT_NE(matchOf(0).matched, 0);
  EXPECT_STREQ(matchOf(0).peptide.data(), "EMVISLIVESK");
  EXPECT_TRUE(inputs->groupInputs(0).dispatch.alternativeMasses);
}

// In the error-tolerant pass a phosphorylation the search did not ask for
// (only its unsuspected list holds it) is placed on the planted peptide's
// serine: the match keeps the modification's index in that list and its
// mark at the site, the mass with its delta; the standard pass finds
// nothing. Searching the entry again allocates nothing.
TEST_F(MatcherServicesTest, AnUnsuspectedModificationIsPlacedInTheErrorTolerantPass) {
  useGroup(list({}), list({"Oxidation (M)"}), true);
  const auto& unsuspected = component().errorTolerantSetMods.at(0);
  ASSERT_FALSE(unsuspected.empty());
  for (const CModification* m : unsuspected) EXPECT_FALSE(m->title.starts_with("Oxidation"));
  const PlantedState phospho{"EMVISLIVESK", {{4, 79.966331}}, 0.0};
  prepareQueries({queryLine(phospho, false)});

  searchProtein(kProtein, false);
  EXPECT_EQ(matchOf(0).matched, 0);

  searchProtein(kProtein, true);
  const CModdedPeptide* stored = storedMatch(0, "EMVISLIVESK");
  ASSERT_NE(stored, nullptr);
  ASSERT_GE(stored->modIndex, 0);
  ASSERT_LT(static_cast<std::size_t>(stored->modIndex), unsuspected.size());
  const CModification& placed = *unsuspected[static_cast<std::size_t>(stored->modIndex)];
  EXPECT_TRUE(placed.title.starts_with("Phospho")) << placed.title;
  for (int slot = 1; slot <= 11; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(stored->positions[slot] == CModdedPeptide::kPlaced, slot == 5);
  }
  const CModification& base = *component().terminalCombinations.at(0).at(0);
  const std::int64_t mass = std::int64_t{context->entry().residueSum(6, 16)} - 1 + base.nTermMass +
                            base.cTermMass + placed.delta;
  EXPECT_EQ(matchOf(0).matchCode, mass);
  EXPECT_GT(matchOf(0).matchScore, 20.0);

  if (!test::allocationCountingAvailable()) return;
  const std::string protein = kProtein;
  const std::size_t before = test::allocationCount();
  ASSERT_TRUE(context->entry().describe(kProtein, static_cast<std::int32_t>(protein.size())));
  context->searchCurrentEntry(true, results.get());
  EXPECT_EQ(test::allocationCount(), before);
}

// The error-tolerant pass digests semi-specifically, where a pre-filter
// skips candidates too light for every query of the chunk: one whose
// unsuspected modification brings it into the only query's window is
// searched all the same, though unmodified it is lighter than that query.
TEST_F(MatcherServicesTest, TheErrorTolerantPassSeesCandidatesLighterThanEveryQuery) {
  useGroup(list({}), list({"Oxidation (M)"}), true);
  const PlantedState phospho{"EMVISLIVESK", {{4, 79.966331}}, 0.0};
  prepareQueries({queryLine(phospho, false)});
  semiSpecific = true;
  searchProtein(kProtein, true);
  const CModdedPeptide* stored = storedMatch(0, "EMVISLIVESK");
  ASSERT_NE(stored, nullptr);
  const auto& unsuspected = component().errorTolerantSetMods.at(0);
  ASSERT_GE(stored->modIndex, 0);
  ASSERT_LT(static_cast<std::size_t>(stored->modIndex), unsuspected.size());
  EXPECT_TRUE(unsuspected[static_cast<std::size_t>(stored->modIndex)]->title.starts_with("Phospho"));
}

// An unsuspected substitution is placed like a residue modification, on
// every site of the candidate in one state: three alanines each turned to
// serine make LAGAVDALEIK 48 Da heavier, more than any one substitution or
// terminal modification of the set adds. The semi-specific digestion's
// pre-filter lets the plain candidate, lighter than the only query, through
// to the placement, so whether it is compared does not hang on the chunk's
// other queries.
TEST_F(MatcherServicesTest, TheErrorTolerantPassSeesASubstitutionOnEverySite) {
  useGroup(list({}), list({"Oxidation (M)"}), true);
  const PlantedState serines{"LAGAVDALEIK", {{1, 15.994915}, {3, 15.994915}, {6, 15.994915}}, 0.0};
  prepareQueries({queryLine(serines, false)});
  semiSpecific = true;
  searchProtein("GVKLAGAVDALEIKR", true);
  const CModdedPeptide* stored = storedMatch(0, "LAGAVDALEIK");
  ASSERT_NE(stored, nullptr);
  const auto& unsuspected = component().errorTolerantSetMods.at(0);
  ASSERT_GE(stored->modIndex, 0);
  ASSERT_LT(static_cast<std::size_t>(stored->modIndex), unsuspected.size());
  EXPECT_TRUE(unsuspected[static_cast<std::size_t>(stored->modIndex)]->isSubstitution);
  for (int slot = 1; slot <= 11; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(stored->positions[slot] == CModdedPeptide::kPlaced,
              slot == 2 || slot == 4 || slot == 7);
  }
}

// The placement rewrites its work record per candidate: every context
// bound to the chunk (one per thread) reads mass sets of its own whose work
// records are its own; the group's shared sets hold none.
TEST_F(MatcherServicesTest, EachContextPlacesIntoItsOwnWorkRecords) {
  useGroup(list({}), list({"Oxidation (M)"}), true);
  const PlantedState plain{"EMVISLIVESK", {}, 0.0};
  prepareQueries({queryLine(plain, true)});
  resultsContext.queries = resultsContext.slots = 1;
  resultsContext.longest = 60;
  ChunkGroupInputs chunk(searchSources(false));
  ASSERT_TRUE(chunk.prepareChunk());
  CSeqIterateResults list(resultsContext, true);
  list.init(false, false, false, false, false);
  const GroupSearchInputs& shared = chunk.groupInputs(0);
  SearchContext first(nullptr, shared);
  SearchContext second(nullptr, shared);
  first.bindServices(chunk.bindStandalone(0, first, list));
  second.bindServices(chunk.bindStandalone(0, second, list));
  ASSERT_TRUE(first.openDatabase(40, false));
  ASSERT_TRUE(second.openDatabase(40, false));
  first.prepareChunk();
  second.prepareChunk();
  ASSERT_FALSE(shared.massSets.empty());
  ASSERT_EQ(first.massSets().size(), shared.massSets.size());
  ASSERT_EQ(second.massSets().size(), shared.massSets.size());
  for (std::size_t i = 0; i < shared.massSets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shared.massSets[i].workRecord, nullptr);
    EXPECT_NE(first.massSets()[i].workRecord, nullptr);
    EXPECT_NE(first.massSets()[i].workRecord, second.massSets()[i].workRecord);
    EXPECT_EQ(first.massSets()[i].slot, shared.massSets[i].slot);
  }
  EXPECT_NE(shared.services.placeNext, nullptr);
}

// Once the context has searched an entry, searching it again with the
// matcher's services (stored modifications, tolerance, work records)
// allocates nothing.
TEST_F(MatcherServicesTest, StoringModificationsAllocatesNothingOnceWarm) {
  if (!test::allocationCountingAvailable()) GTEST_SKIP() << "operator new is not counted";
  useGroup(list({}), list({"Oxidation (M)"}));
  const PlantedState oxidised{"EMVISLIVESK", {{1, 15.994915}}, 0.0};
  prepareQueries({queryLine(oxidised, true)});
  searchProtein(kProtein);
  ASSERT_NE(matchOf(0).matched, 0);
  const std::string protein = kProtein;
  const std::size_t before = test::allocationCount();
  ASSERT_TRUE(context->entry().describe(kProtein, static_cast<std::int32_t>(protein.size())));
  context->searchCurrentEntry(false, results.get());
  EXPECT_EQ(test::allocationCount(), before);
  ASSERT_NE(storedMatch(0, "EMVISLIVESK"), nullptr);
}

// A quantitation query's stored codes become the output numbers of its
// mass set.
TEST_F(MatcherServicesTest, StoredCodesMapToTheMassSetsOutputNumbers) {
  useGroup(list({"Carbamidomethyl (C)"}), list({"Oxidation (M)"}));
  const int oxidation = residueCode("Oxidation");
  CModdedPeptide stored;
  ASSERT_TRUE(stored.init(10, {}));
  stored.positions[1] = static_cast<char>(oxidation);
  mapMatchModString(component(), stored, "MCK", 3, 0, 0);
  const int output = component().outputNumbers.at(0).at(static_cast<std::size_t>(oxidation));
  EXPECT_EQ(stored.positions[1], static_cast<char>(output));
  EXPECT_EQ(stored.positions[3], 0);
}

// A nucleic-acid entry of a taxonomy whose genetic code reads TGA as W: the
// peptide it codes is found in frame 1 under that code, and the context's
// nucleotide-variant translator works with the same code.
TEST_F(MatcherServicesTest, ATranslatedEntryIsSearchedWithItsGeneticCode) {
  useGroup(list({}), list({}));
  const PlantedState planted{"EWVISLIVESK", {}, 0.0};
  prepareQueries({queryLine(planted, false)});

  tessolin::setTaxonomyIndexFactory(nullptr);
  tessolin::GeneticCodeTables codes;
  tessolin::loadGeneticCodes(codes, nullptr, -1, "/nonexistent-taxonomy-dir");
  // Vertebrate mitochondria: TGA is W, ATA is M, AGA and AGG stop.
  const std::string mitochondrial =
      "FFLLSSSSYY@@CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSS@@VVVVAAAADDEEGGGG";
  std::copy(mitochondrial.begin(), mitochondrial.end(), codes.code(2).letters.begin());
  tessolin::buildCodonTables(codes, 2);
  tessolin::buildCodonIndexTable(codes, 2);
  codes.code(2).loaded = true;
  tessolin::TaxonomyTreeHandle taxonomy;
  taxonomy.loaded = true;
  taxonomy.nodes.resize(10);
  taxonomy.nodes[9] = {1, 2};
  // M G A S P V K E W(TGA) V I S L I V E S K T L I N D R
  const std::string nucleotides =
      "ATGGGTGCTTCTCCTGTTAAAGAATGAGTTATTTCTCTTATTGTTGAATCTAAAACTCTTATTAATGATCGT";
  test::CompiledDatabase db({.fasta = ">N1\n" + nucleotides + "\n",
                             .type = 1,
                             .withTaxonomy = true,
                             .taxonomyIds = {{"N1", 9}}});

  SearchContextSettings settings;
  settings.geneticCodes = &codes;
  settings.taxonomy = &taxonomy;
  settings.frameMask = 1;
  resultsContext.queries = resultsContext.slots = 1;
  resultsContext.longest = 60;
  settings.makeResults = [this](ResultRole) -> std::unique_ptr<CResultsBase> {
    auto made = std::make_unique<CSeqIterateResults>(resultsContext, true);
    made->init(false, false, false, false, false);
    return made;
  };
  CSeqIteratorArray array(&settings, 1);
  array.createArray(1, false, false, false);
  std::int32_t counter = -1;
  array.initThreads(1, {.db = &db.record(), .counter = &counter, .singleThread = true});
  seqIterateExtra& owner = *array.context(0, 0);
  ASSERT_NE(owner.status(), 1);

  ChunkGroupSources src = searchSources(false);
  src.geneticCodes = &codes;
  // Manual error tolerance walks the single-nucleotide variants as well.
  src.dispatch.manualErrorTolerant = true;
  ChunkGroupInputs chunk(src);
  ASSERT_TRUE(chunk.prepareChunk());
  SearchContext searcher(&owner, chunk.groupInputs(0));
  searcher.bindServices(chunk.bindContext(0, 0, owner, searcher));
  ASSERT_TRUE(searcher.openDatabase(static_cast<std::int32_t>(nucleotides.size()), true));
  searcher.prepareChunk();
  do {
    owner.startEntry();
    searcher.searchCurrentEntry(false);
  } while (owner.selectGeneticCode(false));
  tessolin::setTaxonomyIndexFactory(tessolin::makeTaxonomyIndex);

  CResultsBase* target = owner.results(ResultRole::kTarget);
  ASSERT_NE(target, nullptr);
  auto* lists = dynamic_cast<CSeqIterateResults*>(target);
  ASSERT_NE(lists, nullptr);
  ASSERT_GE(lists->rankCount(0), 1);
  // Variants that swap I and L tie with it; the planted peptide is among
  // the best.
  const CPeptideMatch* found = nullptr;
  for (const CPeptideMatch* match : lists->ranks(0)) {
    if (match != nullptr && std::string(match->peptide()) == "EWVISLIVESK") found = match;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_DOUBLE_EQ(found->score, lists->ranks(0)[0]->score);
  ASSERT_FALSE(found->occurrences().empty());
  EXPECT_EQ(found->occurrences()[0].frame, 1);
  EXPECT_EQ(found->occurrences()[0].geneticCode, 2);
  ASSERT_NE(searcher.translator(), nullptr);
  EXPECT_EQ(searcher.translator()->code(), codes.code(2).codonIndex.data());
}

// The smaller of the peptide and the fragment tolerance at the mass, in
// 1/65536 Da rounded half up.
TEST(MatchTolerance, TheSmallerToleranceAtTheMass) {
  struct Case {
    MatchTolerances tolerances;
    double massDa;
    std::int32_t units;
  };
  const Case cases[] = {
      {{10.0, kUnitPpm, 0.5, kUnitDa}, 1000.0, 655},  // 0.01 Da = 655.36
      {{0.5, kUnitDa, 10.0, kUnitPpm}, 1000.0, 655},  // either side may be smaller
      {{5.0, kUnitPpm, 0.5, kUnitDa}, 1000.0, 328},   // 327.68 rounds up
      {{1.0, kUnitDa, 200.0, kUnitMmu}, 500.0, 13107},
      {{0.1, kUnitPercent, 1.0, kUnitKDa}, 2000.0, 131072},
      {{2.0, kUnitDa, 2.0, 9}, 1000.0, 0},  // an unknown unit has no width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.massDa);
    const auto mass = static_cast<std::uint32_t>(c.massDa * 65536.0);
    EXPECT_EQ(toleranceUnitsAt(c.tolerances, mass), c.units);
  }
}

}  // namespace
}  // namespace korvex
