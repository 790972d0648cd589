/*
 * Sizes, resets and releases one search thread's scratch buffers. init can run repeatedly: the
 * per-slot records, the fragment lists and the ion work area are made anew, while the arrangement
 * enumerators and the tag score buffers, once made, stay until freeBuffers, which the destructor
 * also runs. Recorded fragments occupy the first fragmentCount places of fragmentList, and
 * keepBestFragments copies that prefix aside.
 */
#include "nph_korvex/scoring/thread_local_temps.h"

#include <algorithm>

namespace korvex {

bool CThreadLocalTemps::init(const ThreadTempsSizing& sizing, bool ionScoring, std::int32_t group,
                             std::int32_t queryCount, bool slotEnumerators,
                             const CModdedPeptideOptions& options, bool keep) {
  modGroup = group;
  tagScratch.assign(sizing.tagQueries ? static_cast<std::size_t>(std::max(queryCount, 0)) : 0,
                    {0, 0, 0});

  keepFragments = keep;
  fragmentCount = 0;
  if (keepFragments) {
    const auto capacity = static_cast<std::size_t>(kFragmentsPerColumn) *
                          static_cast<std::size_t>(std::max(sizing.maxSeriesColumns, 1));
    // Filled to its full size because addFragment writes by index and grows the list only when
    // fragmentCount reaches the size; 3 columns give 120 places. bestFragmentList is only
    // reserved, since its size is the count that bestFragmentCount reports.
    fragmentList.assign(capacity, FragmentRecord{});
    bestFragmentList.clear();
    bestFragmentList.reserve(capacity);
  } else {
    fragmentList.clear();
    bestFragmentList.clear();
  }

  const auto slots = static_cast<std::size_t>(std::max(sizing.slots, 0));
  bool ok = true;
  if (ionScoring) {
    ionWorkArea = std::make_unique<CIonScoreWorkArea>(*sizing.context, *sizing.component);
    arrangementRecords.clear();
    finishedRecords.clear();
    arrangementRecords.resize(slots);
    finishedRecords.resize(slots);
    for (std::size_t s = 0; s < slots; ++s) {
      // The call stands before "&& ok" so that every record is still set up after an earlier one
      // failed.
      ok = arrangementRecords[s].init(sizing.maxPeptideLength, options) && ok;
      ok = finishedRecords[s].init(sizing.maxPeptideLength, options) && ok;
    }
    if (!arrangements) {
      arrangements = std::make_unique<CModArrangements>();
      arrangements->init(sizing.maxPepModArrangements, sizing.maxPepNumModifiedSites);
    }
    if (slotEnumerators && slotArrangements.empty()) {
      slotArrangements.resize(slots);
      for (CModArrangements& slot : slotArrangements) {
        slot.init(sizing.maxPepModArrangements, sizing.maxPepNumModifiedSites);
      }
    }
  }

  positionalMods.assign(slots, PositionalMod{});

  if (sizing.tagQueries) {
    if (tagScoreBuffer.empty()) tagScoreBuffer.assign(kTagScoreBufferSize, 0);
    if (!tagScoreRecord) tagScoreRecord = std::make_unique<TagScoreRecord>();
    // Reset on each init, also for a record kept from an earlier one; the words before the last
    // are left as they are.
    tagScoreRecord->flags.fill(0xFF);
    tagScoreRecord->words.back() = 0x00FFFFFF;
  }
  return ok;
}

void CThreadLocalTemps::freeBuffers() {
  modAlternatives = std::vector<std::unique_ptr<CModAlternatives>>();
  excludedWindows = {};
  databaseShorts = {};
  databaseWords = {};
  tagScoreRecord.reset();
  tagScoreBuffer = {};
  for (CModArrangements& slot : slotArrangements) slot.free();
  slotArrangements = std::vector<CModArrangements>();
  if (arrangements) arrangements->free();
  arrangements.reset();
  positionalMods = {};
  arrangementRecords = std::vector<CModdedPeptide>();
  finishedRecords = std::vector<CModdedPeptide>();
  fragmentList = {};
  bestFragmentList = {};
  fragmentCount = 0;
  tagScratch = {};
  ionWorkArea.reset();
}

void CThreadLocalTemps::keepBestFragments() {
  // Entries from fragmentCount on may be left over from an earlier candidate, so they are not
  // copied.
  bestFragmentList.assign(fragmentList.begin(), fragmentList.begin() + fragmentCount);
}

}  // namespace korvex
