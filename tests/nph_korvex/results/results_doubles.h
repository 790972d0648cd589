// Test doubles for the neighbours of the result lists: the modified-peptide
// record, tag-match records, the search context, the entry description, the
// work area, the ion summary and crosslink candidates.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/results/match_interfaces.h"
#include "nph_korvex/results/result_packing.h"
#include "nph_korvex/results/seq_iterate_results.h"

namespace korvex::test {

// Holds the modification strings as plain members so that tests can set and read them directly.
// Its options decide which strings are exposed, and copyFrom leaves those options alone.
class FakeModdedPeptide : public ModdedPeptidePart {
 public:
  explicit FakeModdedPeptide(int maxLength = 30, const ModStringOptions& o = {}) : options(o) {
    // Room for maxLength + 3 characters, 33 by default, so a string of that length is stored
    // without growing the buffer.
    const auto width = static_cast<std::size_t>(maxLength) + 3;
    for (std::string* s : {&summed, &alternative, &local}) s->reserve(width);
  }
  // Returns borrowed pointers into this object, valid until the part is destroyed or its strings
  // are changed. The summed string is set regardless; the alternative and local ones need their
  // option, and the pairs need terminalPairs as well.
  ModificationStrings strings() const override {
    ModificationStrings s;
    s.marker = marker;
    s.summed = summed.c_str();
    if (options.alternativeStrings) s.alternative = alternative.c_str();
    if (options.localStrings) s.local = local.c_str();
    if (options.terminalPairs) {
      // A pair is two characters with no terminator, so readers must not treat it as a C string.
      s.summedPair = summedPair.data();
      if (options.alternativeStrings) s.alternativePair = alternativePair.data();
      if (options.localStrings) s.localPair = localPair.data();
    }
    return s;
  }
  void copyFrom(const ModdedPeptidePart& source) override {
    // The reference cast throws std::bad_cast if the source is another implementation. Since
    // options is not copied, the target goes on exposing what it was built for.
    const auto& f = dynamic_cast<const FakeModdedPeptide&>(source);
    marker = f.marker;
    summed.assign(f.summed);
    alternative.assign(f.alternative);
    local.assign(f.local);
    summedPair = f.summedPair;
    alternativePair = f.alternativePair;
    localPair = f.localPair;
    ++copies;
  }

  ModStringOptions options;
  std::int32_t marker = -2;
  // Thirty-two zero characters rather than an empty string: the fixed-width writer skips
  // zero-length input without moving its cursor, so this length is what makes an untouched part
  // fill its packed field.
  std::string summed = std::string(32, '\0');
  std::string alternative = std::string(32, '\0');
  std::string local = std::string(32, '\0');
  std::array<char, 2> summedPair{};
  std::array<char, 2> alternativePair{};
  std::array<char, 2> localPair{};
  int copies = 0;
};

class FakeTagMatch : public TagMatchRecord {
 public:
  FakeTagMatch() { reset(); }
  void copyFrom(const TagMatchRecord& source) override {
    values = dynamic_cast<const FakeTagMatch&>(source).values;
  }
  // Entries 0 to 99 and 300 become -1, 301 becomes 255 and 100 to 299 stay 0. The fill must come
  // first, as it would wipe the other values.
  void reset() override {
    values.fill(0);
    for (int i = 0; i < 100; ++i) values[static_cast<std::size_t>(i)] = -1;
    values[300] = -1;
    values[301] = 255;
  }
  std::array<std::int16_t, 302> values{};
};

class FakeInstrument : public InstrumentSeries {
 public:
  int seriesForKind(std::uint32_t kind) const override {
    // Looks up with find because the method is const; an unlisted kind gives 0.
    auto it = kindSeries.find(kind);
    return it == kindSeries.end() ? 0 : it->second;
  }
  std::uint64_t conditionalSeries() const override { return conditional; }
  std::span<const TriggerPair, kTriggerPairs> triggerPairs() const override { return pairs; }

