// Test doubles for the neighbours of the result lists: the modified-peptide
// record, tag-match records, the search context, the entry description, the
// work area, the ion summary and crosslink candidates.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/results/match_interfaces.h"

namespace korvex::test {

class FakeModdedPeptide : public ModdedPeptidePart {
 public:
  explicit FakeModdedPeptide(int maxLength = 30, const ModStringOptions& o = {}) : options(o) {
    const auto width = static_cast<std::size_t>(maxLength) + 3;
    for (std::string* s : {&summed, &alternative, &local}) s->reserve(width);
  }
  ModificationStrings strings() const override {
    ModificationStrings s;
    s.marker = marker;
    s.summed = summed.c_str();
    if (options.alternativeStrings) s.alternative = alternative.c_str();
    if (options.localStrings) s.local = local.c_str();
    if (options.terminalPairs) {
      s.summedPair = summedPair.data();
      if (options.alternativeStrings) s.alternativePair = alternativePair.data();
      if (options.localStrings) s.localPair = localPair.data();
    }
    return s;
  }
  void copyFrom(const ModdedPeptidePart& source) override {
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
    auto it = kindSeries.find(kind);
    return it == kindSeries.end() ? 0 : it->second;
  }
  std::uint64_t conditionalSeries() const override { return conditional; }
  std::span<const TriggerPair, kTriggerPairs> triggerPairs() const override { return pairs; }

  std::map<std::uint32_t, int> kindSeries;
  std::uint64_t conditional = 0;
  std::array<TriggerPair, kTriggerPairs> pairs{};
};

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
  std::vector<CrosslinkItem> list;
};

class FakeCrosslinkCandidate : public CrosslinkCandidate {
 public:
  const CrosslinkOccurrenceList* list(int which) const override {
    return which == 0 ? &first : &second;
  }
  std::string_view partnerPeptide() const override { return partner; }
  FakeCrosslinkList first;
  FakeCrosslinkList second;
  std::string partner = "KLMN";
};

}  // namespace korvex::test
