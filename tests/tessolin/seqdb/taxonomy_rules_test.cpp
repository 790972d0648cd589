/*
 * Checks how TAXONOMY_RULES takes over a kx_taxonomyrules section. fillFromConfig copies the
 * section's settings into the record, compiles its patterns and cuts lists that are too long, and
 * clear brings the defaults back. The sections come from a test korvex.dat or are put together in
 * the test. Where patterns are compiled the code runs in a sandbox child, so that messages can be
 * counted in its error log and an early exit would show in the exit code.
 */
#include "tessolin/seqdb/taxonomy_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

// Reduces the entries to their names, so that a list can be compared in one step, order included.
std::vector<std::string> fileNames(const std::vector<kx_taxonomyfile>& files) {
  std::vector<std::string> names;
  for (const kx_taxonomyfile& file : files) names.push_back(file.getFile());
  return names;
}

// Lists the defaults that both a new and a cleared record must show. The section member is left
// out on purpose: clear() does not reset it, as the end of the next but one test shows.
void expectCleared(const TAXONOMY_RULES& record) {
  EXPECT_FALSE(record.enabled);
  EXPECT_EQ(record.errorLevel, 1);
  EXPECT_TRUE(record.concatRefFileLines);
  EXPECT_TRUE(record.noBreakDescLineIf.empty());
  EXPECT_STREQ(record.srcDatabaseRule.pattern, "");
  EXPECT_EQ(record.srcDatabaseRule.compiled, nullptr);
  EXPECT_TRUE(record.speciesFiles.empty());
  EXPECT_TRUE(record.rules.empty());
  EXPECT_STREQ(record.defaultRule.rule.pattern, "");
  EXPECT_TRUE(record.prefixRemoves.empty());
  EXPECT_EQ(record.kindPatterns[kx_taxonomyrules::kPdb], "");
  EXPECT_STREQ(record.quickRefSearch, "");
  EXPECT_TRUE(record.gencodeFiles.empty());
  EXPECT_EQ(record.taxId, -1);
  EXPECT_FALSE(record.taxIdGiven);
  EXPECT_TRUE(record.standardTranslation);
}

TEST(TaxonomyRules, ANewOrClearedRecordHoldsTheDefaults) {
  TAXONOMY_RULES record;
  expectCleared(record);
  // A null section is allowed and leaves the record with its defaults.
  record.fillFromConfig(nullptr);
  expectCleared(record);
}

TEST(TaxonomyRules, FilledFromKorvexDatWithItsRulesCompiled) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    const std::string path = korvex::test::testDataPath("tessolin/records_korvex.dat").string();
    kx_datfile datFile(path.c_str(), 0);
    // Stops the child's body before a section is taken from a file that could not be read. The
    // assertion leaves only the lambda; the parent learns of it through the exit code.
    ASSERT_TRUE(datFile.isOk()) << datFile.lastText();
    TAXONOMY_RULES record;
    record.fillFromConfig(datFile.getTaxonomyRules(3));

    EXPECT_EQ(record.section.getIdentifier(), "Example FASTA");
    EXPECT_TRUE(record.enabled);
    EXPECT_EQ(record.errorLevel, 2);
    EXPECT_TRUE(record.fromRefFile);
    EXPECT_FALSE(record.concatRefFileLines);
    EXPECT_EQ(record.descriptionLineSep, 1);
    EXPECT_EQ(record.noBreakDescLineIf, (std::vector<std::string>{"SP|", "TR|"}));

    EXPECT_STREQ(record.srcDatabaseRule.pattern, ">\\([^ ]*\\)");
    ASSERT_NE(record.srcDatabaseRule.compiled, nullptr);
    char out[64];
    // Runs a rule to show that its compiled form works and not just that it exists: from ">gi|12
    // x" it takes what lies between ">" and the blank. The buffer size is passed along to bound
    // the result.
    EXPECT_STREQ(extractByRule(">gi|12 x", out, sizeof out, &record.doThisRuleFirst, false),
                 "gi|12");
    EXPECT_STREQ(record.accFromSpeciesLine.pattern, "\\(.*\\)");

    // The files keep the order of the section, and each keeps its own kind, as the second one
    // shows.
    EXPECT_EQ(fileNames(record.speciesFiles),
              (std::vector<std::string>{"names.dmp", "gi_taxid_prot.bin"}));
    EXPECT_EQ(record.speciesFiles[1].getKind(), kx_taxonomyrules::kGi2TaxId);
    EXPECT_EQ(fileNames(record.strStrFiles), std::vector<std::string>{"names.dmp"});
    EXPECT_EQ(fileNames(record.nodesFiles), std::vector<std::string>{"nodes.dmp"});
    EXPECT_EQ(fileNames(record.gencodeFiles), std::vector<std::string>{"gencode.dmp"});

    // Asserted rather than expected, since the lines below index both rules.
    ASSERT_EQ(record.rules.size(), 2u);
    EXPECT_STREQ(record.rules[0].name, "1");
    EXPECT_EQ(record.rules[0].kind, kx_taxonomyrules::kGi2TaxId);
    EXPECT_EQ(record.rules[0].chopFlags, 0);
    EXPECT_NE(record.rules[0].rule.compiled, nullptr);
    EXPECT_STREQ(record.rules[1].name, "TWO");
    EXPECT_EQ(record.rules[1].kind, kx_taxonomyrules::kNcbi);
    // The chop flags are single bits joined by "or", so one rule can carry several; the first rule
    // has none.
    EXPECT_EQ(record.rules[1].chopFlags, kx_taxonomyrule::kChopP | kx_taxonomyrule::kChopW);

    EXPECT_EQ(record.defaultRule.kind, kx_taxonomyrules::kSwissProt);
    EXPECT_EQ(record.defaultRule.chopFlags, kx_taxonomyrule::kChopS);
    // The default rule has a kind, flags and a compiled pattern like the listed ones, but no name.
    EXPECT_STREQ(record.defaultRule.name, "");
    EXPECT_NE(record.defaultRule.rule.compiled, nullptr);
    // The texts as the section reader keeps them.
    const kx_taxonomyrules& section = *datFile.getTaxonomyRules(3);
    EXPECT_EQ(record.strStrRule.rule.pattern, section.getStrStrRule()->getRule()->getNameString());
    EXPECT_EQ(record.prefixRemoves,
              (std::vector<std::string>{section.getPrefixRemove(0), section.getPrefixRemove(1)}));
    EXPECT_EQ(record.suffixRemoves, std::vector<std::string>{section.getSuffixRemove(0)});
    EXPECT_EQ(record.kindPatterns[kx_taxonomyrules::kPdb], "^\\([0-9A-Z]*\\)");
    EXPECT_EQ(record.kindPatterns[kx_taxonomyrules::kSwissProt],
              kx_taxonomyrules::kDefaultSwissProtRegex);
    EXPECT_STREQ(record.quickRefSearch, "OS=");
    // A TaxID of -1 goes together with taxIdGiven being false; section 4 below shows the opposite
    // pair.
    EXPECT_EQ(record.taxId, -1);
    EXPECT_FALSE(record.taxIdGiven);
    EXPECT_FALSE(record.standardTranslation);

    // Refilling from a section with a TaxID and no rules leaves nothing of
    // the first one.
    record.fillFromConfig(datFile.getTaxonomyRules(4));
    EXPECT_EQ(record.taxId, 9606);
    EXPECT_TRUE(record.taxIdGiven);
    EXPECT_TRUE(record.rules.empty());
    EXPECT_TRUE(record.speciesFiles.empty());
    EXPECT_STREQ(record.srcDatabaseRule.pattern, "");
    EXPECT_TRUE(record.standardTranslation);

    record.clear();
    expectCleared(record);
    // clear() resets the engine's own fields, so taxId is -1 again, but the copied section still
    // has the TaxID of the last fill.
    EXPECT_EQ(record.section.getTaxID(), 9606);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.errorLog(), "");
}

