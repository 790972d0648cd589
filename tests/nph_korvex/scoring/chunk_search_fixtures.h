// What the tests of a whole chunk's search share: a database of proteins
// built from a pool of tryptic peptides (so that many peptides occur in
// several entries), the entry of a search context as the result lists read
// it, and a stand-in ion scorer that gives each peptide a fixed score from
// its text, so that merged lists must not depend on how the entries were
// spread over the threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "nph_korvex/results/master_results.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/util/seq_iterate_extra.h"

namespace korvex::test {

inline std::string trypticPoolFasta(int entries) {
  const char* pool[] = {"GASPVK", "TLINDR", "QEMHFK", "YWAGSR", "PVTLLK", "NDQEMR",
                        "HFYWGK", "ASPVTR", "LINDQK", "EMHFYR", "WGASPK", "VTLINR",
                        "DQEMHK", "FYWGAR", "SPVTLK", "INDQER", "MHFYWK", "GASTLR"};
  std::string out;
  std::uint32_t seed = 12345;
  for (int p = 0; p < entries; ++p) {
    out += ">P" + std::to_string(p) + "\n";
    for (int k = 0; k < 7; ++k) {
      seed = seed * 1103515245u + 12345u;
      out += pool[(seed >> 16) % 18];
    }
    out += "\n";
  }
  return out;
}

// The context's description and the iterator's accession.
class ContextEntry : public EntryDescription {
 public:
  ContextEntry(seqIterateExtra& owner, SearchContext& context) : m_owner(owner), m_context(context) {}
  std::string_view residues() const override {
    const CSequenceInfo& e = m_context.entry();
    return {e.residues, static_cast<std::size_t>(e.length)};
  }
  const char* accession() const override {
    const char* t = m_owner.iterator().getTitleBlock();
    return t != nullptr ? t : "";
  }
  int accessionWidth() const override { return 32; }
  int entryNumber() const override { return m_context.entry().entryNumber; }
  int frame() const override { return 0; }
  int geneticCode() const override { return 0; }
  const Substitutions& substitutions() const override { return m_none; }

 private:
  seqIterateExtra& m_owner;
  SearchContext& m_context;
  Substitutions m_none;
};

// Per context: scores a peptide by a hash of its text and files it in the
// owner's current list. before (optional) runs first on every call.
struct HashScorer {
  HashScorer(seqIterateExtra& o, SearchContext& context)
      : owner(&o), entry(std::make_unique<ContextEntry>(o, context)) {}

  static double score(void* self, const MatchState& state, std::int32_t query,
                      IonSummaryValues&) {
    auto* s = static_cast<HashScorer*>(self);
    if (s->before != nullptr) s->before(*s);
    std::uint32_t h = 2166136261u;
    for (int i = 0; i < state.length; ++i) {
      h = (h ^ static_cast<unsigned char>(state.peptide[i])) * 16777619u;
    }
    const double value = 10.0 + static_cast<double>(h % 4000000u) / 100000.0;
    CResultsBase* results = s->owner->currentResults();
    results->recordScore(query, value);
    if (results->scoreReachesTop(query, value)) {
      PeptideMatchOffer o;
      o.entry = s->entry.get();
      o.work = &s->work;
      o.ions = &s->ions;
      o.modded = &s->modded;
      o.query = query;
      o.score = value;
      o.position.start = state.candidate->start;
      o.position.end = state.candidate->end;
      results->addPeptideMatch(o);
    }
    return value;
  }

  seqIterateExtra* owner;
  std::unique_ptr<ContextEntry> entry;
  FakeWorkArea work;
  FakeIons ions;
  FakeModdedPeptide modded{60};
  void (*before)(HashScorer&) = nullptr;
};

// What the merged lists of a chunk hold: each query's ranks (peptide,
// score, sorted occurrences' entries), candidate counts and best-score
// lists, and the first iteration's histogram.
using Rank = std::tuple<int, std::string, double, std::vector<int>>;

struct MasterOutcome {
  std::vector<Rank> ranks;
  std::vector<std::int64_t> counts;
  std::vector<std::vector<double>> best;
  std::vector<std::int32_t> histogram;
  bool operator==(const MasterOutcome&) const = default;
};

inline MasterOutcome outcomeOf(CMasterResults& master, int queries) {
  MasterOutcome out;
  for (int q = 0; q < queries; ++q) {
    for (int k = 0; k < master.rankCount(q); ++k) {
      CPeptideMatch* m = master.ranks(q)[static_cast<std::size_t>(k)];
      m->sortOccurrences();
      std::vector<int> entries;
      for (const Occurrence& o : m->occurrences()) entries.push_back(o.entry);
      out.ranks.emplace_back(q, std::string(m->peptide()), m->score, entries);
    }
    out.counts.push_back(master.getCount(q));
    out.best.emplace_back(master.bestScores(q).begin(), master.bestScores(q).end());
  }
  const auto h = master.histogram(0);
  out.histogram.assign(h.begin(), h.end());
  return out;
}

}  // namespace korvex::test
