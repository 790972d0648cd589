#include "percolator/target_decoy.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace korvex::percolator {
namespace {

// Each group's best counted target and best counted decoy, best score
// first. Sorting rather than hashing: one allocation, where a hash table's
// nodes and rehashes were half of the program's time.
std::vector<ScoredMatch> counted(const std::vector<ScoredMatch>& matches) {
  std::vector<ScoredMatch> list;
  list.reserve(matches.size());
  for (const ScoredMatch& match : matches) {
    if (match.counted) list.push_back(match);
  }
  std::sort(list.begin(), list.end(), [](const ScoredMatch& a, const ScoredMatch& b) {
    if (a.decoy != b.decoy) return a.decoy < b.decoy;
    if (a.group != b.group) return a.group < b.group;
    return a.score > b.score;
  });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const ScoredMatch& a, const ScoredMatch& b) {
                           return a.decoy == b.decoy && a.group == b.group;
                         }),
             list.end());
  // Within a score the order is irrelevant (ties are counted together) but
  // fixed.
  std::sort(list.begin(), list.end(), [](const ScoredMatch& a, const ScoredMatch& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.decoy != b.decoy) return a.decoy > b.decoy;
    return a.group < b.group;
  });
  return list;
}

std::vector<double> qValuesDown(const std::vector<ScoredMatch>& list) {
  std::vector<double> q(list.size(), std::numeric_limits<double>::infinity());
  int targets = 0;
  int decoys = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    (list[k].decoy ? decoys : targets) += 1;
    const bool cutHere = k + 1 == list.size() || list[k + 1].score != list[k].score;
    if (cutHere) q[k] = static_cast<double>(decoys) / std::max(targets, 1);
  }
  for (std::size_t k = list.size(); k-- > 1;) q[k - 1] = std::min(q[k - 1], q[k]);
  for (double& value : q) value = std::min(value, 1.0);
  return q;
}

// Pool-adjacent-violators fit of the decoy indicator, non-decreasing down
// the list, turned into decoys per target.
std::vector<double> errorProbabilitiesDown(const std::vector<ScoredMatch>& list) {
  struct Block {
    double sum;
    double count;
  };
  std::vector<Block> blocks;
  for (const ScoredMatch& match : list) {
    blocks.push_back({match.decoy ? 1.0 : 0.0, 1.0});
    while (blocks.size() > 1) {
      const Block last = blocks.back();
      Block& before = blocks[blocks.size() - 2];
      if (before.sum / before.count <= last.sum / last.count) break;
      before.sum += last.sum;
      before.count += last.count;
      blocks.pop_back();
    }
  }
  std::vector<double> pep;
  pep.reserve(list.size());
  for (const Block& block : blocks) {
    const double share = block.sum / block.count;
    const double value = share >= 0.5 ? 1.0 : share / (1.0 - share);
    pep.insert(pep.end(), static_cast<std::size_t>(block.count), value);
  }
  return pep;
}

// A match left out of the counting is no better than its group's counted
// target.
std::vector<Confidence> judgedByCountedTarget(const std::vector<ScoredMatch>& matches,
                                              std::vector<Confidence> confidence) {
  std::unordered_map<long, Confidence> countedTarget;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (!matches[i].counted || matches[i].decoy) continue;
    const auto [at, inserted] = countedTarget.try_emplace(matches[i].group, confidence[i]);
    if (!inserted && confidence[i].qValue < at->second.qValue) at->second = confidence[i];
  }
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (matches[i].counted) continue;
    const auto at = countedTarget.find(matches[i].group);
    const Confidence floor = at == countedTarget.end() ? Confidence{} : at->second;
    confidence[i].qValue = std::max(confidence[i].qValue, floor.qValue);
    confidence[i].pep = std::max(confidence[i].pep, floor.pep);
  }
  return confidence;
}

}  // namespace

std::vector<Confidence> targetDecoyConfidence(const std::vector<ScoredMatch>& matches) {
  const std::vector<ScoredMatch> list = counted(matches);
  const std::vector<double> q = qValuesDown(list);
  const std::vector<double> pep = errorProbabilitiesDown(list);
  std::vector<Confidence> out(matches.size());
  if (list.empty()) return out;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    // The counted matches at or above this score are the ones a cut here keeps.
    const auto above = std::partition_point(list.begin(), list.end(), [&](const ScoredMatch& c) {
      return c.score >= matches[i].score;
    });
    const std::size_t kept = static_cast<std::size_t>(above - list.begin());
    const std::size_t at = kept == 0 ? 0 : kept - 1;
    out[i] = {q[at], pep[at]};
  }
  return judgedByCountedTarget(matches, out);
}

int targetsAtFdr(const std::vector<ScoredMatch>& matches, double cut) {
  const std::vector<ScoredMatch> list = counted(matches);
  const std::vector<double> q = qValuesDown(list);
  int count = 0;
  for (std::size_t k = 0; k < list.size(); ++k) count += !list[k].decoy && q[k] <= cut;
  return count;
}

std::optional<double> lowestScoreWithin(const std::vector<ScoredMatch>& matches, double cut) {
  const std::vector<ScoredMatch> list = counted(matches);
  const std::vector<double> q = qValuesDown(list);
  // q never falls down the list: the matches within the cut are its head.
  const auto within =
      std::partition_point(q.begin(), q.end(), [cut](double v) { return v <= cut; });
  if (within == q.begin()) return std::nullopt;
  return list[static_cast<std::size_t>(within - q.begin()) - 1].score;
}

}  // namespace korvex::percolator
