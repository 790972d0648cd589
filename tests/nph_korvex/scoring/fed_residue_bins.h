// Test helper: a tryptic fingerprint model and an entry description whose
// cleavage walk feeds real residue bins through ResidueBinsForEntry.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "digestion_fixtures.h"
#include "nph_korvex/scoring/pmf_model.h"
#include "nph_korvex/scoring/residue_bins.h"
#include "nph_korvex/scoring/residue_bins_for_entry.h"

namespace korvex::test {

// Tables for a tryptic cleavage, proteins up to 2000 residues.
inline void buildTrypticTables(CPepProb& model) {
  PmfCleavage cleavage;
  cleavage.present = true;
  cleavage.probability = 0.1;
  model.buildTables(cleavage, 1, 1.0, 3, 31, 2000);
}

inline ResidueBinsSetup binsSetupFor(const CPepProb& model, int rules) {
  ResidueBinsSetup s;
  s.model = &model;
  s.ruleCount = rules;
  return s;
}

// The bins, their feed and the description (described with text) that
// feeds them; text must outlive it.
struct FedEntry {
  FedEntry(const CPepProb& model, const CCleaveRules& rules, int ruleCount,
           const std::string& text, int missed = 1)
      : bins(binsSetupFor(model, ruleCount)), feed(bins) {
    bins.init(2000);
    EntryDescriptionSetup setup = entrySetup(&rules, missed);
    setup.residueBins = &feed;
    info.init(setup);
    EXPECT_TRUE(info.describe(text.c_str(), static_cast<int>(text.size())));
  }

  CResidueBins bins;
  ResidueBinsForEntry feed;
  CSequenceInfo info;
};

}  // namespace korvex::test
