/*
 * Checks how a modification definition becomes mass tables and how those tables are then copied,
 * merged and fitted to fixed modifications. buildModificationTables() fills a CModification from a
 * definition, keeping monoisotopic and average masses as doubles, and setMassType() derives the
 * integer fields from one of the two. copyFrom(), combineWith(), clearSlot() and getSites() work
 * on such filled tables. prepareVariableModifications() comes last, as it compares finished
 * variable modifications with fixed ones and splits, removes or stacks them. Definitions that
 * cannot be used raise fatal errors, which the tests run inside a sandbox.
 */
#include "nph_korvex/mods/modification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nph_korvex/mods/mods_fixtures.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using tessolin::kx_modification;
using test::built;
using test::residueDefinition;
using test::terminalDefinition;
using test::testMasses;

// One mass unit is 65536 steps. Adding a half and cutting toward zero rounds positive masses to
// the nearest step, but 1.2 gives 78643 and -1.2 gives -78642, because -78643.2 + 0.5 is cut to
// -78642. Negating an integer mass is therefore not the same as converting the negated mass.
TEST(IntegerMass, AddsAHalfAndTruncatesTowardZero) {
  const struct {
    double mass;
    std::int32_t expected;
  } kCases[] = {
      {0.0, 0}, {1.0, 65536}, {1.2, 78643}, {-1.2, -78642}, {-0.000001, 0}, {79.966331, 5240673},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mass);
    EXPECT_EQ(integerMass(c.mass), c.expected);
  }
}

TEST(CModification, SetMassTypeMovesEveryIntegerFieldToTheChosenType) {
  kx_modification def = residueDefinition("Phospho (ST)", "ST", 79.966331, 79.9799);
  def.setNeutralLoss({97.976896}, {97.9952}, {true});
  CModification m(&testMasses());
  buildModificationTables(m, def, CModification::kVariable);
  // The two terminal masses are moved by different amounts, so the integer field shows which of
  // them setMassType() used.
  m.nTermMasses[0] += 1.0;
  m.nTermMasses[1] += 2.0;
  m.setMassType(0);
  EXPECT_TRUE(m.isMono);
  EXPECT_EQ(m.delta, integerMass(79.966331));
  // The loss is subtracted as a double and the result converted once; subtracting two converted
  // integers could differ by a step.
  EXPECT_EQ(m.deltaLessLoss, integerMass(79.966331 - 97.976896));
  m.setMassType(1);
  EXPECT_FALSE(m.isMono);
  EXPECT_EQ(m.delta, integerMass(79.9799));
  EXPECT_EQ(m.deltaLessLoss, integerMass(79.9799 - 97.9952));
  // The flag is worked out anew against the plain group mass, so the 2.0 added by hand makes the
  // N-terminus differ, while the untouched C-terminus does not.
  EXPECT_EQ(m.nTermMass, integerMass(testMasses().getNtermGroupMass(1) + 2.0));
  EXPECT_TRUE(m.nTermDiffers);
  EXPECT_EQ(m.cTermMass, integerMass(testMasses().getCtermGroupMass(1)));
  EXPECT_FALSE(m.cTermDiffers);
}

TEST(BuildModificationTables, SortsLossesStablyAndKeepsTheFirstMasterInTheDelta) {
  kx_modification def = residueDefinition("Multi (M)", "M", 15.994915, 15.9994);
  // masters: 64 (first listed), 30, 30 (second listed); others: 10, 80.
  def.setNeutralLoss({64.0, 10.0, 30.0, 80.0, 30.0}, {64.1, 10.1, 30.1, 80.1, 30.2},
                     {true, false, true, false, true});
  const auto m = built(def);
  EXPECT_EQ(m->residueLossMonoD, (std::vector<double>{30.0, 30.0, 64.0, 10.0, 80.0}));
  EXPECT_EQ(m->residueLossAvgD, (std::vector<double>{30.1, 30.2, 64.1, 10.1, 80.1}));
  EXPECT_EQ(m->residueLossMaster, (std::vector<std::int16_t>{1, 1, 1, 0, 0}));
  EXPECT_EQ(m->residueLossIntMono[3], integerMass(10.0));
  // Entries 2 and 3 hold the loss of the first master after sorting, 30.0 and 30.1, not of the
  // first one listed, 64.
  EXPECT_EQ(m->deltaMasses[2], 30.0);
  EXPECT_EQ(m->deltaMasses[3], 30.1);
  // Per-residue tables are indexed by letter minus 'A'. A residue the definition does not name
  // keeps 0.
  EXPECT_EQ(m->residueLossMono['M' - 'A'], 30.0);
  EXPECT_EQ(m->residueLossMono['S' - 'A'], 0.0);
  EXPECT_TRUE(m->hasNeutralLosses);
  EXPECT_TRUE(m->changesResidues);
  EXPECT_EQ(m->kind, 1u);
  EXPECT_EQ(m->residues, "M");
  EXPECT_EQ(m->residueDeltaMono['M' - 'A'], 15.994915);
}

