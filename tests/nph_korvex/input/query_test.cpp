/*
 * Feeds single query terms to QUERY::parseTerm and checks what the query keeps, which message
 * numbers are recorded and whether the term is accepted. Most tests take a query from makeQuery,
 * pass it terms through apply, then read the query's public fields and the fixture's recorder.
 * Terms passed to one query build on each other, so peaks, tags and limits carry over from call to
 * call. The search settings and the recorder belong to the fixture and are shared by the queries
 * of a test, which is why table loops clear the recorder before each case. Smaller tests cover
 * mass rounding, parameter text, tag patterns and the search-wide flags a query raises.
 */
#include "nph_korvex/input/query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "query_fixture.h"

namespace korvex {
namespace {

using test::QueryFixture;

// A term of n peaks, 100.00, 100.01, ..., each with intensity 5.
std::string ionsTerm(int n, double start = 100.0) {
  // std::to_string writes six decimals, so n = 2 gives "IONS(100.000000:5,100.010000:5)". The step
  // of 0.01 keeps the peaks distinct.
  std::string term = "IONS(";
  for (int i = 0; i < n; ++i) {
    if (i > 0) term += ",";
    term += std::to_string(start + i * 0.01) + ":5";
  }
  return term + ")";
}

// Takes the term by value, so nothing parseTerm does to its argument reaches the caller's text.
// The m/z variable is only a place for parseTerm to work on and is dropped. The line number
// matters to tests that check message arguments.
bool apply(QUERY& query, int kind, std::string term, int lineNumber = 3) {
  double mz = 0.0;
  return query.parseTerm(kind, term, lineNumber, mz, 1);
}

TEST(QueryMassTest, MassIsMrIn65536thsRoundedHalfUp) {
  EXPECT_EQ(massToInt(1000.0), 65536000);
  EXPECT_EQ(massToInt(1.0 / 65536.0 * 0.49), 0);
  EXPECT_EQ(massToInt(1.0 / 65536.0 * 0.5), 1);
  EXPECT_EQ(massToInt(1234.56789), static_cast<std::int32_t>(1234.56789 * 65536.0 + 0.5));
}

// The third argument of add becomes the bracketed number, and -1 leaves the brackets out.
// Parentheses in a value are written as %28 and %29. The query term at position 3 exists but gives
// empty text, the same answer as the positions 4 and -1 outside the list.
TEST_F(QueryFixture, ParameterTextForTheResultsFile) {
  QUERY_SOURCE source(&context, false);
  ASSERT_TRUE(source.parameters.add(kTermTitle, "a(b)", -1));
  ASSERT_TRUE(source.parameters.add(kTermIndex, "7", -1));
  ASSERT_TRUE(source.parameters.add(kTermScansIndexed, "1041", 2));
  ASSERT_TRUE(source.parameters.add(kTermQuery, "12", -1));
  EXPECT_EQ(source.getParameterText(0), "title=a%28b%29");
  EXPECT_EQ(source.getParameterText(1), "index=7");
  EXPECT_EQ(source.getParameterText(2), "scans[2]=1041");
  EXPECT_EQ(source.getParameterText(3), "");
  EXPECT_EQ(source.getParameterText(4), "");
  EXPECT_EQ(source.getParameterText(-1), "");
}

// Fields are filled first so that the reset has something to clear. The argument of reset becomes
// the new checkOnly value, and the context pointer must survive because parsing still needs it.
TEST_F(QueryFixture, ResetKeepsOnlyContextAndCheckOnly) {
  QUERY query = makeQuery(1000.0, 500.0, 2);
  query.itMods = {"x"};
  query.instrument = "ESI";
  query.reset(true);
  EXPECT_TRUE(query.checkOnly);
  EXPECT_EQ(query.context, &context);
  EXPECT_EQ(query.flags, 0);
  EXPECT_EQ(query.mr, 0.0);
  EXPECT_TRUE(query.itMods.empty());
  EXPECT_TRUE(query.instrument.empty());
}

// The check of a line as it is read warns once per term; the search's own
// parse of the same line keeps the same peaks and says nothing again.
TEST_F(QueryFixture, TenThousandPeaksKeptWithOneWarningPerTermWhenChecked) {
  // One peak more than the limit is enough to show the cut: 10001 are offered, 10000 are counted
  // and message 31 appears once.
  QUERY checked = makeQuery(500.0, 0.0, 1, true);
  ASSERT_TRUE(apply(checked, kTermIons, ionsTerm(10001)));
  EXPECT_EQ(checked.peakCount, 10000);
  EXPECT_EQ(recorder.numbers(), std::vector<int>{31});
  // The limit counts over the whole query, not per term. This term finds it already reached, so
  // neither of its two peaks is added and it earns a warning of its own.
  ASSERT_TRUE(apply(checked, kTermIons, ionsTerm(2, 300.0)));
  EXPECT_EQ(checked.peakCount, 10000);
  EXPECT_EQ(recorder.numbers(), (std::vector<int>{31, 31}));

  QUERY searched = makeQuery(500.0, 0.0, 1);
  ASSERT_TRUE(apply(searched, kTermIons, ionsTerm(10001)));
  ASSERT_TRUE(apply(searched, kTermIons, ionsTerm(2, 300.0)));
  EXPECT_EQ(searched.peakCount, 10000);
  EXPECT_EQ(searched.peaks.size(), 10000u);
  // The recorder was not cleared, so the same two entries as before mean that the search's parse
  // added none.
  EXPECT_EQ(recorder.numbers(), (std::vector<int>{31, 31}));
}

// Peaks stay in the order the terms give them and are not sorted by m/z: 150 comes last although
// it is the smallest.
TEST_F(QueryFixture, SecondIonsTermAddsAfterTheFirst) {
  QUERY query = makeQuery(500.0, 0.0, 1);
  ASSERT_TRUE(apply(query, kTermIons, "IONS(200:1,201:2)"));
  ASSERT_TRUE(apply(query, kTermIons, "IONS(150:3)"));
  ASSERT_EQ(query.peakCount, 3);
  EXPECT_EQ(query.peaks[2].mz, 150.0);
  EXPECT_EQ(query.peaks[2].intensity, 3.0);
}

// Terms are read in upper case; a series prefix and an exponent may come in
// either case.
TEST_F(QueryFixture, ALowerCaseTermReadsAsItsUpperCase) {
  // The first peak joins a series prefix to an exponent, so "b-2e2" must be split at the first '-'
  // into series b and the number 200.
  QUERY lower = makeQuery(1000.0, 0.0, 1);
  QUERY upper = makeQuery(1000.0, 0.0, 1);
  ASSERT_TRUE(apply(lower, kTermIons, "ions(b-2e2:1,2.01e2:2)"));
  ASSERT_TRUE(apply(upper, kTermIons, "IONS(B-2E2:1,2.01E2:2)"));
  EXPECT_EQ(lower.flags, upper.flags);
  ASSERT_EQ(lower.peakCount, 2);
  ASSERT_EQ(upper.peakCount, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lower.peaks[i].mz, upper.peaks[i].mz);
    EXPECT_EQ(lower.peaks[i].intensity, upper.peaks[i].intensity);
  }
  // Comparing the two queries would also pass if both were read wrongly in the same way, so one
  // value is pinned to its number.
  EXPECT_EQ(lower.peaks[0].mz, 200.0);
}

// A peak's third field is its charge as strtol reads it: short digit runs
// are read without the call, everything else as strtol reads it.
TEST_F(QueryFixture, APeaksChargeFieldReadsAsStrtolReadsIt) {
  // The list mixes signs, leading blanks, trailing text, empty input and digit runs around nine
  // and ten digits, where a value may stop fitting an int.
  const char* charges[] = {
      "0",   "2",  "-2",        "+2",         " 3",          "2+",          "2x",  "-",   "--2", "",
      "007", "-0", "123456789", "1234567890", "99999999999", "-2147483649", "3e2", "1.5", "x"};
  for (const char* charge : charges) {
    SCOPED_TRACE(charge);
    QUERY query = makeQuery(500.0, 0.0, 1);
    ASSERT_TRUE(apply(query, kTermIons, std::string("IONS(200:1:") + charge + ")"));
    ASSERT_EQ(query.peaks.size(), 1u);
    // The expected value goes through the same narrowing as the stored field. "3e2" gives 3, "1.5"
    // gives 1 and "--2" gives 0, while 123456789 keeps only its low 16 bits and becomes -13035.
    EXPECT_EQ(query.peaks[0].charge,
              static_cast<std::int16_t>(static_cast<int>(std::strtol(charge, nullptr, 10))));
  }
}

// Code that handles a check-only query must go by peakCount, since the peaks vector stays empty.
TEST_F(QueryFixture, CheckOnlyQueryCountsPeaksWithoutStoringThem) {
  QUERY query = makeQuery(500.0, 0.0, 1, true);
  ASSERT_TRUE(apply(query, kTermIons, "IONS(200:1,201:2)"));
  EXPECT_EQ(query.peakCount, 2);
  EXPECT_TRUE(query.peaks.empty());
}

// A peak at 0.6 is dropped and one at 0.61 is kept, so the limit itself is excluded. Three peaks
// are dropped over two queries, yet message 276 is recorded once.
TEST_F(QueryFixture, PeaksAtOrBelowTheMinimumMzWarnOncePerProcess) {
  QUERY first = makeQuery(500.0, 400.0, 1);
  ASSERT_TRUE(apply(first, kTermIons, "IONS(0.05:1,0.6:1,0.61:1)"));
  EXPECT_EQ(first.peakCount, 1);
  EXPECT_EQ(first.peaks[0].mz, 0.61);
  QUERY second = makeQuery(500.0, 400.0, 1);
  ASSERT_TRUE(apply(second, kTermIons, "IONS(0.05:1,300:1)"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{276});
}

// At charge 2 the isotopes lie 0.5 apart, so 1251.26 and the four peaks up to 1253.26 are dropped,
// while 1253.76 is one step too far. 1251.5 is 0.24 and 0.26 away from its neighbours, outside the
// tolerance of 0.1. The positions start from the query's m/z of 1251.26; one worked out from the
// mass of 2500 would be near 1251.01.
TEST_F(QueryFixture, PeaksOnThePrecursorIsotopesAreDropped) {
  search.fragmentTolerance = 0.1;
  QUERY query = makeQuery(2500.0, 1251.26, 2);
  ASSERT_TRUE(apply(query, kTermIons,
                    "IONS(1250.0:1,1251.26:1,1251.76:1,1252.26:1,1252.76:1,1253.26:1,"
                    "1253.76:1,1251.5:1)"));
  std::vector<double> kept;
  for (const PeakRecord& peak : query.peaks) kept.push_back(peak.mz);
  EXPECT_EQ(kept, (std::vector<double>{1250.0, 1253.76, 1251.5}));
}

TEST_F(QueryFixture, CutOutWindowIsOpenAtBothEnds) {
  // The offsets are divided by the charge before they are applied to the m/z: 500 - 2/2 = 499 and
  // 500 + 2/2 = 501. Peaks exactly on either edge are kept.
  search.precursorCutOutLow = -2.0;
  search.precursorCutOutHigh = 2.0;
  QUERY query = makeQuery(999.0, 500.0, 2);
  // z = 2: the window is (499, 501).
  ASSERT_TRUE(apply(query, kTermIons, "IONS(499:1,499.01:1,500:1,500.99:1,501:1)"));
  std::vector<double> kept;
  for (const PeakRecord& peak : query.peaks) kept.push_back(peak.mz);
  EXPECT_EQ(kept, (std::vector<double>{499.0, 501.0}));
}

// A peak without a prefix counts for both series. An unknown prefix such as q gives message 64,
// but the term is still accepted and its peak kept with no series bit set.
TEST_F(QueryFixture, SeriesPrefixes) {
  struct Case {
    const char* term;
    std::uint32_t series;
    std::vector<int> messages;
  };
  const Case cases[] = {
      {"IONS(b-200:1)", kSeriesB, {}},
      {"IONS(Y-200:1)", kSeriesY, {}},
      {"IONS(200:1)", kSeriesBoth, {}},
      {"IONS(q-200:1)", 0u, {64}},
  };
  for (const Case& c : cases) {
    recorder.clear();
    QUERY query = makeQuery(500.0, 0.0, 1);
    ASSERT_TRUE(apply(query, kTermIons, c.term)) << c.term;
    // The series is recorded twice, in the query's flags and on the peak, and both must agree. The
    // mask hides the other flags, such as the one for the mass.
    EXPECT_EQ(static_cast<std::uint32_t>(query.flags) & kSeriesBoth, c.series) << c.term;
    ASSERT_EQ(query.peakCount, 1) << c.term;
    EXPECT_EQ(static_cast<std::uint32_t>(query.peaks[0].seriesBits), c.series) << c.term;
    EXPECT_EQ(recorder.numbers(), c.messages) << c.term;
  }
}

TEST_F(QueryFixture, PeakFieldsAndTheirErrors) {
  QUERY query = makeQuery(500.0, 0.0, 1);
  // Two ways lead to an intensity of -1: a negative value, which gives message 8, and a missing
  // one, which passes silently. The charge after the bad intensity is still read.
  ASSERT_TRUE(apply(query, kTermIons, "IONS(200:-4:2,201,202:7:3)"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{8});
  ASSERT_EQ(query.peakCount, 3);
  EXPECT_EQ(query.peaks[0].intensity, -1.0);
  EXPECT_EQ(query.peaks[0].charge, 2);
  EXPECT_EQ(query.peaks[1].intensity, -1.0);
  EXPECT_EQ(query.peaks[2].charge, 3);
  EXPECT_TRUE(search.ionScoringNeeded);

  recorder.clear();
  // An unreadable m/z fails the whole term, even though the peak before it was good. A bad
  // intensity only gives a warning.
  QUERY bad = makeQuery(500.0, 0.0, 1);
  EXPECT_FALSE(apply(bad, kTermIons, "IONS(200:1,x:1)"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{30});
}

TEST_F(QueryFixture, NoPeakLeftClearsThePeakFlagAndSeries) {
  QUERY query = makeQuery(500.0, 0.0, 1);
  ASSERT_TRUE(apply(query, kTermIons, "IONS(0.01:1)"));
  EXPECT_EQ(query.peakCount, 0);
  // The whole flag word is compared, so a leftover peak flag or series bit would show here. With
  // either left, the query would claim peaks it does not have.
  EXPECT_EQ(query.flags, kQueryHasMass);
}

// The term gives the higher mass first, so the sequence has to be turned round to run from the
// low-mass end. PEP and AG|GA read the same backwards, so the turn shows only in the group moving
// from the front to the back.
TEST_F(QueryFixture, TagSequenceBecomesAPattern) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  ASSERT_TRUE(apply(query, kTermTag, "tag(900.2, [AG|GA]PEP, 100.1)"));
  ASSERT_EQ(query.tagCount, 1);
  const CSeqTag& tag = query.tags[0];
  // The masses are ordered and the pattern read from the low-mass end.
  EXPECT_EQ(tag.forwardPattern, "PEP(AG|GA)");
  EXPECT_EQ(tag.reversePattern, "(AG|GA)PEP");
  // A bracketed group is one element: P, E, P and the group make 4. It needs at least two
  // residues, so the shortest match has 3 + 2 = 5.
  EXPECT_EQ(tag.elementCount, 4);
  EXPECT_EQ(tag.minResidues, 5);
  EXPECT_EQ(tag.lowMass, 100.1);
  EXPECT_EQ(tag.highMass, 900.2);
  EXPECT_EQ(tag.text, "900.2, [AG|GA]PEP, 100.1");
  EXPECT_EQ(query.flags & (kQueryHasTags | kQueryHasEtags), kQueryHasTags);
}

// Message 415 marks a letter not allowed in a tag (B, X or Z here), and 407 a broken form: an
// unclosed bracket, a digit or an empty alternative. Positions count a bracket once, while
// residues take its shortest alternative, so [AG|GAS]K has 2 positions and 2 + 1 = 3 residues.
TEST(TagPatternTest, Table) {
  struct Case {
    const char* sequence;
    int result;
    const char* pattern;
    int positions;
    int residues;
  };
  const Case cases[] = {
      {"PEP", 0, "PEP", 3, 3}, {"[AG]PEP", 0, "[AG]PEP", 4, 4}, {"[AG|GAS]K", 0, "(AG|GAS)K", 2, 3},
      {"PEB", 415, "", 0, 0},  {"PXP", 415, "", 0, 0},          {"[AZ]P", 415, "", 0, 0},
      {"[AG", 407, "", 0, 0},  {"P1P", 407, "", 0, 0},          {"[A||G]", 407, "", 0, 0},
  };
  for (const Case& c : cases) {
    std::string pattern;
    int positions = 0;
    int residues = 0;
    char bad = 0;
    EXPECT_EQ(tagSequenceToPattern(c.sequence, pattern, positions, residues, bad), c.result)
        << c.sequence;
    // The outputs are compared only on success; in the failing rows the last three columns are
    // fillers.
    if (c.result == 0) {
      EXPECT_EQ(pattern, c.pattern) << c.sequence;
      EXPECT_EQ(positions, c.positions) << c.sequence;
      EXPECT_EQ(residues, c.residues) << c.sequence;
    }
  }
}

// A letter that is not allowed gives 415. A missing comma, a blank inside the sequence and an
// empty sequence all give 407. Each failing term gives exactly one message.
TEST_F(QueryFixture, TagErrors) {
  struct Case {
    const char* term;
    bool etag;
    int message;
  };
  const Case cases[] = {
      {"tag(100.1, PEB, 900.2)", false, 415}, {"tag(100.1, PEZ, 900.2)", false, 415},
      {"tag(100.1, PEP 900.2)", false, 407},  {"tag(100.1, PE P, 900.2)", false, 407},
      {"tag(100.1, , 900.2)", false, 407},
  };
  for (const Case& c : cases) {
    recorder.clear();
    QUERY query = makeQuery(1000.0, 0.0, 1);
    EXPECT_FALSE(apply(query, c.etag ? kTermEtag : kTermTag, c.term)) << c.term;
    EXPECT_EQ(recorder.numbers(), std::vector<int>{c.message}) << c.term;
  }
}

// Whichever kind comes first decides what the query is, and the later kind is refused with message
// 414. Both orders are tried because each is checked in a different branch of the term kinds.
TEST_F(QueryFixture, IonsAndTagsExcludeEachOther) {
  QUERY ionsFirst = makeQuery(1000.0, 0.0, 1);
  ASSERT_TRUE(apply(ionsFirst, kTermIons, "IONS(200:1)"));
  EXPECT_FALSE(apply(ionsFirst, kTermTag, "TAG(100,PEP,900)"));
  QUERY tagFirst = makeQuery(1000.0, 0.0, 1);
  ASSERT_TRUE(apply(tagFirst, kTermTag, "TAG(100,PEP,900)"));
  EXPECT_FALSE(apply(tagFirst, kTermIons, "IONS(200:1)"));
  EXPECT_EQ(recorder.numbers(), (std::vector<int>{414, 414}));
}

// An enzyme that is not fully specific gives 416, and error tolerance gives 427 even with a
// specific enzyme. A message of 0 in the table means that the term is accepted silently.
TEST_F(QueryFixture, EtagNeedsASpecificEnzymeAndNoErrorTolerance) {
  struct Case {
    int enzymeKind;
    bool errorTolerant;
    int message;
  };
  const Case cases[] = {{kEnzymeSemiSpecific, false, 416},
                        {kEnzymeNone, false, 416},
                        {kEnzymeSpecific, true, 427},
                        {kEnzymeSpecific, false, 0}};
  for (const Case& c : cases) {
    recorder.clear();
    search.enzymeKind = c.enzymeKind;
    search.errorTolerant = c.errorTolerant;
    QUERY query = makeQuery(1000.0, 0.0, 1);
    EXPECT_EQ(apply(query, kTermEtag, "ETAG(100,PEP,900)"), c.message == 0);
    EXPECT_EQ(recorder.numbers(),
              c.message == 0 ? std::vector<int>{} : std::vector<int>{c.message});
    if (c.message == 0) {
      EXPECT_EQ(query.flags & kQueryHasEtags, kQueryHasEtags);
    }
  }
}

TEST_F(QueryFixture, AnEtagSupersedesTags) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  ASSERT_TRUE(apply(query, kTermTag, "TAG(100,PEP,900)"));
  ASSERT_TRUE(apply(query, kTermEtag, "ETAG(100,PEP,900)"));
  // A plain tag after the etag is still accepted, but it must not bring the tags flag back. The
  // final mask covers both flags to show that only the etag one is left.
  ASSERT_TRUE(apply(query, kTermTag, "TAG(100,PEP,900)"));
  EXPECT_EQ(query.flags & (kQueryHasTags | kQueryHasEtags), kQueryHasEtags);
}

// Going over the tag limit makes the parse fail, unlike extra seq terms, which are skipped with a
// warning. The limit itself is the message's argument.
TEST_F(QueryFixture, TheHundredAndFirstTagIsRefused) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  for (int i = 0; i < kMaxTagsPerQuery; ++i) ASSERT_TRUE(apply(query, kTermTag, "TAG(1,PEP,2)"));
  EXPECT_FALSE(apply(query, kTermTag, "TAG(1,PEP,2)"));
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].number, 408);
  EXPECT_EQ(recorder.messages[0].args, std::vector<std::string>{"100"});
}