  std::map<std::uint32_t, int> kindSeries;
  std::uint64_t conditional = 0;
  std::array<TriggerPair, kTriggerPairs> pairs{};
};

// Answers the search questions from public fields that are read at call time, so a test sets them
// before initialising a list. queries and slots are separate fields: changing one leaves the other
// at its value.
class FakeContext : public ResultsContext {
 public:
  std::unique_ptr<ModdedPeptidePart> makeModdedPeptide(
      int maxLength, const ModStringOptions& options) const override {
    ++moddedMade;
    lastOptions = options;
    lastLength = maxLength;
    return std::make_unique<FakeModdedPeptide>(maxLength, options);
  }
  std::unique_ptr<TagMatchRecord> makeTagMatch() const override {
    ++tagMatchesMade;
    return std::make_unique<FakeTagMatch>();
  }
  int queryCount() const override { return queries; }
  bool hasTagQueries() const override { return tagQueries; }
  int queryLongestPeptide(int) const override { return longest; }
  int querySlotCount() const override { return slots; }
  int longestPeptide() const override { return longest; }
  bool queriesChanged() const override { return changed; }
  int intensityIterations() const override { return iterations; }
  int proteinHitsToReport() const override { return hits; }
  bool reportsProteinHits() const override { return pmf; }
  bool keepsNeutralLossStrings() const override { return lossStrings; }
  bool keepsAlternativeStrings() const override { return alternativeStrings; }
  bool keepsLocalStrings() const override { return localStrings; }
  bool nucleicAcidSearch() const override { return nucleicAcid; }
  int currentDatabase() const override { return database; }
  const InstrumentSeries& instrument(int) const override { return instrumentTable; }
  int passNumber() const override { return pass; }
  bool fullModificationComparison() const override { return fullMods; }
  int clusterMode() const override { return cluster; }
  bool groupIsMatchIdentity() const override { return groupIdentity; }

  int queries = 4;
  int slots = 4;
  bool tagQueries = false;
  int longest = 30;
  bool changed = false;
  int iterations = 1;
  int hits = 50;
  bool pmf = false;
  bool lossStrings = false;
  bool alternativeStrings = false;
  bool localStrings = false;
  bool nucleicAcid = false;
  int database = 0;
  FakeInstrument instrumentTable;
  int pass = 0;
  bool fullMods = true;
  int cluster = 0;
  bool groupIdentity = false;

  // These record how often parts were requested and with what arguments. They are mutable because
  // the factory methods that update them are const.
  mutable int moddedMade = 0;
  mutable int tagMatchesMade = 0;
  mutable ModStringOptions lastOptions;
  mutable int lastLength = 0;
};

class FakeEntry : public EntryDescription {
 public:
  std::string_view residues() const override { return sequence; }
  const char* accession() const override { return accessionText.c_str(); }
  int accessionWidth() const override { return width; }
  int entryNumber() const override { return number; }
  int frame() const override { return frameValue; }
  int geneticCode() const override { return code; }
  const Substitutions& substitutions() const override { return subs; }

  std::string sequence = "MKPEPTIDEKAAR";
  std::string accessionText = "P12345";
  int width = 32;
  int number = 7;
  int frameValue = 0;
  int code = 0;
  Substitutions subs;
};

class FakeWorkArea : public WorkArea {
 public:
  int modGroup() const override { return group; }
  std::span<const IonAnnotation> annotations() const override { return ions; }
  const TagMatchRecord* tagMatch() const override { return tag; }

  int group = 0;
  std::vector<IonAnnotation> ions;
  // Not owned: whoever sets it keeps the record alive while the work area is in use.
  const TagMatchRecord* tag = nullptr;
};

class FakeIons : public IonSummary {
 public:
  IonSummaryValues values() const override { return v; }
  IonSummaryValues v;
};

class FakeCrosslinkList : public CrosslinkOccurrenceList {
 public:
  std::span<const CrosslinkItem> items() const override { return list; }
  std::uint32_t residueMass() const override { return mass; }
  std::int32_t missedCleavages() const override { return missed; }
  std::vector<CrosslinkItem> list;
  std::uint32_t mass = 0;
  std::int32_t missed = 0;
};

class FakeCrosslinkCandidate : public CrosslinkCandidate {
 public:
  const CrosslinkOccurrenceList* list(int which) const override {
    // Values other than 0 give the second list, so the result is never null.
    return which == 0 ? &first : &second;
  }
  std::string_view partnerPeptide() const override { return partner; }
  FakeCrosslinkList first;
  FakeCrosslinkList second;
  std::string partner = "KLMN";
};

// Stands in for the modification module and the tag-match record: the
// marker and the summed string, and the 302 values of the tag record.
class FakePartTransfer : public MatchPartTransfer {
 public:
  // Must match what packModded writes and unpackModded steps over: a 4-byte marker and a field of
  // width + 3, for example 15 bytes at width 8.
  std::int64_t moddedSize(const ModdedPeptidePart&, int width) const override {
    return 4 + width + 3;
  }
  std::uint8_t* packModded(const ModdedPeptidePart& part, std::uint8_t* out,
                           int width) const override {
    const auto& fake = dynamic_cast<const FakeModdedPeptide&>(part);
    std::memcpy(out, &fake.marker, 4);
    std::uint8_t* cursor = out + 4;
    // The writer advances cursor through a reference, so it can be returned as the end of the
    // field. At width 8 the field has 11 bytes, and a summed string of 10 characters gets one zero
    // as padding.
    CFixedWidthWriter(cursor, width + 3).write(fake.summed.c_str(),
                                               static_cast<std::int32_t>(fake.summed.size()));
    return cursor;
  }
  const std::uint8_t* unpackModded(ModdedPeptidePart& part, const std::uint8_t* in,
                                   int width) const override {
    auto& fake = dynamic_cast<FakeModdedPeptide&>(part);
    std::memcpy(&fake.marker, in, 4);
    const auto* text = reinterpret_cast<const char*>(in + 4);
    // A string that fills its field has no terminator, so the search for its end is bounded by the
    // field width.
    fake.summed.assign(text, ::strnlen(text, static_cast<std::size_t>(width) + 3));
    return in + 4 + width + 3;
  }
  void packTagMatch(const TagMatchRecord& record, std::uint8_t* out) const override {
    // Copies raw memory, so kTagMatchBytes must not exceed the 604 bytes of the 302 16-bit values.
    std::memcpy(out, dynamic_cast<const FakeTagMatch&>(record).values.data(), kTagMatchBytes);
  }
  void unpackTagMatch(TagMatchRecord& record, const std::uint8_t* in) const override {
    std::memcpy(dynamic_cast<FakeTagMatch&>(record).values.data(), in, kTagMatchBytes);
  }
};

// Small result lists filled with peptide matches, and a list described as
// text to compare: what the packing tests and the cluster node's exchange
// tests pack and unpack.
class ResultListMaker {
 public:
  ResultListMaker() {
    context.queries = 3;
    context.slots = 3;
    context.tagQueries = true;
    work.ions = {{1, {1, 2, 3}}, {2, {4, 5, 6}}};
    ions.v.ionsMatched = 7;
    ions.v.peaksUsed[0] = 11;
    ions.v.seriesA = 0x3;
    // A recognisable value that describe prints, so a lost tag record shows up in the comparison.
    tag.values[5] = 1234;
    work.tag = &tag;
  }