TEST(BuildModificationTables, KeepsFullTitlesAndTheDefinitionsFlags) {
  // A title of 204 characters must come through uncut.
  const std::string longTitle(200, 'T');
  kx_modification def = residueDefinition(longTitle + " (K)", "K", 1.0, 1.0);
  def.setHidden(true);
  def.setSubstitution(true);
  def.addIgnoreMass(2.0, 2.5);
  def.setPepNeutralLoss({18.0}, {18.01});
  def.setReqPepNeutralLoss({44.0}, {44.01});
  def.setLinkerIndex(3);
  const auto m = built(def, CModification::kErrorTolerant);
  EXPECT_EQ(m->title, longTitle + " (K)");
  EXPECT_TRUE(m->hidden);
  EXPECT_TRUE(m->isSubstitution);
  EXPECT_EQ(m->use, CModification::kErrorTolerant);
  EXPECT_EQ(m->ignoreMono, std::vector<double>{2.0});
  EXPECT_EQ(m->ignoreAvg, std::vector<double>{2.5});
  EXPECT_EQ(m->pepLossAvg, std::vector<double>{18.01});
  EXPECT_EQ(m->reqPepLossMono, std::vector<double>{44.0});
  EXPECT_EQ(m->linkerIndex, 3);
  // Losses from the whole peptide are kept in lists of their own and do not count as neutral
  // losses of the site.
  EXPECT_FALSE(m->hasNeutralLosses);
}

TEST(BuildModificationTables, TerminalKindsFillTheirGroupMassesAndLosses) {
  const struct {
    int type;
    const char* letters;
    bool nTerm;
  } kCases[] = {
      {kx_modification::kNterm, "", true},
      {kx_modification::kCterm, "", false},
      {kx_modification::kProteinNterm, "", true},
      {kx_modification::kProteinCterm, "", false},
      {kx_modification::kResiduesNterm, "Q", true},
      {kx_modification::kResiduesCterm, "K", false},
      {kx_modification::kResiduesProteinNterm, "M", true},
      {kx_modification::kResiduesProteinCterm, "R", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    kx_modification def = terminalDefinition("T", c.type, c.letters, 42.0, 42.5);
    def.setNeutralLoss({5.0, 3.0}, {5.5, 3.5}, {true, true});
    const auto m = built(def);
    // The kind is a bit, not the type number, so that combineWith() can hold several kinds in one
    // value.
    EXPECT_EQ(m->kind, 1u << c.type);
    EXPECT_EQ(m->changesNTerm, c.nTerm);
    EXPECT_EQ(m->changesCTerm, !c.nTerm);
    // The residue-at-terminus kinds store their letters, but those merely restrict where the
    // modification goes; the mass change belongs to the terminal group, and so do the losses.
    EXPECT_FALSE(m->changesResidues);
    const auto& masses = c.nTerm ? m->nTermMasses : m->cTermMasses;
    const double plain =
        c.nTerm ? testMasses().getNtermGroupMass(0) : testMasses().getCtermGroupMass(0);
    EXPECT_DOUBLE_EQ(masses[0], plain + 42.0);
    // Entries 0 and 1 are the group masses and 2 and 3 the loss of the first master after sorting,
    // so 3.0 is found here although 5.0 was listed first.
    EXPECT_EQ(masses[2], 3.0);
    EXPECT_EQ(masses[3], 3.5);
    const auto& losses = c.nTerm ? m->nTermLossMonoD : m->cTermLossMonoD;
    EXPECT_EQ(losses, (std::vector<double>{3.0, 5.0}));
    EXPECT_TRUE(m->residueLossMonoD.empty());
    EXPECT_EQ(m->residues, c.letters);
    EXPECT_TRUE(c.nTerm ? m->nTermDiffers : m->cTermDiffers);
  }
}

TEST(BuildModificationTables, TenMasterLossesAreFatal) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    // Without this the fatal error would end the process before the return value could be checked.
    tessolin::errorReporter().setExitOnFatalEnabled(false);
    kx_modification def = residueDefinition("Ten (S)", "S", 1.0, 1.0);
    std::vector<double> losses;
    for (int i = 0; i < 10; ++i) losses.push_back(1.0 + i);
    def.setNeutralLoss(losses, losses, std::vector<bool>(10, true));
    CModification m(&testMasses());
    EXPECT_FALSE(buildModificationTables(m, def, CModification::kVariable));
    // The losses are already stored when the limit of 9 masters is checked, so a false result can
    // leave the tables partly filled and they must not be used.
    EXPECT_EQ(m.residueLossMonoD.size(), 10u);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(433), 1);
  EXPECT_NE(sandbox.errorLog().find("Ten (S) has 10 master neutral losses but only up to 9"),
            std::string::npos);
}