// The checks tell three faults apart: no comma after the number gives 167, a tolerance of zero
// gives 168 and an unknown unit gives 169. A blank before the unit is not skipped, so " Da" counts
// as unknown.
TEST_F(QueryFixture, PeptideTolerance) {
  struct Case {
    const char* term;
    int message;
    int unit;
  };
  const Case cases[] = {
      {"PEPTOL(0.5,Da)", 0, kUnitDa},   {"peptol(0.5,kDa)", 0, kUnitKDa},
      {"PEPTOL(0.5,ppm)", 0, kUnitPpm}, {"PEPTOL(0.5, Da)", 169, 0},
      {"PEPTOL(0,Da)", 168, 0},         {"PEPTOL(0.5 Da)", 167, 0},
      {"PEPTOL(0.5,xyz)", 169, 0},
  };
  for (const Case& c : cases) {
    recorder.clear();
    QUERY query = makeQuery(1000.0, 0.0, 1);
    EXPECT_EQ(apply(query, kTermPeptol, c.term), c.message == 0) << c.term;
    if (c.message == 0) {
      EXPECT_EQ(query.hasPeptideTolerance, 1) << c.term;
      EXPECT_EQ(query.peptideTolerance, 0.5) << c.term;
      EXPECT_EQ(query.peptideToleranceUnit, c.unit) << c.term;
      EXPECT_TRUE(recorder.messages.empty()) << c.term;
    } else {
      EXPECT_EQ(recorder.numbers(), std::vector<int>{c.message}) << c.term;
    }
  }
}

