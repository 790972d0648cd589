// Test helper: a query context of its own (search parameters, search data,
// options, holder and recording neighbours) so that query tests neither
// touch nor depend on the process's records, and a recorder for messages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_input_context.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_parser.h"

namespace korvex::test {

// Stands in for the modification groups, tag preparation and query
// preparation until they are built.
class RecordingNeighbours : public QueryNeighbours {
 public:
  std::string modGroupComposition() const override { return composition; }
  int modGroupCount() const override { return groups; }
  bool addQueryModifications(int, const std::vector<std::string>&, int&, std::vector<int>&,
                             bool) override {
    if (acceptedCalls >= 0) return acceptedCalls-- > 0;
    return acceptModifications;
  }
  bool prepareTagQuery(const QUERY&, int, CSeqTag&) override { return tagsFit; }
  void prepare(QUERY&, std::vector<PeakWorkRecord>& scratch) override {
    EXPECT_GE(scratch.capacity(), SearchData::kPeakCount);
    ++prepared;
  }
  void reportSearchProblem(const std::string& text) override { problems.push_back(text); }
  // The array tests set the length windows themselves.
  void setLengthLimits(QUERY& query) override {
    ++limited;
    if (realLengthLimits) QueryNeighbours::setLengthLimits(query);
  }
  void computeLengthPriors(QUERY& query, int last) override {
    priorsLast = last;
    QueryNeighbours::computeLengthPriors(query, last);
  }

  // Without it a comp() term is taken as it is, for tests of the terms
  // around it.
  bool parseCompCommand(QUERY& query, const std::string& term, std::string& error) override {
    return !realComp || QueryNeighbours::parseCompCommand(query, term, error);
  }

  bool realComp = true;
  bool realLengthLimits = false;
  int priorsLast = -1;

  std::string composition;
  int groups = 1;
  bool acceptModifications = true;
  // When 0 or more: accept this many more calls, then refuse.
  int acceptedCalls = -1;
  bool tagsFit = true;
  std::atomic<int> prepared{0};
  std::atomic<int> limited{0};
  std::vector<std::string> problems;
};

// The fake's peptide-mass check records every mass; parsing threads call it
// at once, so the record is taken under a lock here.
class LockedInputContext : public FakeInputContext {
 public:
  bool checkPeptideMass(double mass, double minimum, double maximum, bool report) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return FakeInputContext::checkPeptideMass(mass, minimum, maximum, report);
  }

 private:
  std::mutex m_mutex;
};

class QueryFixture : public ::testing::Test {
 protected:
  QueryFixture()
      : data(nullptr),
        context{&input, &search, &data, &options, &neighbours, nullptr, nullptr},
        holder(&context) {
    context.holder = &holder;
    search.charges = {1};
    search.fragmentTolerance = 0.5;
    search.fragmentToleranceUnit = kUnitDa;
    search.enzymeKind = kEnzymeSpecific;
    input.tolerance = 1.0;
  }

  // A query as buildQuery would start it, in search or check mode.
  QUERY makeQuery(double mr, double mz, int charge, bool checkOnly = false) {
    QUERY query(&context, checkOnly);
    query.mr = mr;
    query.mass = massToInt(mr);
    query.precursorMz = mz;
    query.charge = charge;
    query.flags = kQueryHasMass;
    return query;
  }

  // Parses line into array in search (or check) mode.
  bool parse(const std::string& line, bool checkMode, CQueryArray* into = nullptr,
             int lineNumber = 1) {
    CQueryArray& target = into != nullptr ? *into : holder.array;
    return parseQuery(&context, target, line, precursors, lineNumber, checkMode, false, &peakCount,
                      buffers, !checkMode, lineNumber - 1);
  }

  SearchMessageRecorder recorder;
  LockedInputContext input;
  CSearchParameters search;
  SearchData data;
  EngineOptions options;
  RecordingNeighbours neighbours;
  QueryContext context;
  QueryArrayHolder holder;
  std::vector<QueryPrecursor> precursors;
  QueryLineBuffers buffers;
  int peakCount = -1;
};

}  // namespace korvex::test