  // Offers one peptide match to query q, reusing the maker's members for each call. The peptide
  // sits between K and R in the entry, so start 1 and end size() cover it exactly, counted from 0:
  // PEPTIDE is positions 1 to 7 of KPEPTIDER.
  void offer(CSeqIterateResults& list, const std::string& peptide, double score, int q,
             int entryNumber, const std::string& mods) {
    entry.sequence = "K" + peptide + "R";
    entry.number = entryNumber;
    entry.accessionText = "ACC" + std::to_string(entryNumber);
    modded.summed = mods;
    PeptideMatchOffer o;
    o.entry = &entry;
    o.work = &work;
    o.position.start = 1;
    o.position.end = static_cast<std::int32_t>(peptide.size());
    o.ions = &ions;
    o.modded = &modded;
    o.query = q;
    o.score = score;
    o.peptideMass = 65536 * 800;
    o.tieValue = 17;
    o.missedCleavages = 1;
    list.addPeptideMatch(o);
    list.incrementCount(q);
    list.recordScore(q, score);
  }

  // The list is built and initialised from this maker's context, so a test changes the context
  // before calling this.
  std::unique_ptr<CSeqIterateResults> freshList() {
    auto list = std::make_unique<CSeqIterateResults>(context, true);
    list->init(false, false, false, false, false);
    return list;
  }

  // Turns the list into text so that two lists compare with one string equality and a mismatch is
  // readable. Ranks beyond rankCount are left out, as are the ion contents, peptide mass and tie
  // value: a difference there goes unseen.
  static std::string describe(CSeqIterateResults& list) {
    std::string text;
    for (int q = 0; q < list.queryCount(); ++q) {
      text += "q" + std::to_string(q) + " n" + std::to_string(list.getCount(q)) + " s" +
              std::to_string(list.bestScores(q)[0]) + ":";
      for (int r = 0; r < list.rankCount(q); ++r) {
        const CPeptideMatch& m = *list.ranks(q)[static_cast<std::size_t>(r)];
        // The matches must hold the fake types, and the tag record read below must be present,
        // since its pointer is dereferenced.
        const auto& mods = dynamic_cast<const FakeModdedPeptide&>(m.modded());
        text += " " + std::string(m.peptide()) + "/" + mods.summed + "/" +
                std::to_string(m.score) + "/" + std::to_string(m.matchedIons().size()) + "/" +
                std::to_string(dynamic_cast<const FakeTagMatch*>(m.tagMatch())->values[5]);
        for (const Occurrence& o : m.occurrences()) {
          text += " [" + std::to_string(o.entry) + " " + o.accession + " " +
                  std::to_string(o.start) + "-" + std::to_string(o.end) + " " +
                  o.residueBefore + o.residueAfter + "]";
        }
      }
      text += "\n";
    }
    return text;
  }

  FakeContext context;
  FakeEntry entry;
  FakeWorkArea work;
  FakeIons ions;
  FakeModdedPeptide modded;
  FakeTagMatch tag;
  FakePartTransfer parts;
};

}  // namespace korvex::test
