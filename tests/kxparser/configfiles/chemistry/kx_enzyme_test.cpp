// Enzymes built in memory: rule tables, rule numbering and the lines kept for
// writing the enzyme out.

#include "kxparser/configfiles/chemistry/kx_enzyme.h"

#include <gtest/gtest.h>

#include <string>

namespace tessolin {
namespace {

// After the rule for K and R, blocked by P, the first table marks the residues that cleave and the
// second those allowed next to the cut. P is thus 0 in both. Matching is by exact character: 'k'
// doesn't cleave and 'p' doesn't block.
TEST(Enzyme, CleavageTablesAnswerEachResidue) {
  kx_enzyme trypsin;
  trypsin.addCleavage(kx_enzyme::kCTerm, "KR", "P");
  struct Case {
    char residue;
    unsigned char cleaves;
    unsigned char allowedNeighbour;
  };
  const Case cases[] = {
      {'K', 1, 1}, {'R', 1, 1}, {'P', 0, 0}, {'k', 0, 1},
      {'p', 0, 1}, {'A', 0, 1}, {'M', 0, 1}, {'*', 0, 1},
  };
  for (const Case& c : cases) {
    // Plain char may be signed, so the cast keeps a table index from becoming negative.
    const auto code = static_cast<unsigned char>(c.residue);
    EXPECT_EQ(trypsin.cleaveTable(0)[code], c.cleaves) << c.residue;
    EXPECT_EQ(trypsin.allowedNeighbourTable(0)[code], c.allowedNeighbour) << c.residue;
  }
}

// DB is added second but becomes rule 0, because N-terminal rules are numbered before C-terminal
// ones, which keep their order of adding. Residues come back sorted, so "RK" reads "KR". A term
// value of 7 is treated as C-terminal, and numbers outside 0 to 2 give kNoTerm and empty strings.
TEST(Enzyme, RulesAreNumberedNTerminalFirst) {
  kx_enzyme enzyme;
  enzyme.addCleavage(kx_enzyme::kCTerm, "RK", "P");
  enzyme.addCleavage(kx_enzyme::kNTerm, "DB", "");
  enzyme.addCleavage(7, "M", "");
  struct Case {
    int rule;
    int term;
    const char* cleave;
    const char* restrict;
  };
  const Case cases[] = {
      {0, kx_enzyme::kNTerm, "BD", ""}, {1, kx_enzyme::kCTerm, "KR", "P"},
      {2, kx_enzyme::kCTerm, "M", ""},  {3, kx_enzyme::kNoTerm, "", ""},
      {-1, kx_enzyme::kNoTerm, "", ""},
  };
  EXPECT_EQ(enzyme.getNumberOfCleavageRules(), 3);
  for (const Case& c : cases) {
    EXPECT_EQ(enzyme.getTerm(c.rule), c.term) << c.rule;
    EXPECT_EQ(enzyme.getCleave(c.rule), c.cleave) << c.rule;
    EXPECT_EQ(enzyme.getRestrict(c.rule), c.restrict) << c.rule;
  }
}

// Even a single rule gets its [0] when it is added through addCleavage().
TEST(Enzyme, BuiltInNoCleaveIsWrittenInIndexedForm) {
  kx_enzyme noCleave;
  noCleave.setTitle("NoCleave");
  noCleave.addCleavage(kx_enzyme::kCTerm, "J", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(noCleave.toText(),
            "Title:NoCleave\n"
            "Cleavage[0]:J\n"
            "Restrict[0]:ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
            "Cterm[0]\n"
            "*\n");
}

// The raw lines start without indexes, and _addCTermRule() adds the rule without adding lines. The
// addCleavage() call then has to number the old lines [0] before it writes its own as [1], so that
// the text doesn't mix both forms.
TEST(Enzyme, AddingToAnUnindexedEnzymeIndexesItsRuleLines) {
  kx_enzyme enzyme;
  for (const char* line : {"Title:Trypsin", "cleavage:KR", "Restrict:P", "Cterm"}) {
    enzyme.addRawLine(line);
  }
  enzyme._addCTermRule("KR", "P");
  enzyme.addCleavage(kx_enzyme::kNTerm, "M", "");
  EXPECT_EQ(enzyme.toText(),
            "Title:Trypsin\n"
            "Cleavage[0]:KR\n"
            "Restrict[0]:P\n"
            "Cterm[0]\n"
            "Cleavage[1]:M\n"
            "Restrict[1]:\n"
            "Nterm[1]\n"
            "*\n");
  // Rule numbers and line indexes differ here: M is N-terminal and so is rule 0, though its lines
  // carry [1].
  EXPECT_EQ(enzyme.getCleave(0), "M");
  EXPECT_EQ(enzyme.getCleave(1), "KR");
}

// Setting a flag again rewrites its line in place, and false is written as 0 instead of removing
// the line.
TEST(Enzyme, FlagSettersKeepTheirLines) {
  kx_enzyme enzyme;
  enzyme.setTitle("Lys-C");
  enzyme.setSemiSpecific(true);
  enzyme.setIndependent(true);
  enzyme.setIndependent(false);
  EXPECT_TRUE(enzyme.isSemiSpecific());
  EXPECT_FALSE(enzyme.isIndependent());
  EXPECT_EQ(enzyme.toText(), "Title:Lys-C\nSemiSpecific:1\nIndependent:0\n*\n");
}

TEST(Enzyme, CopyIsDeepAndResetClearsEverything) {
  kx_enzyme original;
  original.setTitle("Trypsin");
  original.setSemiSpecific(true);
  original.addCleavage(kx_enzyme::kCTerm, "KR", "P");
  kx_enzyme copy;
  copy.copyFrom(original);
  // Copying an enzyme onto itself has to leave its contents intact, so copyFrom() must not clear
  // the target before reading the source.
  copy.copyFrom(copy);
  original.defaultValues();

  EXPECT_EQ(copy.getTitle(), "Trypsin");
  EXPECT_TRUE(copy.isSemiSpecific());
  EXPECT_EQ(copy.getCleave(0), "KR");
  // Counts the kept lines: the title, SemiSpecific, and the Cleavage, Restrict and Cterm lines of
  // one rule make 5. The closing star is not among them.
  EXPECT_EQ(copy.propertyCount(), 5);

  EXPECT_EQ(original.getTitle(), "");
  EXPECT_FALSE(original.isSemiSpecific());
  EXPECT_EQ(original.getNumberOfCleavageRules(), 0);
  EXPECT_EQ(original.toText(), "*\n");
  original.setValue("Title", "X");
  EXPECT_EQ(original.lineAt(0), "Title:X");
}

}  // namespace
}  // namespace tessolin
