// Test doubles for the peptide mass fingerprint scoring: a query array made
// of PmfQuery records, protein work records from the result lists' fake
// context, window terms that count their calls, and a small tryptic digest
// with monoisotopic [M+H]+ masses.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/scoring/pmf_model.h"
#include "support/test_data.h"

namespace korvex::test {

// Queries with their intensity order and iteration ends.
struct PmfQueries {
  std::vector<PmfQuery> queries;
  std::vector<std::int32_t> order;
  std::vector<std::int32_t> ends;  // per iteration, cumulative

  explicit PmfQueries(int count = 0) : queries(static_cast<std::size_t>(count)) {
    for (int i = 0; i < count; ++i) order.push_back(i);
    ends.push_back(count);
  }
  PmfQueryArray view() const {
    PmfQueryArray a;
    a.queries = queries;
    a.intensityOrder = order;
    a.iterationCount = static_cast<std::int32_t>(ends.size());
    for (int i = 0; i < kPmfMaxIterations; ++i) {
      a.iterationEnd[static_cast<std::size_t>(i)] =
          ends[std::min<std::size_t>(static_cast<std::size_t>(i), ends.size() - 1)];
    }
    return a;
  }
};

// A work record for `queries` queries, every query usable and unmatched.
struct PmfRecordFixture {
  FakeContext context;
  std::unique_ptr<CProteinWorkRecord> record;

  explicit PmfRecordFixture(int queries) {
    context.queries = queries;
    record = std::make_unique<CProteinWorkRecord>(context, WorkRecordShape{});
    for (QueryMatch& m : record->queries) m.usable = 1;
  }
  QueryMatch& match(int q) { return record->queries[static_cast<std::size_t>(q)]; }
  void setMatch(int q, int start, int end) {
    match(q).matched = 1;
    match(q).start = start;
    match(q).end = end;
    record->hasMatches = true;
  }
};

// Window terms that return fixed values and count their calls.
class FakeWindowTerms : public PmfWindowTerms {
 public:
  void prepareWindow(int start, int end) override {
    ++prepared;
    lastStart = start;
    lastEnd = end;
  }
  double windowTermForProtein(int, int, int) override { return proteinTerm; }
  double windowTermForPeptide(int, int, int, int, int) override { return peptideTerm; }
  double windowModFactor(int) const override { return 1.0; }

  int prepared = 0;
  int lastStart = -1;
  int lastEnd = -1;
  double proteinTerm = 0.0;
  double peptideTerm = 0.0;
};

// Records numbered messages while it lives.
class PmfMessageRecorder : public SearchMessageSink {
 public:
  void report(int number, int, const char*,
              std::span<const tessolin::ReportArgument> args) override {
    numbers.push_back(number);
    values.push_back(args.empty() ? 0 : static_cast<int>(args[0].signedValue()));
  }
  std::vector<int> numbers;
  std::vector<int> values;
};

inline double monoResidue(char r) {
  switch (r) {
    case 'G': return 57.02146;
    case 'A': return 71.03711;
    case 'S': return 87.03203;
    case 'P': return 97.05276;
    case 'V': return 99.06841;
    case 'T': return 101.04768;
    case 'C': return 103.00919;
    case 'L': case 'I': return 113.08406;
    case 'N': return 114.04293;
    case 'D': return 115.02694;
    case 'Q': return 128.05858;
    case 'K': return 128.09496;
    case 'E': return 129.04259;
    case 'M': return 131.04049;
    case 'H': return 137.05891;
    case 'F': return 147.06841;
    case 'R': return 156.10111;
    case 'Y': return 163.06333;
    case 'W': return 186.07931;
    default: return 111.0;
  }
}

struct TrypticPeptide {
  int start = 0;
  int end = 0;  // one past the last residue
  double mh = 0.0;  // [M+H]+
};

// Trypsin (after K or R, not before P), up to `missed` missed cleavages.
inline std::vector<TrypticPeptide> trypticDigest(const std::string& protein, int missed) {
  std::vector<int> cuts{0};
  for (std::size_t i = 0; i + 1 < protein.size(); ++i) {
    if ((protein[i] == 'K' || protein[i] == 'R') && protein[i + 1] != 'P') {
      cuts.push_back(static_cast<int>(i) + 1);
    }
  }
  cuts.push_back(static_cast<int>(protein.size()));
  std::vector<TrypticPeptide> out;
  for (std::size_t a = 0; a + 1 < cuts.size(); ++a) {
    for (std::size_t b = a + 1; b < cuts.size() && b <= a + 1 + static_cast<std::size_t>(missed);
         ++b) {
      TrypticPeptide p{cuts[a], cuts[b], 18.010565 + 1.007276};
      for (int i = p.start; i < p.end; ++i) p.mh += monoResidue(protein[static_cast<std::size_t>(i)]);
      out.push_back(p);
    }
  }
  return out;
}

// The sequences of the fixture's FASTA file of ten synthetic proteins.
inline std::vector<std::string> tenProteins() {
  std::ifstream in(testDataPath("nph_korvex/scoring/ten_proteins.fasta"));
  std::vector<std::string> proteins;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '>') {
      proteins.emplace_back();
    } else if (!proteins.empty()) {
      proteins.back() += line;
    }
  }
  return proteins;
}

// [M+H]+ of a dozen tryptic peptides (700 to 3500 Da) of protein, plus
// four unrelated masses, in ascending order.
inline std::vector<double> fingerprintOf(const std::string& protein) {
  std::vector<double> masses;
  for (const TrypticPeptide& p : trypticDigest(protein, 0)) {
    if (p.mh > 700.0 && p.mh < 3500.0 && masses.size() < 12) masses.push_back(p.mh);
  }
  for (double unrelated : {1033.517, 1456.702, 1877.944, 2211.131}) masses.push_back(unrelated);
  std::sort(masses.begin(), masses.end());
  return masses;
}

}  // namespace korvex::test