// %2D decodes to '-', so both spellings name the same instrument and share one entry. A query
// without an instrument adds no entry and gets index 0.
TEST_F(QueryFixture, InstrumentsAreListedOnce) {
  data.instrumentNames.clear();
  QUERY a = makeQuery(1000.0, 0.0, 1);
  QUERY b = makeQuery(1000.0, 0.0, 1);
  QUERY none = makeQuery(1000.0, 0.0, 1);
  ASSERT_TRUE(apply(a, kTermInstrument, "INSTRUMENT(ESI%2DTRAP)"));
  ASSERT_TRUE(apply(b, kTermInstrument, "INSTRUMENT(ESI-TRAP)"));
  a.resolveInstrument();
  b.resolveInstrument();
  none.resolveInstrument();
  EXPECT_EQ(data.instrumentNames, std::vector<std::string>{"ESI-TRAP"});
  EXPECT_EQ(a.instrumentIndex, b.instrumentIndex);
  EXPECT_EQ(none.instrumentIndex, 0);

  // Without the closing parenthesis the term is refused with message 494.
  QUERY bad = makeQuery(1000.0, 0.0, 1);
  EXPECT_FALSE(apply(bad, kTermInstrument, "INSTRUMENT(ESI"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{494});
}

// The first literal ')' ends the list, so "Phospho (ST))" loses its own parenthesis. A name that
// contains one must write it as %29, which is decoded only after the end has been found.
TEST_F(QueryFixture, ItModsNames) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  ASSERT_TRUE(apply(query, kTermItMods, "IT_MODS(Oxidation%20%28M%29,Phospho (ST))"));
  EXPECT_EQ(query.itMods, (std::vector<std::string>{"Oxidation (M)", "Phospho (ST"}));
  QUERY bad = makeQuery(1000.0, 0.0, 1);
  EXPECT_FALSE(apply(bad, kTermItMods, "IT_MODS(Oxidation"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{492});
}

// Collects the names of changed options through a report function that EngineOptions keeps for the
// whole program. That function holds a pointer to this object, so the destructor must put
// reportOptionChange back before the object goes.
class OptionChangeRecorder {
 public:
  OptionChangeRecorder() {
    EngineOptions::setOptionChangeReport(
        [this](int, const std::string& name, int, const char*, int) { names.push_back(name); });
  }
  ~OptionChangeRecorder() { EngineOptions::setOptionChangeReport(reportOptionChange); }
  std::vector<std::string> names;
};

// The value 50 is taken silently. The value 0 is replaced by the global setting and reported, with
// the query numbered from one, so source index 4 appears as query 5.
TEST_F(QueryFixture, PerQueryArrangementLimitPassesTheOptionsCheck) {
  OptionChangeRecorder changes;
  const int global = getOptions().maxPepModArrangements;
  QUERY query = makeQuery(1000.0, 0.0, 1);
  query.sourceIndex = 4;
  ASSERT_TRUE(apply(query, kTermMaxPepModArrangements, "OPTION_MaxPepModArrangements(50)"));
  EXPECT_EQ(query.maxPepModArrangements, 50);
  ASSERT_TRUE(apply(query, kTermMaxPepModArrangements, "OPTION_MaxPepModArrangements(0)"));
  EXPECT_EQ(query.maxPepModArrangements, global);
  EXPECT_EQ(changes.names, std::vector<std::string>{"MaxPepModArrangements (for query 5)"});

  // A check-only query accepts the term without storing or reporting anything, even when the
  // closing parenthesis is missing. The list of changes therefore still holds its one earlier
  // entry.
  QUERY checkOnly = makeQuery(1000.0, 0.0, 1, true);
  ASSERT_TRUE(apply(checkOnly, kTermMaxPepModArrangements, "OPTION_MaxPepModArrangements(0)"));
  EXPECT_EQ(changes.names.size(), 1u);
  ASSERT_TRUE(apply(checkOnly, kTermMaxPepModArrangements, "OPTION_MaxPepModArrangements(9"));
  EXPECT_EQ(checkOnly.maxPepModArrangements, 0);
  // A limit given for one query must not leak into the shared options, which still hold their
  // default.
  EXPECT_EQ(options.maxPepModArrangements, EngineOptions().maxPepModArrangements);
}

// The extra seq term is accepted but not stored, and message 7 is the only sign of it. Stored
// texts are in upper case without the command name and parentheses.
TEST_F(QueryFixture, TwentyFirstSeqIsIgnoredWithWarning) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  for (int i = 0; i < kMaxSeqPerQuery; ++i) ASSERT_TRUE(apply(query, kTermSeq, "seq(n-ac)"));
  EXPECT_TRUE(apply(query, kTermSeq, "seq(n-ac)"));
  EXPECT_EQ(query.seqCount, kMaxSeqPerQuery);
  ASSERT_EQ(recorder.numbers(), std::vector<int>{7});
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"20", "20"}));
  EXPECT_EQ(query.seqTexts[0], "N-AC");
}

