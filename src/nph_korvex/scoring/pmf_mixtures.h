// Peptide mass fingerprint information packs and the search for protein
// mixtures. After the search, when mixture mode is on, each of the best
// protein hits is condensed into a `protein_info_pack` (per query: its
// expected number of random matches, whether the protein matched it,
// whether it takes part at all). A `mixture_info_pack` sums several of them.
// CPmfMixtures enumerates combinations of up to six hits, depth first in
// the hits' score order, and keeps the 50 best mixtures that explain the
// masses significantly better than their parts: every protein added must
// raise the score, after a penalty of P per extra protein, by at least
// T - P = 10 log10(20).
//
// Packs hold the first 1000 queries (packedQueryCount); a query beyond them
// counts as excluded, so nothing reads or writes past the arrays.
//
// Runs on the main thread over the merged master lists; not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "nph_korvex/results/master_results.h"
#include "nph_korvex/scoring/pmf_inputs.h"
#include "nph_korvex/scoring/pmf_model.h"

namespace korvex {

class CProteinWorkRecord;

inline constexpr int kPackQueries = 1000;

// What every pack reads while it scores: the query array, the model's
// binomial scores and the significance constants.
struct PmfPackContext {
  const PmfQueryArray* queries = nullptr;
  const CPepProb* model = nullptr;
  int packedQueryCount = 0;  // min(queries, 1000)
  double T = 0.0;            // 10 log10(20 N)
  double P = 0.0;            // 10 log10(N)
};

class base_info_pack {
 public:
  explicit base_info_pack(const PmfPackContext* context) : context(context) {}
  virtual ~base_info_pack() = default;
  base_info_pack(const base_info_pack&) = delete;
  base_info_pack& operator=(const base_info_pack&) = delete;

  virtual void clear();
  virtual void assign(const base_info_pack& other);
  virtual double penalty() const { return 0.0; }

  void scorePack(int iteration);
  void addPack(const base_info_pack& pack, int iteration);
  void removePack(const base_info_pack& pack, int iteration);
  // Every query this pack matches is matched by other too.
  bool matchedWithin(const base_info_pack& other) const;

  std::int32_t queryCount = 0;
  std::int32_t matchedCount = 0;
  bool positive = false;
  std::array<double, kPackQueries> expectation{};
  std::array<std::int32_t, kPackQueries> matched{};
  std::array<std::int32_t, kPackQueries> excluded{};
  const PmfPackContext* context;
  double score = 0.0;
};

class protein_info_pack : public base_info_pack {
 public:
  using base_info_pack::base_info_pack;
  void clear() override;
  void assignWithHit(const protein_info_pack& other);

  std::int32_t hit = -1;
};

class mixture_info_pack : public base_info_pack {
 public:
  using base_info_pack::base_info_pack;
  void clear() override;
  void assign(const base_info_pack& other) override;
  double penalty() const override;
  void assignWithHit(const protein_info_pack& other);

  std::vector<std::int32_t> hits;
};

class CPmfMixtures {
 public:
  static constexpr int kMaxProteinPacks = 400;
  static constexpr int kMaxKept = 50;
  static constexpr int kMaxProteins = 6;
  static constexpr std::int64_t kStepLimit = 1000000;

  CPmfMixtures(const PmfQueryArray& queries, const CPepProb& model);

  // Appends the pack of a protein hit (hits in descending score order);
  // false when 400 are held already.
  bool buildProteinPack(int iteration, const CProteinWorkRecord& record, int hitIndex);
  // False when the step limit ended the search. hitsToReport: the search's
  // number of protein hits to report (for extraHits).
  bool findMixtures(int iteration, std::int64_t entriesSearched, std::int64_t& steps,
                    int hitsToReport);
  // Records mixture M of score M.score when it makes the 50 best; returns
  // its place or -1.
  int record(const mixture_info_pack& mixture);

  int proteinPackCount() const { return static_cast<int>(m_proteinPacks.size()); }
  const protein_info_pack& proteinPack(int i) const { return *m_proteinPacks[static_cast<std::size_t>(i)]; }
  int keptCount() const { return m_keptCount; }
  const mixture_info_pack& kept(int i) const { return *m_slots[static_cast<std::size_t>(i)]; }
  const std::set<std::int32_t>& extraHits() const { return m_extraHits; }
  const PmfPackContext& context() const { return m_context; }
  void setSignificance(std::int64_t entriesSearched);

 private:
  void release(int keptIndex);

  PmfPackContext m_context;
  std::vector<std::unique_ptr<protein_info_pack>> m_proteinPacks;
  std::array<std::unique_ptr<mixture_info_pack>, kMaxKept + 1> m_slots;
  int m_keptCount = 0;
  std::set<std::int32_t> m_extraHits;
};

// The mixture search of a fingerprint's master list: CPmfMixtures over the
// chunk's queries (of the first modification group) and the search's
// probability model, both of which must outlive it. Each run starts the
// step count afresh.
class PmfMixtureSearch final : public MixtureSearch {
 public:
  // hitsToReport: the search's number of protein hits to report (max_hits).
  PmfMixtureSearch(const PmfQueryArray& queries, const CPepProb& model, int hitsToReport);

  void clear() override;
  void addHits(std::span<CProteinWorkRecord* const> hits, int iteration) override;
  bool run(int iteration, std::int64_t population) override;
  double bestMixtureScore() const override;
  std::vector<KeptMixture> keptMixtures() const override;
  std::vector<int> extraHits() const override;

 private:
  const PmfQueryArray& m_queries;
  const CPepProb& m_model;
  int m_hitsToReport;
  std::unique_ptr<CPmfMixtures> m_mixtures;
};

}  // namespace korvex
