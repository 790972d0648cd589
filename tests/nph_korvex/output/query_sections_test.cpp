/*
 * Formats single QuerySectionRecords with formatQuerySection and compares the resulting lines with
 * literal text or with what snprintf prints. The tests go through body(), which formats the record
 * as query 7, checks the reported line count and the three opening lines, and hands back the rest;
 * ionLines() narrows that to the peak list. Tests compare mostly whole vectors, so an extra line
 * fails them just as a missing one does.
 */
#include "nph_korvex/output/query_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace korvex {
namespace {

using Series = QueryPeakSeries;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The section's lines after its three opening lines; checks the count.
std::vector<std::string> body(const QuerySectionRecord& record, int sigFigs = 4,
                              QueryPeakStore* store = nullptr) {
  QuerySectionText out;
  formatQuerySection(out, 7, record, sigFigs, store);
  std::vector<std::string> lines = splitLines(out.text);
  EXPECT_EQ(static_cast<int>(lines.size()), out.lines) << out.text;
  EXPECT_EQ(lines.at(0), "--gc0p4Jq0M2Yt08jU534c0p");
  EXPECT_EQ(lines.at(1), "Content-Type: application/x-Korvex; name=\"query7\"");
  EXPECT_EQ(lines.at(2), "");
  return {lines.begin() + 3, lines.end()};
}

// The lines from "num_used1" on.
std::vector<std::string> ionLines(const std::vector<QuerySectionPeak>& peaks) {
  QuerySectionRecord record;
  record.charge = "2+";
  record.hasPeaks = true;
  record.peaks = peaks;
  const std::vector<std::string> lines = body(record);
  // Seven lines precede the ions when a record holds just a charge and peaks: charge, mass_min,
  // mass_max, int_min, int_max, num_vals and num_used1. The first element returned is therefore
  // Ions1.
  return {lines.begin() + 7, lines.end()};
}

TEST(QuerySection, QueryTermsInOrder) {
  QuerySectionRecord record;
  record.parameters = {"TITLE=spectrum one", "", "RTINSECONDS[0]=12.5"};
  record.charge = "2+,3+";
  record.itMods = {"Oxidation (M)", "Phospho (ST)"};
  record.instrument = QuerySectionInstrument{"ESI-TRAP", true, {}, 0.0, 700.0};
  // Rules print as the indexes of the set entries, unshifted: 1,4,25.
  record.instrument->rules[1] = record.instrument->rules[4] = record.instrument->rules[25] = true;
  record.seq = {"b1-PEP", "y2-TT"};
  record.comp = {"C[2]"};
  record.tags = {{false, "100.0,PEP,400.0"}, {true, "200.0,TT,300.0"}};
  record.peptideTolerance = std::make_pair(1.5, std::string("Da"));
  // The empty parameter gives no line. Blanks, parentheses and hyphens in names come out as %20,
  // %28, %29 and %2d, while the comma between two modifications stays plain. A tag's flag picks
  // its letter: false gives t, true gives e.
  EXPECT_EQ(body(record),
            (std::vector<std::string>{
                "TITLE=spectrum one", "RTINSECONDS[0]=12.5", "charge=2+,3+",
                "IT_MODS=Oxidation%20%28M%29,Phospho%20%28ST%29", "INSTRUMENT=ESI%2dTRAP",
                "RULES=1,4,25", "INTERNALS=0.0,700.0", "Seq1=b1-PEP", "Seq2=y2-TT", "Comp1=C[2]",
                "Tag1=t,100.0,PEP,400.0", "Tag2=e,200.0,TT,300.0", "PepTol=1.500000,Da"}));
}

TEST(QuerySection, UnknownInstrumentHasNoRulesOrInternals) {
  QuerySectionRecord record;
  record.instrument = QuerySectionInstrument{"Mine", false, {}, 0.0, 0.0};
  EXPECT_EQ(body(record), (std::vector<std::string>{"charge=", "INSTRUMENT=Mine"}));
}

// Carriage return and newline are replaced one for one, hence two blanks. A break left in the
// value would split the line and upset the count body() compares.
TEST(QuerySection, LineBreaksInsideValuesBecomeBlanks) {
  QuerySectionRecord record;
  record.parameters = {"TITLE=a\r\nb"};
  record.charge = "1+";
  EXPECT_EQ(body(record), (std::vector<std::string>{"TITLE=a  b", "charge=1+"}));
}

TEST(QuerySection, PeakStatisticsAndIonMobility) {
  QuerySectionRecord record;
  record.charge = "2+";
  record.hasPeaks = true;
  record.ionMobility = 0.87654321;
  // An intensity of -1 marks a peak without one, yet it still takes part in int_min; in Ions1 that
  // peak is a bare mass. With three significant digits 1234.5678 becomes 1.23e+03, as %g turns to
  // an exponent once that reaches the precision.
  record.peaks = {{300.1234567, 1234.5678}, {100.5, -1.0}, {200.25, 0.5}};
  const std::vector<std::string> lines = body(record, 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
            (std::vector<std::string>{"charge=2+", "mass_min=100.500000", "mass_max=300.123457",
                                      "int_min=-1", "int_max=1.23e+03", "num_vals=3",
                                      "num_used1=-1", "ion_mobility=0.876543",
                                      "Ions1=100.500000,200.250000:0.5,300.123457:1.23e+03"}));
  EXPECT_EQ(lines.size(), 9u);  // no charge line: no peak has a charge
}

TEST(QuerySection, QueryWithoutPeakListHasNoPeakLines) {
  QuerySectionRecord record;
  // hasPeaks stays false, and that flag rather than the vector decides: the peak here is ignored.
  record.peaks = {{100.0, 1.0}};
  EXPECT_EQ(body(record), (std::vector<std::string>{"charge="}));
}

struct IonCase {
  const char* name;
  std::vector<QuerySectionPeak> peaks;
  std::vector<std::string> expected;
};

// Lines run up to the highest series present, so y alone leaves Ions1 and Ions2 empty, while b
// alone has no Ions3. Within b, aux 1 at mass 800 comes before aux 2 at 200 and 300. One non-zero
// charge in a series is enough for its charge line, which then lists the peaks in printed order,
// zeros included: 2,0.
TEST(QuerySection, IonLines) {
  const std::vector<IonCase> cases = {
      {"y alone",
       {{500.0, 10.0, Series::kY}, {400.0, 20.0, Series::kY}},
       {"Ions1=", "Ions2=", "Ions3=y-400.000000:20,500.000000:10"}},
      {"unassigned then y",
       {{500.0, 10.0, Series::kY}, {100.0, 5.0, Series::kUnassigned}},
       {"Ions1=100.000000:5", "Ions2=", "Ions3=y-500.000000:10"}},
      {"b alone", {{300.0, 3.0, Series::kB}}, {"Ions1=", "Ions2=b-300.000000:3"}},
      {"sorted by series, then aux, then mass",
       {{900.0, 1.0, Series::kY, 0},
        {300.0, 1.0, Series::kB, 2},
        {200.0, 1.0, Series::kB, 2},
        {800.0, 1.0, Series::kB, 1},
        {50.0, 1.0, Series::kUnassigned, 0}},
       {"Ions1=50.000000:1", "Ions2=b-800.000000:1,200.000000:1,300.000000:1",
        "Ions3=y-900.000000:1"}},
      {"charges per series",
       {{100.0, 1.0, Series::kUnassigned, 0, 2},
        {110.0, 2.0, Series::kUnassigned, 0, 0},
        {200.0, 1.0, Series::kB, 0, 0},
        {300.0, 4.0, Series::kY, 0, 1}},
       {"Ions1=100.000000:1,110.000000:2", "Ions1_charge=2,0", "Ions2=b-200.000000:1",
        "Ions3=y-300.000000:4", "Ions3_charge=1"}},
      {"no intensities, no charge line",
       {{100.0, -1.0, Series::kUnassigned, 0, 2}, {120.0, -1.0, Series::kUnassigned, 0, 3}},
       {"Ions1=100.000000,120.000000"}},
  };
  for (const IonCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ionLines(c.peaks), c.expected);
  }
}

