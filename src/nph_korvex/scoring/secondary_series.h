// The secondary fragment ladder: what the second matching phase adds once
// some primary series of a match is significant. In this order:
//   1. immonium ions, internal fragments (yb, ya) and the side-chain ions
//      d/d', v and w/w', each when its rule is on, never recorded;
//   2. (variants with losses) the main series recomputed with every further
//      combination of modification neutral-loss alternatives, never
//      recorded;
//   3. the water- and ammonia-loss companions a0, a*, b0, b*, y0, y* of the
//      significant series, recorded with the main combination's loss;
//   4. when the query allows doubly charged fragments, steps 2 and 3 again
//      for the doubly charged forms.
// Every fragment goes to the uncounted matcher: it explains peaks and adds
// intensity but raises no match count. Companions and the modification-loss
// forms run only for the columns in CIonScoreWorkArea::companionSeries.
//
// Four entry points mirror the primary ladder's: plain or position-mapped
// (the reordered ladders of a crosslinked pair), each without or with the
// main combination of modification neutral losses subtracted. The variants
// with losses walk the further combinations of alternatives (may be null:
// then there are none).
#pragma once

#include <cstdint>

#include "nph_korvex/scoring/primary_series.h"

namespace korvex {

class CModAlternatives;

void matchSecondarySeries(const IonScoreContext& context, const FragmentMasses& component,
                          CThreadLocalTemps& temps, const char* residues,
                          const IonScoreQuery& query, std::int32_t length);
// lossFlags may be null: no position is then skipped.
void matchSecondarySeriesMapped(const IonScoreContext& context, const FragmentMasses& component,
                                CThreadLocalTemps& temps, const char* residues,
                                const IonScoreQuery& query, std::int32_t length,
                                const LadderLossFlags* lossFlags);
void matchSecondarySeriesWithLosses(const IonScoreContext& context, const FragmentMasses& component,
                                    CThreadLocalTemps& temps, const char* residues,
                                    const IonScoreQuery& query, std::int32_t length,
                                    CModAlternatives* alternatives);
void matchSecondarySeriesMappedWithLosses(const IonScoreContext& context,
                                          const FragmentMasses& component, CThreadLocalTemps& temps,
                                          const char* residues, const IonScoreQuery& query,
                                          std::int32_t length, const LadderLossFlags* lossFlags,
                                          const LadderPositionMaps* positionMaps,
                                          CModAlternatives* alternatives);

// The ions of item 1 above, each on its own (the mapped routines call these; the
// plain ones compute the same). withLosses subtracts the main combination's
// losses of the residues each ion holds.
void matchImmoniumIons(bool withLosses, const IonSeriesColumns& columns, std::int32_t length,
                       CThreadLocalTemps& temps, const FragmentMasses& component,
                       const IonOffsets& offsets, const IonScoreQuery& query, const char* residues);
// column: the internal yb or ya column; offset H (yb) or H - CO (ya).
void matchInternalFragments(bool withLosses, std::int32_t column, std::int32_t length,
                            CThreadLocalTemps& temps, std::uint32_t offset,
                            const InstrumentRuleFlags& rules, const IonScoreQuery& query);
// nSide: d and d' (true) or w and w' (false).
void matchSideChainIons(bool withLosses, bool nSide, const IonSeriesColumns& columns,
                        std::int32_t length, const char* residues, const FragmentMasses& component,
                        CThreadLocalTemps& temps, const IonScoreQuery& query);
void matchVIons(bool withLosses, const IonSeriesColumns& columns, std::int32_t length,
                const char* residues, CThreadLocalTemps& temps, const IonScoreQuery& query,
                const FragmentMasses& component);

}  // namespace korvex