// Refuses every seq and comp command with a fixed error text, so the reporting in QUERY can be
// tested apart from the real pattern rules.
class FailingCompiler : public test::RecordingNeighbours {
 public:
  bool parseSeqCommand(QUERY&, const std::string&, std::string& error) override {
    error = "Bad seq";
    return false;
  }
  bool parseCompCommand(QUERY&, const std::string&, std::string& error) override {
    error = "Bad comp";
    return false;
  }
};

TEST_F(QueryFixture, CompilerFailuresAreReportedWithTheTerm) {
  FailingCompiler failing;
  context.neighbours = &failing;
  QUERY query = makeQuery(1000.0, 0.0, 1);
  EXPECT_FALSE(apply(query, kTermSeq, "seq(x)", 12));
  EXPECT_FALSE(apply(query, kTermComp, "comp(x)", 12));
  ASSERT_EQ(recorder.numbers(), (std::vector<int>{586, 98}));
  // The arguments are the compiler's error text, the line number handed to apply and the whole
  // term in upper case.
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"Bad seq", "12", "SEQ(X)"}));
  EXPECT_EQ(query.flags & kQueryHasComp, 0);
}

TEST_F(QueryFixture, TwentyCompsAtMost) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  // Each residue may appear in one comp() only.
  const std::string residues = "CDEFGHIKLMNPQRSTVWYAJ";
  // The string has 21 letters, one for each round, so no residue repeats. The last round goes over
  // the limit of 20: its term is accepted, but it is dropped without a message, unlike an extra
  // seq term.
  for (int i = 0; i < kMaxCompPerQuery + 1; ++i) {
    ASSERT_TRUE(apply(query, kTermComp,
                      std::string("comp(2[") + residues[static_cast<std::size_t>(i)] + "])"));
  }
  EXPECT_EQ(query.compCount, kMaxCompPerQuery);
  EXPECT_EQ(query.compTexts[0], "2[C]");
  ASSERT_NE(query.composition, nullptr);
  EXPECT_EQ(query.composition->rows.size(), static_cast<std::size_t>(kMaxCompPerQuery));
  EXPECT_EQ(query.compOrigins[0], 1);
  EXPECT_TRUE(recorder.messages.empty());
}