// The peaks are written without printf's format parsing: each must read as
// "%.6f:%.*g" does, ties, tiny and huge values and every precision.
TEST(QuerySection, IonLinesReadAsPrintfWritesThem) {
  const std::vector<std::pair<double, double>> massIntensity = {
      {0.0, 0.0},          {1e-7, 0.5},         {0.0000005, 2.5},  {123.4567895, 1e-5},
      {99999.9999995, 123456789.0}, {1e15, 1e21}, {5e-324, 4.9999999999999996e-3},
      {1.7e308, 0.1},      {438.2, 1234.5678}, {2.675, 1e-320},  {1000.0000005, 65535.0}};
  // printf takes a negative precision as missing, so %g falls back to 6 digits, and treats 0 as 1.
  for (const int sigFigs : {-1, 0, 1, 4, 6, 10, 17}) {
    SCOPED_TRACE(sigFigs);
    QuerySectionRecord record;
    record.charge = "2+";
    record.hasPeaks = true;
    for (const auto& [mass, intensity] : massIntensity) {
      record.peaks.push_back({mass, intensity, Series::kUnassigned});
    }
    record.peaks.push_back({777.0000004, -1.0, Series::kUnassigned});
    std::vector<QuerySectionPeak> sorted = record.peaks;
    // The masses all differ and the peaks share one series, so sorting by mass alone gives the one
    // possible order.
    std::sort(sorted.begin(), sorted.end(),
              [](const QuerySectionPeak& a, const QuerySectionPeak& b) { return a.mass < b.mass; });
    std::string expected = "Ions1=";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      // Room for the longest mass: 1.7e308 with six decimals takes 316 characters.
      char text[800];
      if (sorted[i].intensity >= 0.0) {
        std::snprintf(text, sizeof text, "%s%.*f:%.*g", i == 0 ? "" : ",", 6, sorted[i].mass,
                      sigFigs, sorted[i].intensity);
      } else {
        std::snprintf(text, sizeof text, "%s%.*f", i == 0 ? "" : ",", 6, sorted[i].mass);
      }
      expected += text;
    }
    const std::vector<std::string> lines = body(record, sigFigs);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
}

TEST(QuerySection, PeakStoreGetsTheSortedPeaks) {
  struct Store : QueryPeakStore {
    // The span does not own its peaks, so the masses are copied out during the call.
    void fileQuery(int number, std::span<const QuerySectionPeak> peaks, int sigFigs) override {
      queryNumber = number;
      sigs = sigFigs;
      for (const QuerySectionPeak& p : peaks) masses.push_back(p.mass);
    }
    int queryNumber = 0;
    int sigs = 0;
    std::vector<double> masses;
  } store;
  QuerySectionRecord record;
  record.hasPeaks = true;
  // Given with the heavier y peak first, so 200 before 300 below shows that the store sees the
  // sorted order and not the record's.
  record.peaks = {{300.0, 1.0, Series::kY}, {200.0, 1.0}};
  body(record, 5, &store);
  EXPECT_EQ(store.queryNumber, 7);
  EXPECT_EQ(store.sigs, 5);
  EXPECT_EQ(store.masses, (std::vector<double>{200.0, 300.0}));
}

}  // namespace
}  // namespace korvex