TEST(TaxonomyRules, ARuleThatIsNotOneSubExpressionStaysUncompiled) {
  kx_taxonomyrules section;
  kx_taxonomyrule rule;
  rule.setLabel("PAIR");
  // A well-formed expression with two sub-expressions, which leaves open which of them is the
  // result. The pattern set below has a parenthesis that is never closed and cannot be compiled at
  // all.
  rule.getRule()->setPattern("\\(a\\)\\(b\\)");
  section.addRule(rule);
  section.getSrcDatabaseRule()->setPattern("\\(open");
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([&] {
    TAXONOMY_RULES record;
    record.fillFromConfig(&section);
    ASSERT_EQ(record.rules.size(), 1u);
    // The text of the pattern is kept although there is no compiled form, so code that uses a rule
    // has to test compiled and not the text.
    EXPECT_STREQ(record.rules[0].rule.pattern, "\\(a\\)\\(b\\)");
    EXPECT_EQ(record.rules[0].rule.compiled, nullptr);
    EXPECT_STREQ(record.srcDatabaseRule.pattern, "\\(open");
    EXPECT_EQ(record.srcDatabaseRule.compiled, nullptr);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // The two patterns fail for different reasons, so messages 127 and 128 are each logged once, and
  // filling goes on after the first failure.
  EXPECT_EQ(sandbox.timesLogged(128), 1) << sandbox.errorLog();
  EXPECT_EQ(sandbox.timesLogged(127), 1);
}

TEST(TaxonomyRules, ListsBeyondTheirCapacityAreCut) {
  kx_taxonomyrules section;
  // Every list gets more elements than its limit, and each element carries its index in its text,
  // so that it can be told which ones are kept.
  for (int i = 0; i < 25; ++i) {
    kx_taxonomyrule rule;
    rule.setLabel(std::to_string(i));
    section.addRule(rule);
    section.addSpeciesFile(kx_taxonomyfile(kx_taxonomyrules::kNcbi, "f" + std::to_string(i)));
  }
  for (int i = 0; i < 120; ++i) section.addPrefixRemove("p" + std::to_string(i));
  for (int i = 0; i < 310; ++i) section.addNoBreakDescLineIf("n" + std::to_string(i));
  section.setQuickRefSearch(std::string(150, 'q'));

  TAXONOMY_RULES record;
  record.fillFromConfig(&section);
  EXPECT_EQ(record.rules.size(), TAXONOMY_RULES::kMaxRules);
  // Labels run from 0 to 24. The last one kept is 19, so the first 20 rules stay and the 5 at the
  // end are dropped.
  EXPECT_STREQ(record.rules.back().name, "19");
  EXPECT_EQ(record.speciesFiles.size(), TAXONOMY_RULES::kMaxFiles);
  EXPECT_EQ(record.prefixRemoves.size(), TAXONOMY_RULES::kMaxRemoves);
  EXPECT_EQ(record.noBreakDescLineIf.size(), TAXONOMY_RULES::kMaxNoBreakDescLineIf);
  // Of the 150 characters 99 remain, and the text still ends with a zero, as reading it back into
  // a string requires.
  EXPECT_EQ(std::string(record.quickRefSearch), std::string(99, 'q'));
}

}  // namespace
}  // namespace tessolin
