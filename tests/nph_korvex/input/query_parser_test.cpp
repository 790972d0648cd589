/*
 * Checks how parseQuery turns a line into precursors, a source and one query per usable charge,
 * and also tests its helpers for FROM and for indexed precursor values. Most tests go through
 * QueryFixture::parse in one of two modes: check mode works on the array's scratch query and
 * leaves the array empty, while search mode stores sources and queries in it. Refusals by the
 * neighbours are staged by setting fields of the fixture before the call. The last test runs both
 * modes in several threads and compares the results with those of one thread.
 */
#include "nph_korvex/input/query_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "nph_korvex/params/charge_list.h"
#include "query_fixture.h"
#include "support/test_data.h"

namespace korvex {
namespace {

using test::QueryFixture;

// Formats a value as the parser is expected to, so an expected line can be built from mzToMr. The
// pattern must take exactly one double, and the text is cut at 63 characters.
std::string printed(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Without a FROM term the two leading numbers are m/z and intensity, and the charge comes from the
// fixture's search.charges, which is {1}.
TEST_F(QueryFixture, CheckModeLineWithoutTermsUsesTheSearchCharges) {
  ASSERT_TRUE(parse("1200.5 50", true));
  ASSERT_EQ(precursors.size(), 1u);
  EXPECT_EQ(precursors[0].mz, 1200.5);
  EXPECT_EQ(precursors[0].intensity, 50.0);
  EXPECT_EQ(precursors[0].charges, ChargeList{1});
  EXPECT_NEAR(holder.array.scratchQuery->mr, mzToMr(1200.5, 1, true), 1e-5);
  EXPECT_EQ(holder.array.scratchQuery->charge, 1);
  EXPECT_EQ(holder.peaklessQueryCount.load(), 1);
  // The fixture starts peakCount at -1, so 0 shows that the parser wrote it.
  EXPECT_EQ(peakCount, 0);
  // Nothing stays in the array.
  EXPECT_TRUE(holder.array.queries.empty());
  EXPECT_TRUE(holder.array.sources.empty());
  EXPECT_EQ(holder.array.precursorCount, 0);
}

TEST_F(QueryFixture, IntensityTermWithoutFromIsIgnored) {
  ASSERT_TRUE(parse("1200.5 INTENSITY(50)", true));
  ASSERT_EQ(precursors.size(), 1u);
  EXPECT_EQ(precursors[0].intensity, 0.0);
}

// Check mode rejects the line with message 28, whereas search mode passes over it silently and
// returns true. A caller therefore cannot take true to mean that a query was stored.
TEST_F(QueryFixture, NoLeadingNumber) {
  EXPECT_FALSE(parse("abc", true));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{28});
  recorder.clear();
  EXPECT_TRUE(parse("abc", false));
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_TRUE(holder.array.queries.empty());
}

TEST_F(QueryFixture, SyntaxErrorRejectsTheLine) {
  EXPECT_FALSE(parse("1000 foo(1)", true));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{63});
}

TEST_F(QueryFixture, OneQueryPerCharge) {
  ASSERT_TRUE(parse("0 FROM(600.5,2+ and 3+)", false));
  ASSERT_EQ(precursors.size(), 1u);
  ASSERT_EQ(holder.array.queries.size(), 2u);
  // Both charges share one source, and precursorCount below also stays at 1 because it counts
  // precursors, not queries.
  EXPECT_EQ(holder.array.sources.size(), 1u);
  EXPECT_EQ(holder.array.queries[0]->charge, 2);
  EXPECT_EQ(holder.array.queries[1]->charge, 3);
  EXPECT_NEAR(holder.array.queries[1]->mr, mzToMr(600.5, 3, true), 1e-5);
  EXPECT_EQ(holder.array.precursorCount, 1);
  EXPECT_TRUE(holder.severalChargesPerPrecursor);
  const QUERY_SOURCE& source = *holder.array.sources[0];
  // The source points at the query of its precursor's first charge, an object the array owns, so
  // the two must be removed together.
  EXPECT_EQ(source.firstQueries[0], holder.array.queries[0].get());
  EXPECT_NEAR(source.masses[0], mzToMr(600.5, 2, true), 1e-9);
}

TEST_F(QueryFixture, AChargeOutOfRangeLeavesOneQuery) {
  // 60 at 1+ is below 100 Da; at 2+ it is about 118 Da.
  ASSERT_TRUE(parse("0 FROM(60,1+,2+)", false));
  ASSERT_EQ(holder.array.queries.size(), 1u);
  EXPECT_EQ(holder.array.queries[0]->charge, 2);
  // The flag follows the charges that gave a query, not those written on the line.
  EXPECT_FALSE(holder.severalChargesPerPrecursor);
}

// At 1+ the mass is 60 - 1.007276, about 58.99 Da. Losing every mass is not an error of the line:
// both modes return true, and the warning belongs to check mode.
TEST_F(QueryFixture, CheckModeReportsOutOfRangeMasses) {
  ASSERT_TRUE(parse("0 FROM(60,1+)", true));
  EXPECT_TRUE(precursors.empty());
  EXPECT_EQ(recorder.numbers(), std::vector<int>{133});
  recorder.clear();
  ASSERT_TRUE(parse("0 FROM(60,1+)", false));
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_TRUE(holder.array.sources.empty());
}

TEST_F(QueryFixture, FromTermsInIndexOrder) {
  // Index 1 without an index 0 still lands in slot 0, since the list is filled without gaps.
  ASSERT_TRUE(parse("0 FROM[1](700,1+)", true));
  ASSERT_EQ(precursors.size(), 1u);
  EXPECT_EQ(precursors[0].mz, 700.0);

  // The terms stand in the order 2, 0, 1 and come out sorted by index, with INTENSITY[2] following
  // its FROM. The precursor left in the vector by the call above is replaced: the size is 3, not
  // 4.
  ASSERT_TRUE(parse("0 FROM[2](800,1+) INTENSITY[2](9) FROM(600,1+) FROM[1](700,1+)", false));
  ASSERT_EQ(precursors.size(), 3u);
  EXPECT_EQ(precursors[0].mz, 600.0);
  EXPECT_EQ(precursors[1].mz, 700.0);
  EXPECT_EQ(precursors[2].mz, 800.0);
  EXPECT_EQ(precursors[2].intensity, 9.0);
  ASSERT_EQ(holder.array.queries.size(), 3u);
  EXPECT_EQ(holder.array.queries[2]->precursorIndex, 2);
  EXPECT_EQ(holder.array.queries[2]->intensity, 9.0);
  EXPECT_EQ(holder.array.precursorCount, 3);
}

// A missing charge gives an empty list and "Mr" gives charge 0, so the two can be told apart.
// Matching ignores case, and blanks around the charge or after the term do no harm.
TEST(FromTermTest, Table) {
  struct Case {
    const char* term;
    bool read;
    int index;
    double mz;
    ChargeList charges;
  };
  const Case cases[] = {
      {"FROM(512.731,2+)", true, 0, 512.731, {2}},
      {"from[3](512.7,2+,3+) ", true, 3, 512.7, {2, 3}},
      {"FROM(512.7)", true, 0, 512.7, {}},
      {"FROM(512.7, Mr )", true, 0, 512.7, {0}},
      {"FROM[-1](512.7,2+)", false, 0, 0, {}},
      {"FROM[x](512.7,2+)", false, 0, 0, {}},
      {"FROM[1]512.7,2+)", false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    // The starting values appear in no expected result, so an output the parser forgot to set
    // shows up. The 9 in charges also proves that the list is cleared when the term names no
    // charge.
    int index = -5;
    double mz = 0.0;
    ChargeList charges{9};
    EXPECT_EQ(parseFromTerm(c.term, index, mz, charges), c.read) << c.term;
    // After a refusal the outputs are not compared, so callers should not rely on them.
    if (!c.read) continue;
    EXPECT_EQ(index, c.index) << c.term;
    EXPECT_EQ(mz, c.mz) << c.term;
    EXPECT_EQ(charges, c.charges) << c.term;
  }
}

TEST_F(QueryFixture, PrecursorValueTerms) {
  int index = -1;
  double value = 0.0;
  EXPECT_TRUE(parsePrecursorValueTerm("ION_MOBILITY[2](0.75)", kTermIonMobility, 1, index, value));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(value, 0.75);
  // A negative index is refused without a message; the missing "]" in the next two calls is
  // refused with one, whose number depends on the kind of term.
  EXPECT_FALSE(parsePrecursorValueTerm("INTENSITY[-2](5)", kTermIntensity, 1, index, value));
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_FALSE(parsePrecursorValueTerm("INTENSITY[2(5)", kTermIntensity, 4, index, value));
  EXPECT_FALSE(parsePrecursorValueTerm("ION_MOBILITY[2(5)", kTermIonMobility, 4, index, value));
  EXPECT_EQ(recorder.numbers(), (std::vector<int>{366, 617}));
}

// The buffer holds the line rewritten for a single mass. After a line with two charges it shows
// the last one, so FROM names 3+ alone and the leading number is 3 x 500.5 - 3 x 1.007276 =
// 1498.478172. The Mr[1] term is left out, and the other terms are carried over as written.
TEST_F(QueryFixture, SingleMassLineIsWrittenExactly) {
  ASSERT_TRUE(
      parse("0 FROM(500.5,2+,3+) INTENSITY(20) ION_MOBILITY(0.8) TITLE(a b) "
            "Mr[1](3) IONS(300:1)",
            false));
  const std::string expected = printed("%f", mzToMr(500.5, 3, true)) +
                               " FROM(500.500000,3+) INTENSITY(20.000000) "
                               "ION_MOBILITY(0.800000) TITLE(a b) IONS(300:1) ";
  EXPECT_EQ(buffers.singleMass, expected);

  // An intensity of zero is not written, so the INTENSITY term disappears from the rewritten line.
  ASSERT_TRUE(parse("0 FROM(500.5,2+) INTENSITY(0) TITLE(x)", false));
  EXPECT_EQ(buffers.singleMass,
            printed("%f", mzToMr(500.5, 2, true)) + " FROM(500.500000,2+) TITLE(x) ");
}

TEST_F(QueryFixture, HugeIntensityDoesNotOverrunTheLine) {
  ASSERT_TRUE(parse("0 FROM(500.5,2+) INTENSITY(1e300)", false));
  // Printed with %f, 1e300 has 301 digits before the point, so the buffer must grow with the
  // value. The nine characters checked below are the end of that term.
  ASSERT_GT(buffers.singleMass.size(), 300u);
  EXPECT_EQ(holder.array.queries.back()->intensity, 1e300);
  EXPECT_EQ(buffers.singleMass.substr(buffers.singleMass.size() - 9), ".000000) ");
}

TEST_F(QueryFixture, SearchModeSourceAndParameters) {
  // The fixture passes line number 8 with source index 8 - 1 = 7, and the source and its queries
  // must both carry it.
  ASSERT_TRUE(parse("0 FROM(500.5,2+) TITLE(My%20Run) SCANS(17)", false, nullptr, 8));
  ASSERT_EQ(holder.array.sources.size(), 1u);
  const QUERY_SOURCE& source = *holder.array.sources[0];
  EXPECT_EQ(source.sourceIndex, 7);
  EXPECT_FALSE(source.checkOnly);
  // Parameter texts keep their percent-encoding here and are stored with the term's name in lower
  // case.
  EXPECT_EQ(source.getParameterText(0), "title=My%20Run");
  EXPECT_EQ(source.getParameterText(1), "scans=17");
  EXPECT_EQ(holder.array.queries[0]->sourceIndex, 7);
  EXPECT_EQ(holder.array.queries[0]->mass, massToInt(holder.array.queries[0]->mr));

  CQueryArray own(&context);
  // The second-to-last argument is false here, and the source gets 0 instead of the 99 that
  // follows it. The peak count pointer may be null.
  ASSERT_TRUE(parseQuery(&context, own, "0 FROM(500.5,2+)", precursors, 3, false, false, nullptr,
                         buffers, false, 99));
  EXPECT_EQ(own.sources[0]->sourceIndex, 0);
}

TEST_F(QueryFixture, RefusedModificationsRemoveTheLineAndWarnOnce) {
  neighbours.acceptModifications = false;
  // Starting from 4 shows that a removed line sets the count back to its earlier value, not to
  // zero. The second line has two precursors, so more than one has to be undone.
  holder.array.precursorCount = 4;
  ASSERT_TRUE(parse("0 FROM(500.5,2+) IT_MODS(Oxidation%20%28M%29)", false));
  ASSERT_TRUE(parse("0 FROM(600.5,2+) FROM[1](700,2+) IT_MODS(Oxidation%20%28M%29)", false));
  EXPECT_TRUE(holder.array.sources.empty());
  EXPECT_TRUE(holder.array.queries.empty());
  EXPECT_EQ(holder.array.precursorCount, 4);
  // Both lines are refused, yet one message is recorded, so the warning is remembered across calls
  // that share a context.
  EXPECT_EQ(recorder.numbers(), std::vector<int>{493});
}

TEST_F(QueryFixture, ARefusalAtALaterMassRemovesTheWholeLine) {
  ASSERT_TRUE(parse("0 FROM(500.5,2+)", false));
  // Set after the first line so that line does not use it up. The 2+ mass is then accepted and the
  // 3+ mass refused, and the query already stored for 2+ must go too, while the earlier line
  // stays.
  neighbours.acceptedCalls = 1;
  ASSERT_TRUE(parse("0 FROM(600.5,2+,3+)", false));
  ASSERT_EQ(holder.array.queries.size(), 1u);
  ASSERT_EQ(holder.array.sources.size(), 1u);
  EXPECT_NEAR(holder.array.queries[0]->mr, mzToMr(500.5, 2, true), 1e-5);
  EXPECT_EQ(holder.array.precursorCount, 1);
}

TEST_F(QueryFixture, ModGroupCompositionIsAddedOnce) {
  // Takes comp() texts as they are, so the bare "13C" does not have to pass the real composition
  // parser.
  neighbours.realComp = false;
  neighbours.composition = "13c";
  ASSERT_TRUE(parse("0 FROM(500.5,2+)", false));
  ASSERT_TRUE(parse("0 FROM(500.5,2+) comp(13C)", false));
  const QUERY& added = *holder.array.queries[0];
  ASSERT_EQ(added.compCount, 1);
  EXPECT_EQ(added.compTexts[0], "13C");
  // Origin 0 marks a composition that came from the modification groups, and 1 one written on the
  // line, as the next query shows.
  EXPECT_EQ(added.compOrigins[0], 0);
  EXPECT_NE(added.flags & kQueryHasComp, 0);
  // The line's comp() equals the upper-cased text, not the groups' own.
  const QUERY& written = *holder.array.queries[1];
  ASSERT_EQ(written.compCount, 2);
  EXPECT_EQ(written.compOrigins, (std::vector<int>{1, 0}));

  neighbours.composition = "13C";
  ASSERT_TRUE(parse("0 FROM(500.5,2+) comp(13C)", false));
  // Now the two texts match exactly, so the groups' composition is not added a second time.
  EXPECT_EQ(holder.array.queries[2]->compCount, 1);
}

// A tag that fits no mass does not reject the line: search mode reports it with the term's text
// and check mode says nothing. Parsing also changes the shared search parameters, recording that
// fragment terms are present.
TEST_F(QueryFixture, TagThatFitsNoMassIsReported) {
  neighbours.tagsFit = false;
  ASSERT_TRUE(parse("0 FROM(500.5,2+) tag(100.1,PEP,900.2)", false));
  ASSERT_EQ(recorder.numbers(), std::vector<int>{471});
  EXPECT_EQ(recorder.messages[0].args[0], "tag(100.1,PEP,900.2)");
  EXPECT_TRUE(search.fragmentTermsPresent);
  EXPECT_FALSE(search.massOnlyQueries);
  recorder.clear();
  ASSERT_TRUE(parse("0 FROM(500.5,2+) tag(100.1,PEP,900.2)", true));
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(QueryFixture, FailingTermRejectsTheLine) {
  // A tolerance of zero is refused, and one failing term is enough to reject a line whose mass is
  // valid.
  EXPECT_FALSE(parse("0 FROM(500.5,2+) PEPTOL(0,Da)", true));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{168});
}

TEST_F(QueryFixture, PeakCountOfTheLastQuery) {
  ASSERT_TRUE(parse("0 FROM(500.5,2+) IONS(300:1,301:1,302:1)", true));
  EXPECT_EQ(peakCount, 3);
  EXPECT_EQ(holder.peaklessQueryCount.load(), 0);
  // The scratch query's peaks are emptied before the call returns, so the count has to be read
  // through the peakCount output.
  EXPECT_TRUE(holder.array.scratchQuery->peaks.empty());
}

TEST_F(QueryFixture, UnknownItModsNameInCheckMode) {
  tessolin::kx_umod_configfile unimod;
  unimod.setFileName(test::testDataPath("kxparser/configfiles/unimod_small.xml").string().c_str());
  unimod.setSchemaFileName(
      test::testDataPath("kxparser/configfiles/unimod_2_minimal.xsd").string().c_str());
  unimod.read();
  ASSERT_TRUE(unimod.errs().isOk()) << unimod.errs().lastText();
  // The context keeps a bare pointer, so the table must outlive the parse call.
  context.unimod = &unimod;
  ASSERT_TRUE(parse("0 FROM(500.5,2+) IT_MODS(Oxidation%20%28M%29,Nothing%20%28K%29)", true));
  ASSERT_EQ(recorder.numbers(), std::vector<int>{135});
  // The message gives the decoded name. The known Oxidation (M) beside it causes none, and the
  // line is still accepted.
  EXPECT_EQ(recorder.messages[0].args, std::vector<std::string>{"Nothing (K)"});
}

// Lines for the thread tests: some with peaks, some without, intensities
// that differ.
std::vector<std::string> threadLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    std::string line = "0 FROM(" + std::to_string(400 + i) + ",2+) INTENSITY(" +
                       std::to_string(i % 3 == 0 ? 5 : 7) + ")";
    if (i % 4 == 0) line += " IONS(300:1,301:2)";
    lines.push_back(line);
  }
  return lines;
}