TEST(BuildModificationTables, LossesWithoutAMasterAreFatal) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    tessolin::errorReporter().setExitOnFatalEnabled(false);
    kx_modification def = residueDefinition("NoMaster (S)", "S", 1.0, 1.0);
    // A single loss that is not a master is enough for the error, since the delta tables take
    // their loss from the first master.
    def.setNeutralLoss({1.0}, {1.0}, {false});
    CModification m(&testMasses());
    EXPECT_FALSE(buildModificationTables(m, def, CModification::kVariable));
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(434), 1);
}

TEST(BuildModificationTables, AmbiguousResiduesBuildNothing) {
  for (const char* letters : {"B", "X", "Z"}) {
    SCOPED_TRACE(letters);
    test::EngineSandbox sandbox;
    const auto outcome = sandbox.run([&] {
      tessolin::errorReporter().setExitOnFatalEnabled(false);
      CModification m(&testMasses());
      // Ambiguous letters are refused before anything is stored, unlike too many masters: title,
      // kind and residues stay empty.
      EXPECT_FALSE(buildModificationTables(m, residueDefinition("Amb", letters, 1.0, 1.0), 0));
      EXPECT_TRUE(m.title.empty());
      EXPECT_EQ(m.kind, 0u);
      EXPECT_TRUE(m.residues.empty());
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(sandbox.timesLogged(435), 1);
  }
}

TEST(BuildModificationTables, AnAmbiguousResidueEndsTheSearch) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    CModification m(&testMasses());
    // Here the exit on fatal errors stays on, so the process ends inside the call with the code
    // that belongs to error 435.
    buildModificationTables(m, residueDefinition("Amb", "X", 1.0, 1.0), 0);
  });
  EXPECT_EQ(outcome.exitCode, tessolin::CErrorReporter::exitCodeFor(435));
}

TEST(CModification, CopyFromTakesResiduesAndTitleOnlyWhenAsked) {
  // The letters are given as YST and come out as STY, since building sorts them.
  kx_modification def = residueDefinition("Phospho (STY)", "YST", 79.966331, 79.9799);
  def.setNeutralLoss({97.976896}, {97.9952}, {true});
  const auto source = built(def);
  source->code = 7;
  source->groupNumber = 2;
  source->splitOff = true;
  // The four combinations show that the two flags are independent. Residues, delta and splitOff
  // depend on the first and the title on the second, while code, group number and the loss list
  // are copied in either case.
  for (const bool withResidues : {false, true}) {
    for (const bool withTitle : {false, true}) {
      SCOPED_TRACE(testing::Message() << withResidues << withTitle);
      CModification copy(&testMasses());
      copy.title = "old";
      copy.copyFrom(*source, withResidues, withTitle);
      EXPECT_EQ(copy.title, withTitle ? "Phospho (STY)" : "old");
      EXPECT_EQ(copy.residues, withResidues ? "STY" : "");
      EXPECT_EQ(copy.modifies('S'), withResidues);
      EXPECT_EQ(copy.delta, withResidues ? source->delta : 0);
      EXPECT_EQ(copy.splitOff, withResidues);
      EXPECT_EQ(copy.code, 7);
      EXPECT_EQ(copy.groupNumber, 2);
      EXPECT_EQ(copy.residueLossMonoD, source->residueLossMonoD);
    }
  }
}

