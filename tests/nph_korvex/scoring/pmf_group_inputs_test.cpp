// The fingerprint scoring's views of a modification group: the variable
// modifications as the model reads them, the component rows of the fast
// screen and the screen's tables of a chunk's prepared queries.
#include "nph_korvex/scoring/pmf_group_inputs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/input/query_fixture.h"
#include "nph_korvex/input/query_iterations.h"
#include "nph_korvex/mods/modification.h"

namespace korvex {
namespace {

constexpr std::int32_t kDa = 65536;

// A modification of the given kind on the given residues (owned by the
// caller, or by a mass component it is handed to).
CModification* modOf(std::uint32_t kind, const char* residues, std::int32_t delta,
                     std::int32_t nTerm = 0, std::int32_t cTerm = 0) {
  auto* m = new CModification(nullptr);
  m->kind = kind;
  for (const char* r = residues; *r != '\0'; ++r) m->residueFlags[static_cast<unsigned char>(*r)] = 1;
  m->delta = delta;
  m->nTermMass = nTerm;
  m->cTermMass = cTerm;
  return m;
}

TEST(PmfGroupInputs, VariableModsAsTheModelReadsThem) {
  struct Case {
    std::uint32_t kind;
    const char* residues;
    bool residueSpecific;
    std::uint32_t mask;
    std::int32_t terminalMass;
  };
  const Case cases[] = {
      {1, "M", true, 1u << ('M' - 'A'), 0},                        // a residue
      {2, "", false, 0, 43 * kDa},                                  // peptide N terminus
      {4, "", false, 0, 16 * kDa},                                  // peptide C terminus
      {64, "KR", false, (1u << ('K' - 'A')) | (1u << ('R' - 'A')), 16 * kDa},  // K/R at C
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::unique_ptr<CModification> m(modOf(c.kind, c.residues, 16 * kDa, 43 * kDa, 16 * kDa));
    const PmfVariableMod v = pmfVariableModOf(*m);
    EXPECT_EQ(v.positionFlags, static_cast<std::int32_t>(c.kind));
    EXPECT_EQ(v.positionKind, static_cast<std::int32_t>(c.kind));
    EXPECT_EQ(v.residueSpecific, c.residueSpecific);
    EXPECT_EQ(v.residueMask, c.mask);
    EXPECT_EQ(v.residueDelta, 16 * kDa);
    EXPECT_EQ(v.terminalMass, c.terminalMass);
  }
  std::unique_ptr<CModification> oxidation(modOf(1, "M", 16 * kDa));
  CModification* const list[] = {nullptr, oxidation.get()};
  EXPECT_EQ(pmfVariableModsOf(list).size(), 1u);
}

// A set's differences are taken against its first terminal combination;
// a set without one falls back to the plain H and OH groups.
TEST(PmfGroupInputs, ComponentRowsTakeTheFixedTerminalGroups) {
  CMassComponent component;
  component.elementMassFixed[CMassComponent::kH][0] = 1 * kDa;
  component.elementMassFixed[CMassComponent::kOH][0] = 17 * kDa;
  component.terminalCombinations.push_back({modOf(0, "", 0, 44 * kDa, 17 * kDa)});
  component.setModifications.push_back(
      {modOf(2, "", 0, 86 * kDa, 0), modOf(1, "M", 16 * kDa)});
  const std::vector<PmfComponentRow> rows = pmfComponentRowsOf(component, 0, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].fixedNTerm, 44 * kDa);
  EXPECT_EQ(rows[0].fixedCTerm, 17 * kDa);
  EXPECT_EQ(rows[0].deltas.peptideN, (std::vector<std::int32_t>{42 * kDa}));
  EXPECT_EQ(rows[0].deltas.proteinN, (std::vector<std::int32_t>{42 * kDa}));
  EXPECT_EQ(rows[0].deltas.residue['M' - 'A'], (std::vector<std::int32_t>{16 * kDa}));
  EXPECT_EQ(rows[0].residueMass, component.residueMassFixed[0]);
  EXPECT_EQ(rows[1].fixedNTerm, 1 * kDa);
  EXPECT_EQ(rows[1].fixedCTerm, 17 * kDa);
  EXPECT_TRUE(rows[1].deltas.peptideN.empty());
}

class PmfScreenTablesTest : public test::QueryFixture {
 protected:
  std::shared_ptr<QUERY> query(double mr, int iteration, std::vector<std::int32_t> perGroup) {
    auto q = std::make_shared<QUERY>(&context, false);
    q->mr = mr;
    q->mass = massToInt(mr);
    q->lowerMass = massToInt(mr - 0.5);
    q->upperMass = massToInt(mr + 0.5);
    q->iteration = iteration;
    q->perGroup = std::move(perGroup);
    return q;
  }
};

TEST_F(PmfScreenTablesTest, TheScreenReadsTheLastIterationsIndex) {
  CQueryArray array(&context);
  array.queries = {query(1000.0, 0, {0, 1}), query(1500.0, 1, {0, 2})};
  array.iterationCount = 2;
  std::vector<PmfQuery> queries(2);
  std::vector<std::int32_t> order{0, 1};
  PmfQueryArray view = PmfQueryArray::massOrder(queries, order);
  view.iterationCount = 2;

  // Without the fingerprint tables every entry passes the screen.
  addPmfScreenTables(array, 1, queries, view);
  EXPECT_EQ(view.bucketIndex, nullptr);
  EXPECT_EQ(queries[0].centre, static_cast<std::uint32_t>(massToInt(1000.0)));
  EXPECT_EQ(queries[0].componentRow, 1);
  EXPECT_EQ(queries[1].componentRow, 2);

  array.pmfTablesBuilt = true;
  array.bucketIndex.assign(2, std::vector<std::int16_t>(kPmfBucketCount, -1));
  array.pmfTableGroups = 2;
  addPmfScreenTables(array, 1, queries, view);
  EXPECT_EQ(view.bucketIndex, array.bucketIndex[1].data());

  // Tables built for fewer groups than the search's screen nothing.
  array.pmfTableGroups = 1;
  view.bucketIndex = nullptr;
  addPmfScreenTables(array, 1, queries, view);
  EXPECT_EQ(view.bucketIndex, nullptr);
}

}  // namespace
}  // namespace korvex