TEST_F(QueryFixture, FourThreadsMatchOne) {
  const std::vector<std::string> lines = threadLines();
  // Parses all lines with the given number of threads, one array per thread, and merges the arrays
  // into the holder. The thread count must divide 40, because share is rounded down and leftover
  // lines would be skipped.
  auto run = [&](int threadCount, bool checkMode) {
    holder.resetForPass();
    holder.peaklessQueryCount = 0;
    std::vector<std::unique_ptr<CQueryArray>> arrays;
    for (int t = 0; t < threadCount; ++t) arrays.push_back(std::make_unique<CQueryArray>(&context));
    std::vector<std::thread> threads;
    const std::size_t share = lines.size() / static_cast<std::size_t>(threadCount);
    for (int t = 0; t < threadCount; ++t) {
      // The loop variable t is captured by value because it changes while the threads run. Line
      // buffers and precursors belong to the thread; the context and its holder are shared.
      threads.emplace_back([&, t] {
        QueryLineBuffers own;
        std::vector<QueryPrecursor> found;
        for (std::size_t i = t * share; i < (t + 1) * share; ++i) {
          EXPECT_TRUE(parseQuery(&context, *arrays[static_cast<std::size_t>(t)], lines[i], found,
                                 static_cast<int>(i + 1), checkMode, false, nullptr, own,
                                 !checkMode, static_cast<int>(i)));
        }
      });
    }
    // All threads must have ended before merging, and the arrays are merged in thread order so the
    // queries keep the order of the lines.
    for (std::thread& thread : threads) thread.join();
    for (auto& array : arrays) holder.mergeThreadArray(*array);
  };
  run(1, true);
  const int peakless = holder.peaklessQueryCount.load();
  EXPECT_EQ(peakless, 30);
  run(4, true);
  EXPECT_EQ(holder.peaklessQueryCount.load(), peakless);
  EXPECT_TRUE(holder.array.queries.empty());

  run(1, false);
  EXPECT_EQ(holder.array.queries.size(), 40u);
  EXPECT_TRUE(holder.intensitySeen);
  EXPECT_TRUE(holder.intensitiesDiffer);
  EXPECT_EQ(holder.firstIntensity, 5.0);
  run(4, false);
  EXPECT_EQ(holder.array.queries.size(), 40u);
  EXPECT_EQ(holder.array.precursorCount, 40);
  EXPECT_TRUE(holder.intensitySeen);
  EXPECT_TRUE(holder.intensitiesDiffer);
  EXPECT_EQ(holder.firstIntensity, 5.0);
  // Entry 10 is the first line of the second thread; its index comes from the position in the
  // whole input, not in the thread's share.
  EXPECT_EQ(holder.array.sources[10]->sourceIndex, 10);
}

}  // namespace
}  // namespace korvex