TEST(CModification, CombineWithMergesAsecondDefinition) {
  auto mine = built(residueDefinition("Fixed (M)", "M", 15.994915, 15.9994));
  // Set by hand so that the merged list shows whether combining appends or replaces.
  mine->pepLossMono = {1.0};
  kx_modification otherDef = residueDefinition("Fixed (C)", "C", 57.021464, 57.0513);
  otherDef.setNeutralLoss({64.0}, {64.1}, {true});
  otherDef.setPepNeutralLoss({2.0}, {2.1});
  otherDef.setLinkerIndex(4);
  const auto other = built(otherDef);
  mine->combineWith(*other, true);
  EXPECT_TRUE(mine->combined);
  EXPECT_EQ(mine->title, "Fixed (C)");
  EXPECT_EQ(mine->residues, "CM") << "sorted after the merge";
  EXPECT_EQ(mine->residueCount, 2);
  // Each letter keeps the change of its own definition on top of the plain residue mass, C with
  // 57.021464 and M with 15.994915. The single delta field cannot hold both and takes the one
  // merged last.
  EXPECT_DOUBLE_EQ(mine->residueMassMono['C' - 'A'],
                   testMasses().getResidueMass(0, 'C') + 57.021464);
  EXPECT_DOUBLE_EQ(mine->residueMassMono['M' - 'A'],
                   testMasses().getResidueMass(0, 'M') + 15.994915);
  EXPECT_EQ(mine->residueDeltaMono['C' - 'A'], 57.021464);
  EXPECT_EQ(mine->residueDeltaAvg['M' - 'A'], 15.9994);
  EXPECT_EQ(mine->delta, other->delta);
  // Site losses are replaced but peptide losses are appended, so the order in which definitions
  // are combined matters.
  EXPECT_EQ(mine->residueLossMonoD, std::vector<double>{64.0}) << "replaced";
  EXPECT_EQ(mine->pepLossMono, (std::vector<double>{1.0, 2.0})) << "appended";
  EXPECT_EQ(mine->linkerIndex, 4);

  // The linker index is taken over only while none is set: the first merge brought 4, but the 1
  // set here outlasts the second.
  mine->linkerIndex = 1;
  mine->combineWith(*other, false);
  EXPECT_EQ(mine->linkerIndex, 1) << "kept once set";

  auto acetyl =
      built(terminalDefinition("Acetyl (N-term)", kx_modification::kNterm, "", 42.0, 42.0));
  acetyl->nTermCode = 9;
  CModification base(&testMasses());
  // Bit 1 is the residue kind and the N-terminal kind adds bit 2, which gives 3. The terminal mass
  // and code come along with it.
  base.kind = 1;
  base.combineWith(*acetyl, true);
  EXPECT_EQ(base.kind, 3u) << "kinds are ORed";
  EXPECT_TRUE(base.changesNTerm);
  EXPECT_EQ(base.nTermMass, acetyl->nTermMass);
  EXPECT_EQ(base.nTermCode, 9);
}

TEST(CModification, CombineWithTakesResiduesOfResidueAtTerminusKinds) {
  // The target starts empty. The Q must arrive although the merged kind changes a terminus and not
  // residues, since modifies() is asked about the letter.
  CModification mine(&testMasses());
  const auto pyro = built(terminalDefinition("Gln->pyro-Glu (N-term Q)",
                                             kx_modification::kResiduesNterm, "Q", -17.0, -17.0));
  mine.combineWith(*pyro, false);
  EXPECT_EQ(mine.residues, "Q");
  EXPECT_EQ(mine.residueCount, 1);
  EXPECT_TRUE(mine.modifies('Q'));
}

TEST(CModification, ClearSlotAndGetSites) {
  auto m = built(residueDefinition("Phospho (STY)", "STY", 79.966331, 79.9799));
  // Removing a letter takes it out of the residue string and zeroes its table entries, so later
  // lookups and getSites() agree.
  m->clearSlot('T');
  EXPECT_EQ(m->residues, "SY");
  EXPECT_FALSE(m->modifies('T'));
  EXPECT_EQ(m->residueMassMono['T' - 'A'], 0.0);
  EXPECT_EQ(m->residueLossMono['T' - 'A'], 0.0);
  // Starts at a value that no kind returns, so the 0 for a plain residue modification has to be
  // written by getSites().
  int code = -5;
  std::vector<std::string> sites;
  m->getSites(code, sites);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sites, (std::vector<std::string>{"S", "Y"}));

  // The codes are 1 and 2 for the peptide termini and 3 and 4 for the protein termini, shared by
  // the kinds that also name residues. Of these, the peptide N-terminal kind is the one expected
  // to list its letter.
  const struct {
    int type;
    const char* letters;
    int code;
    std::size_t siteCount;
  } kCases[] = {
      {kx_modification::kNterm, "", 1, 0},
      {kx_modification::kCterm, "", 2, 0},
      {kx_modification::kProteinNterm, "", 3, 0},
      {kx_modification::kProteinCterm, "", 4, 0},
      {kx_modification::kResiduesNterm, "Q", 1, 1},
      {kx_modification::kResiduesCterm, "K", 2, 0},
      {kx_modification::kResiduesProteinNterm, "M", 3, 0},
      {kx_modification::kResiduesProteinCterm, "R", 4, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    const auto t = built(terminalDefinition("T", c.type, c.letters, 1.0, 1.0));
    std::vector<std::string> list;
    t->getSites(code, list);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(list.size(), c.siteCount);
  }
}

