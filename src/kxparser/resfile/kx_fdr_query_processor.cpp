#include "kxparser/resfile/kx_fdr_query_processor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace kxparser_internal {
namespace {

enum : int {
  kMsgEntered = 0x10903,
  kMsgStep = 0x10A03,
  kMsgCountDropped = 0x10A04,
  kMsgNewMinimum = 0x10A05,
  kMsgReached = 0x10A06,
  kMsgExited = 0x10911,
};
constexpr const char* kFunction = "getThresholdForFDR";
constexpr double kNone = 9999;

struct Entry {
  // What the walk groups by: the value cut to four digits, or the value
  // itself where the cut leaves nothing of it.
  double group;
  // The largest value as given among the matches the entry stands for
  // (merged mode lowers it with the group).
  double value;
  int targets;
  int decoys;
};

// Four significant digits, cut rather than rounded: 0.012345 is 0.01234.
double truncated(double v) {
  if (!(v >= 0 && v <= 1000)) return v;
  int places = 0;
  for (int k = 0; k <= 23; ++k) {
    if (v * std::pow(10.0, k) > 1) {
      places = k + 3;
      break;
    }
  }
  const double scale = std::pow(10.0, places);
  return std::trunc(v * scale) / scale;
}

}  // namespace

kx_fdr_query_processor::kx_fdr_query_processor(bool firstFlag, bool secondFlag,
                                               kx_fdr_query_data_extractor* extractor)
    : m_firstFlag(firstFlag), m_secondFlag(secondFlag), m_extractor(extractor) {}

bool kx_fdr_query_processor::decoyModeAllowed(int decoyMode) const {
  switch (decoyMode) {
    case kDecoyModeFirst:
      return !m_secondFlag;
    case kDecoyModeAny:
      return true;
    case kDecoyModeSecond:
      return m_secondFlag;
    default:
      return false;
  }
}

bool kx_fdr_query_processor::getThresholdForFDR(bool option, double targetFdr, int mode,
                                                int decoyMode, double& closestFDR,
                                                double& minProbability, int* numTargetMatches,
                                                int* numDecoyMatches) {
  closestFDR = -1;
  minProbability = -1;
  const auto writeCounts = [&](int targets, int decoys) {
    if (numTargetMatches == nullptr) return;
    *numTargetMatches = targets;
    if (numDecoyMatches != nullptr) *numDecoyMatches = decoys;
  };
  writeCounts(-1, -1);
  if (!(targetFdr > 0) || !m_firstFlag || !decoyModeAllowed(decoyMode) || m_extractor == nullptr)
    return false;

  const bool merged = mode == kMergedMode;
  std::vector<Entry> entries;
  std::map<std::string, std::size_t> keyIndex[2];
  int counts[2] = {0, 0};  // targets, decoys
  const auto collect = [&](int query, bool decoy) {
    if (!m_extractor->hasMatch(query, decoy)) return;
    // Both the value as given and its cut form must lie in (0, 1]: a value
    // just above 1 is not let in by the cut, a tiny one cut to 0 is dropped.
    const double raw = m_extractor->getExpectValue(query, option, decoy);
    if (!(raw > 0 && raw <= 1)) return;
    // A value too small for four digits is the best of matches, never
    // dropped from the count.
    const double cut = truncated(raw);
    const double v = cut > 0 ? cut : raw;
    std::map<std::string, std::size_t>& keys = keyIndex[decoy ? 1 : 0];
    std::string key;
    if (merged) {
      key = m_extractor->getUniqueKey(query, decoy);
      const auto found = keys.find(key);
      if (found != keys.end()) {
        Entry& entry = entries[found->second];
        if (v < entry.group || (v == entry.group && raw < entry.value)) {
          entry.group = v;
          entry.value = raw;
        }
        return;
      }
    }
    entries.push_back(Entry{v, raw, decoy ? 0 : 1, decoy ? 1 : 0});
    ++counts[decoy ? 1 : 0];
    if (merged) keys.emplace(key, entries.size() - 1);
  };
  for (int query = 1; query <= m_extractor->getNumQueries(); ++query) {
    collect(query, true);
    collect(query, false);
  }
  int targets = counts[0];
  int decoys = counts[1];
  m_errs.addMessage(kMsgEntered, kFunction, std::to_string(targets).c_str(),
                    std::to_string(decoys).c_str());

  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.group > b.group || (a.group == b.group && a.value > b.value);
  });
  // Each cut keeps every match of its group and below: matches of one
  // group are kept or dropped together, and the threshold is the largest
  // value kept, so that the counts are those of the matches at or under
  // it, whoever counts them again from the values.
  double best = kNone;
  double threshold = -1;
  int bestTargets = -1;
  int bestDecoys = -1;
  for (std::size_t i = 0; i < entries.size();) {
    const Entry& first = entries[i];
    const int step = static_cast<int>(i);
    m_errs.addMessage(kMsgStep, step, first.value, first.targets, first.decoys, targets, decoys);
    const double u = targets == 0 ? kNone : static_cast<double>(decoys) / targets;
    if (best > u && u >= 0 && u < 1 &&
        (u != 0 || std::fabs(best - targetFdr) > std::fabs(targetFdr))) {
      best = u;
      bestTargets = targets;
      bestDecoys = decoys;
      threshold = first.value;
      m_errs.addMessage(kMsgNewMinimum, step, best, bestTargets, bestDecoys, threshold);
    }
    if (targetFdr >= best || u == 0) {
      writeCounts(bestTargets, bestDecoys);
      closestFDR = best == kNone ? -1 : best;
      minProbability = std::min(1.0, threshold);
      m_errs.addMessage(kMsgReached, closestFDR, minProbability, bestTargets, bestDecoys);
      break;
    }
    const double group = first.group;
    for (; i < entries.size() && entries[i].group == group; ++i) {
      targets -= entries[i].targets;
      decoys -= entries[i].decoys;
    }
    if (targets == 0 || decoys == 0) m_errs.addMessage(kMsgCountDropped, step, targets, decoys);
  }
  const bool result = closestFDR != -1 && std::fabs(closestFDR - targetFdr) <= std::fabs(targetFdr);
  m_errs.addMessage(kMsgExited, kFunction, result ? "true" : "false");
  return result;
}

}  // namespace kxparser_internal