// Each row lists the search flags that must be raised, and every other flag in the full list must
// stay false. Having peaks is what keeps a query from counting as mass-only; sequence constraints
// and retention times do not.
TEST_F(QueryFixture, SearchFlagsRaised) {
  struct Case {
    std::int32_t flags;
    bool retention;
    std::vector<bool CSearchParameters::*> raised;
  };
  using P = CSearchParameters;
  const Case cases[] = {
      {kQueryHasPeaks, false, {&P::fragmentPeaksPresent, &P::ionScoringNeeded}},
      {0, false, {&P::massOnlyQueriesPresent}},
      {kQuerySeqKindA | kQueryHasPatterns,
       false,
       {&P::massOnlyQueriesPresent, &P::sequenceConstraintsPresent, &P::seqPatternsPresent}},
      {kQueryHasComp,
       false,
       {&P::massOnlyQueriesPresent, &P::sequenceConstraintsPresent, &P::compPresent}},
      {kQueryHasTags,
       false,
       {&P::massOnlyQueriesPresent, &P::sequenceConstraintsPresent, &P::tagQueriesPresent}},
      {kQueryHasEtags,
       false,
       {&P::massOnlyQueriesPresent, &P::sequenceConstraintsPresent, &P::etagQueriesPresent}},
      {0, true, {&P::massOnlyQueriesPresent, &P::retentionTimesPresent}},
  };
  const std::vector<bool P::*> all = {
      &P::fragmentPeaksPresent,       &P::ionScoringNeeded,   &P::massOnlyQueriesPresent,
      &P::sequenceConstraintsPresent, &P::seqPatternsPresent, &P::compPresent,
      &P::tagQueriesPresent,          &P::etagQueriesPresent, &P::retentionTimesPresent};
  for (const Case& c : cases) {
    // Each case needs new parameters, because a flag raised by one case would otherwise still be
    // set in the next.
    CSearchParameters fresh;
    context.search = &fresh;
    QUERY query = makeQuery(1000.0, 0.0, 1);
    // Set directly, so a case does not depend on term parsing and the flags makeQuery left are
    // replaced.
    query.flags = c.flags;
    query.hasRetentionTime = c.retention;
    query.setSearchFlags();
    for (bool P::*flag : all) {
      const bool expected = std::find(c.raised.begin(), c.raised.end(), flag) != c.raised.end();
      EXPECT_EQ(fresh.*flag, expected) << "flags " << c.flags;
    }
    // The fresh parameters end with this round, so the context must point back to the fixture's
    // own before then.
    context.search = &search;
  }
}

}  // namespace
}  // namespace korvex