// Holds owning raw pointers, because prepareVariableModifications() edits the vector in place,
// adding split-off entries and dropping redundant ones. What is left in it at the end is deleted
// here.
class PrepareVariableModifications : public testing::Test {
 protected:
  ~PrepareVariableModifications() override {
    for (CModification* v : vars) delete v;
  }
  CModification* variable(const kx_modification& def) {
    vars.push_back(built(def).release());
    return vars.back();
  }
  std::vector<CModification*> vars;
};

TEST_F(PrepareVariableModifications, SplitsOffTheResiduesAFixedModificationLacks) {
  const auto fixedT = built(residueDefinition("FixT (T)", "T", 10.0, 10.0), CModification::kFixed);
  CModification* fixed[] = {fixedT.get()};
  CModification* stY = variable(residueDefinition("Phospho (STY)", "STY", 79.966331, 79.9799));
  // The first argument is the mass type, 0 for monoisotopic and 1 for average.
  prepareVariableModifications(0, vars, 1, fixed);
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0], stY);
  // A modification has one delta for its residues, but T already carries the fixed 10.0 and S and
  // Y do not. T therefore stays in the original with 5240673 - 655360 = 4585313, and S and Y move
  // to a new entry with the full delta.
  EXPECT_EQ(stY->residues, "T");
  EXPECT_EQ(stY->residueCount, 1);
  EXPECT_EQ(stY->delta, integerMass(79.966331) - integerMass(10.0));
  EXPECT_FALSE(stY->splitOff);
  CModification* split = vars[1];
  EXPECT_EQ(split->residues, "SY");
  EXPECT_EQ(split->residueCount, 2);
  EXPECT_TRUE(split->splitOff);
  EXPECT_EQ(split->title, "Phospho (STY)");
  EXPECT_EQ(split->delta, integerMass(79.966331)) << "walked later, with no overlap";
}

TEST_F(PrepareVariableModifications, RemovesAVariableEqualToAFixedOne) {
  auto fixedN =
      built(terminalDefinition("Acetyl (N-term)", kx_modification::kNterm, "", 42.010565, 42.0367),
            CModification::kFixed);
  CModification* fixed[] = {fixedN.get()};
  // The returned pointer is not kept, since this entry is expected to be dropped from the vector.
  // It would put the same group on a terminus that already has it.
  variable(terminalDefinition("Acetyl (N-term)", kx_modification::kNterm, "", 42.010565, 42.0367));
  CModification* kept = variable(residueDefinition("Oxidation (M)", "M", 15.994915, 15.9994));
  prepareVariableModifications(0, vars, 1, fixed);
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0], kept);
}

TEST_F(PrepareVariableModifications, StacksOnAFixedModificationOfAGroup) {
  // A fixed modification of a group is built upon instead of being replaced: the variable mass
  // adds to it, 28.0 + 42.0 over the plain terminus, where an ordinary fixed one is subtracted
  // from the delta.
  auto fixedN = built(terminalDefinition("Label (N-term)", kx_modification::kNterm, "", 28.0, 28.1),
                      CModification::kGroupFixed);
  CModification* fixed[] = {fixedN.get()};
  CModification* v =
      variable(terminalDefinition("Acetyl (N-term)", kx_modification::kNterm, "", 42.0, 42.2));
  prepareVariableModifications(1, vars, 1, fixed);
  ASSERT_EQ(vars.size(), 1u);
  // The pointer is borrowed, as fixedN still owns the object, so the fixed modification must stay
  // alive as long as the base is looked at.
  EXPECT_EQ(v->baseModification, fixedN.get());
  EXPECT_DOUBLE_EQ(v->nTermMasses[0], testMasses().getNtermGroupMass(0) + 28.0 + 42.0);
  EXPECT_DOUBLE_EQ(v->nTermMasses[1], testMasses().getNtermGroupMass(1) + 28.1 + 42.2);
  EXPECT_FALSE(v->isMono);
  EXPECT_EQ(v->nTermMass, integerMass(v->nTermMasses[1]));
}

}  // namespace
}  // namespace korvex
