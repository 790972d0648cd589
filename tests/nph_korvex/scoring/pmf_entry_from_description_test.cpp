// A described entry, a real digester and real residue bins behind the
// fingerprint scorer's entry source; the match target is a recorder (the
// peptide matcher's side of it is wired elsewhere).
#include "nph_korvex/scoring/pmf_entry_from_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "digestion_fixtures.h"
#include "fed_residue_bins.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

// Counts the digester's candidates for the record it was pointed at.
class RecordingTarget : public PmfMatchTarget {
 public:
  // Starting a record empties the span list, so end() judges one entry's candidates and none left
  // from the entry before.
  void begin(CProteinWorkRecord& record) override {
    current = &record;
    spans.clear();
  }
  // Reads the pointer that begin() stored, so it must not run first: current is null until then.
  // An entry without candidates leaves hasMatches false.
  bool end() override {
    current->hasMatches = !spans.empty();
    return current->hasMatches;
  }
  // Static because the sink carries a plain function pointer; self brings the recorder back. Spans
  // are kept as text, so the test can look for "3-9" directly.
  static bool match(void* self, const PeptideSpan& c, std::int32_t, std::int32_t) {
    static_cast<RecordingTarget*>(self)->spans.push_back(std::to_string(c.start) + "-" +
                                                         std::to_string(c.end));
    return true;
  }
  // The sink holds this object's address, so the target has to outlive the digester that was given
  // the sink.
  CandidateSink sink() { return {this, &RecordingTarget::match, nullptr}; }

  CProteinWorkRecord* current = nullptr;
  std::vector<std::string> spans;
};

class PmfEntryFromDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::buildTrypticTables(model);
    record = std::make_unique<CProteinWorkRecord>(context, WorkRecordShape{});
  }

  CPepProb model;
  test::FakeContext context;
  std::unique_ptr<CProteinWorkRecord> record;
  test::OpenMassSet open;
  RecordingTarget target;
  std::int64_t progress = 0;
};

TEST_F(PmfEntryFromDescriptionTest, IdentitySumSitesAndDigestionOfATrypticEntry) {
  CCleaveRules trypsin;
  test::makeTrypsin(trypsin);
  CSequenceInfo info;
  info.init(test::entrySetup(&trypsin, 0));
  const std::string text = "MAKGGRPGGKAAR";
  ASSERT_TRUE(info.describe(text.c_str(), static_cast<int>(text.size()), 2, 17, 11));
  DigestionSettings settings;
  const MassSetFilter sets[] = {open.filter};
  EntryDigester digester(info, settings, sets, target.sink(), &progress);
  PmfEntryFromDescription entry(info, digester, target);

  EXPECT_EQ(entry.residues(), text);
  EXPECT_EQ(entry.entryNumber(), 17);
  EXPECT_EQ(entry.frame(), 2);
  EXPECT_EQ(entry.thirdValue(), 11);
  // The expected sum is taken modulo 2^32, so equality alone would not show an overflow; the zero
  // wrap count checked next does.
  std::uint32_t sum = 0;
  for (char c : text) sum += test::residueMasses()[c];
  EXPECT_EQ(entry.residueSum(), sum);
  EXPECT_EQ(entry.residueSumWraps(), 0);

  // The initiator methionine is cut as a site of its own; R before P is not.
  const std::span<const std::int32_t> sites = entry.cleavageSites(0);
  EXPECT_EQ(std::vector<std::int32_t>(sites.begin(), sites.end()),
            (std::vector<std::int32_t>{0, 1, 3, 10, 13}));

  // The digester's candidates reach spans through the sink. Sites are cut positions, but a span's
  // end is its last residue: GGRPGGK lies between the cuts 3 and 10 and is recorded as "3-9".
  EXPECT_TRUE(entry.digestAndMatch(*record));
  EXPECT_TRUE(record->hasMatches);
  EXPECT_NE(std::find(target.spans.begin(), target.spans.end(), "3-9"), target.spans.end());
}

TEST_F(PmfEntryFromDescriptionTest, ResidueBinsThroughTheFeedOrWithout) {
  CCleaveRules rules;
  test::makeAspNAndLysC(rules);
  // The Ds are at 2 and 8 and the Ks at 5 and 10. Cutting before D gives 2 and 8 for rule 0, and
  // cutting after K gives 6 and 11 for rule 1; both lists also hold the ends 0 and 13.
  const std::string text = "GGDGGKGGDGKGG";
  test::FedEntry fed(model, rules, 2, text);
  CResidueBins& installed = fed.bins;
  DigestionSettings settings;
  const MassSetFilter sets[] = {open.filter};
  EntryDigester digester(fed.info, settings, sets, target.sink(), &progress);
  PmfEntryFromDescription entry(fed.info, digester, target, &fed.feed);

  EXPECT_EQ(std::vector<std::int32_t>(entry.cleavageSites(0).begin(), entry.cleavageSites(0).end()),
            (std::vector<std::int32_t>{0, 2, 8, 13}));
  EXPECT_EQ(std::vector<std::int32_t>(entry.cleavageSites(1).begin(), entry.cleavageSites(1).end()),
            (std::vector<std::int32_t>{0, 6, 11, 13}));

  CResidueBins other(test::binsSetupFor(model, 2));
  other.init(2000);
  // The first call gets the bins the feed was built around, the second a separate set; both must
  // end with the same counts. Each rule has two inner sites, and the ends 0 and 13 are not
  // counted.
  entry.fillResidueBins(installed);
  entry.fillResidueBins(other);
  for (CResidueBins* bins : {&installed, &other}) {
    EXPECT_EQ(bins->entryLength(), 13);
    EXPECT_EQ(bins->sitesBefore(0, bins->binsUsed()), 2);
    EXPECT_EQ(bins->sitesBefore(1, bins->binsUsed()), 2);
  }
}

}  // namespace
}  // namespace korvex
