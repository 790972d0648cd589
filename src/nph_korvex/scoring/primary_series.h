// The primary fragment ladder: the main series a, b, c, x, y, z, z+1, z+2
// and, when the query allows doubly charged fragments, their doubly charged
// forms, in that fixed order (a window goes to the lightest fragment offered
// first). Every fragment goes to the counted matcher, so significance and
// the ion score rest on these series alone; fragments are appended to the
// thread's fragment list while recording is on.
//
// Four entry points compute the same ladder: plain, position-mapped (the
// reordered ladders of a crosslinked pair), and each with the main
// combination of modification neutral losses subtracted. All of them go
// through matchLadderFragment, the one fragment step the general ladder
// variants share.
#pragma once

#include <cstdint>

#include "nph_korvex/scoring/fragment_ion_masses.h"
#include "nph_korvex/scoring/fragment_series.h"
#include "nph_korvex/scoring/thread_local_temps.h"

namespace korvex {

// One series of the primary ladder.
struct PrimarySeries {
  int id;
  bool recordAlways;
  // The position range stops one short of the whole peptide (c and x).
  bool innerOnly;
  int rule = seriesInfo(id).rule;
  bool nSide = seriesInfo(id).nSide;
  bool singly = seriesInfo(id).charge == 1;
};

// The fixed order of the primary ladder.
inline constexpr PrimarySeries kPrimarySeries[] = {
    {series::kA, false, false},    {series::kB, false, false},   {series::kC, true, true},
    {series::kX, true, true},      {series::kY, false, false},   {series::kZ, false, false},
    {series::kZ1, false, false},   {series::kZ2p, false, false}, {series::kA2, false, false},
    {series::kB2, false, false},   {series::kC2, true, true},    {series::kX2, true, true},
    {series::kY2, false, false},   {series::kZ2, false, false},  {series::kZ12, false, false},
    {series::kZ2p2, false, false},
};

// Parameter block of one series for matchLadderFragment.
struct LadderFragmentStep {
  CIonScoreWorkArea* area = nullptr;
  CThreadLocalTemps* temps = nullptr;
  const IonScoreQuery* query = nullptr;
  bool withLosses = false;
  const LadderPositionMaps* positionMaps = nullptr;
  bool nSide = true;
  const std::int32_t* lossArray = nullptr;
  const std::int32_t* furtherLossArray = nullptr;
  bool furtherLossUsed = false;
  bool singly = true;
  bool addOffset = true;
  const std::uint32_t* ladder = nullptr;
  std::uint32_t offset = 0;
  bool recordAlways = false;
  bool recordNever = false;
  std::int32_t length = 0;
  std::int32_t seriesId = 0;
  std::int32_t column = 0;
  std::uint32_t sideMask = 0;
  bool counted = true;
};

// One fragment at ladder position p (N side: residues 1..p; C side: ladder
// index p, residues p+1..L). Most fragments find no window and return at
// once, so the step is inlined into each ladder loop: a call per fragment
// would cost more than the fragment, and the loop keeps the step's fields in
// registers.
[[gnu::always_inline]] inline void matchLadderFragment(LadderFragmentStep& step, std::int32_t p) {
  CIonScoreWorkArea& area = *step.area;
  const auto at = static_cast<std::size_t>(p);
  std::uint32_t loss = 0;
  if (step.withLosses) {
    if (step.positionMaps != nullptr) {
      const auto& map = step.nSide ? step.positionMaps->nSide : step.positionMaps->cSide;
      const auto index = static_cast<std::size_t>(map[at]);
      loss = static_cast<std::uint32_t>(step.lossArray[index]);
      if (step.furtherLossArray != nullptr) {
        step.furtherLossUsed = true;
        loss += static_cast<std::uint32_t>(step.furtherLossArray[index]);
      }
    } else {
      const bool applies = step.nSide ? p >= area.lossFirstPos : p < area.lossLastPos;
      if (applies) loss = static_cast<std::uint32_t>(step.lossArray[at]);
      if (step.furtherLossArray != nullptr) {
        step.furtherLossUsed = true;
        loss += static_cast<std::uint32_t>(step.furtherLossArray[at]);
      }
    }
  }
  const std::uint32_t signedOffset = step.addOffset ? step.offset : 0u - step.offset;
  const std::uint32_t mz =
      ladderIonMass(step.ladder[at], signedOffset, loss, step.singly, area.terminalOffset);
  if (step.temps->keepFragments && !step.recordNever &&
      (step.recordAlways || (step.nSide ? p < step.length : p > 0))) {
    step.temps->addFragment(step.seriesId, mz, static_cast<std::int32_t>(loss),
                            step.nSide ? p : step.length - p);
  }
  if (step.counted) {
    lookupCounted(area, *step.query, mz, step.column, step.sideMask, p, step.length);
  } else {
    lookupUncounted(area, *step.query, mz, step.column, step.sideMask);
  }
}

// The offset a main series (or its doubly charged form) adds to its ladder
// entry; for a doubly charged series the one that includes the second
// proton. Subtractions wrap.
std::uint32_t primaryOffset(int seriesId, const IonOffsets& offsets);

void matchPrimarySeries(const IonScoreContext& context, const FragmentMasses& component,
                        CThreadLocalTemps& temps, const IonScoreQuery& query, std::int32_t length);
void matchPrimarySeriesMapped(const IonScoreContext& context, const FragmentMasses& component,
                              CThreadLocalTemps& temps, const IonScoreQuery& query,
                              std::int32_t length);
void matchPrimarySeriesWithLosses(const IonScoreContext& context, const FragmentMasses& component,
                                  CThreadLocalTemps& temps, const IonScoreQuery& query,
                                  std::int32_t length);
// positionMaps may be null: then as matchPrimarySeriesWithLosses.
void matchPrimarySeriesMappedWithLosses(const IonScoreContext& context,
                                        const FragmentMasses& component, CThreadLocalTemps& temps,
                                        const IonScoreQuery& query, std::int32_t length,
                                        const LadderPositionMaps* positionMaps);

}  // namespace korvex
