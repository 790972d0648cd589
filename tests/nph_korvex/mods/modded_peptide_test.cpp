/*
 * Checks the per-candidate record of modification codes, from allocation through filling to
 * transfer as bytes. Options given to init() decide which optional buffers exist, and copy(),
 * transferSize(), pack() and unpack() follow those options. For a peptide of l residues a slot
 * buffer has l + 3 entries, with the N-terminus at 0, residues from 1 and the C-terminus at l + 1,
 * while a nucleotide buffer has 3 * l + 2 characters. setFromCandidate() resets a record and may
 * mark a translation variant; setModifications() then fills slots that are still free.
 */
#include "nph_korvex/mods/modded_peptide.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/mods/mods_fixtures.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using tessolin::kx_modification;
using test::built;
using test::FakeRows;
using test::residueDefinition;

// Turns on the optional buffers together, so that the sizes and layouts tested below include every
// section.
CModdedPeptideOptions everything() {
  CModdedPeptideOptions o;
  o.withNucleotides = o.nucleicAcid = o.hasLossStrings = o.hasBaseSet = o.hasSecondSet = true;
  o.hasSiteMasses = o.hasPeptideLosses = true;
  return o;
}

// Takes an explicit count because slots may hold zero bytes, at which a plain C string would end.
std::string slots(const char* text, int count) { return std::string(text, count); }

// A translation with one changed residue: plain and variant differ at index 4, G against W. The
// nine codons in bases spell the variant, TGG being its W, so tests can compare residues and
// nucleotides at the same index.
class FakeTranslator : public CDnaVariantSource {
 public:
  std::int32_t variantPosition() const override { return position; }
  std::int32_t frameOffset() const override { return offset; }
  std::int32_t variantKind() const override { return kind; }
  const char* variantTranslation() const override { return variant.c_str(); }
  const char* plainTranslation() const override { return plain.c_str(); }
  std::int32_t translationLength() const override { return static_cast<int>(plain.size()); }
  const char* frameNucleotides() const override { return bases.data(); }
  std::int64_t frameNucleotideCount() const override {
    return static_cast<std::int64_t>(bases.size());
  }
  void getNucleotides(char* out, std::int64_t capacity, std::int32_t start,
                      std::int32_t end) const override {
    // Puts the requested range into the text, so a test can see which start and end the record
    // asked for.
    const std::string coded = "coded" + std::to_string(start) + "-" + std::to_string(end);
    std::strncpy(out, coded.c_str(), static_cast<std::size_t>(capacity - 1));
    // strncpy() writes no terminator when the text fills the space, so the last byte is set by
    // hand.
    out[capacity - 1] = 0;
  }

  std::int32_t position = -1;
  std::int32_t offset = 0;
  std::int32_t kind = 0;
  std::string plain = "MAAGGKAAR";
  std::string variant = "MAAGWKAAR";
  std::string bases = std::string("ATGGCCGCTGGTTGGAAAGCTGCCCGT");
};

TEST(CModdedPeptide, InitGivesFreshBuffers) {
  CModdedPeptide record;
  ASSERT_TRUE(record.init(4, everything()));
  EXPECT_EQ(record.modIndex, -2);
  EXPECT_EQ(record.frameKind, 3);
  // Loss codes start as the character '0', positions as zero bytes. For length 4 both have 7
  // slots, and siteMasses[6] is the last one.
  EXPECT_EQ(slots(record.lossCodes3, 7), "0000000");
  EXPECT_EQ(std::string(record.positions, 7), std::string(7, '\0'));
  EXPECT_EQ(record.siteMasses[6], 0);
  ASSERT_NE(record.nucleotides, nullptr);
  CModdedPeptideOptions noNucleicAcid = everything();
  noNucleicAcid.nucleicAcid = false;
  // A second init() on the same record must drop the nucleotide buffers of the first, since
  // withNucleotides alone does not bring them into being.
  ASSERT_TRUE(record.init(4, noNucleicAcid));
  EXPECT_EQ(record.nucleotides, nullptr);
  EXPECT_EQ(record.codedNucleotides, nullptr);
}

TEST(CModdedPeptide, PeptideLossCodesClearOnlyTheSetsThatExist) {
  CModdedPeptideOptions o;
  o.hasPeptideLosses = true;
  o.hasSecondSet = true;
  CModdedPeptide record;
  ASSERT_TRUE(record.init(4, o));
  // These arrays can be written whatever the options are, so an 'x' that survives shows that
  // clearing passed over its set.
  for (char* code : {record.pepLossCode, record.pepLossCode2, record.pepLossCode3,
                     record.reqPepLossCode, record.summaryCodes}) {
    code[0] = 'x';
  }
  record.clearPeptideLossCodes();
  EXPECT_EQ(record.pepLossCode[0], 0);
  EXPECT_EQ(record.pepLossCode2[0], 0);
  EXPECT_EQ(record.summaryCodes[0], 0);
  EXPECT_EQ(record.pepLossCode3[0], 'x') << "no base set";
  EXPECT_EQ(record.reqPepLossCode[0], 'x') << "no loss strings";

  CModdedPeptide moved(std::move(record));
  // The source gives up its pointer; otherwise both destructors would release the same buffer.
  EXPECT_EQ(record.positions, nullptr);
  ASSERT_NE(moved.positions, nullptr);
  EXPECT_EQ(moved.maxLength, 4);
}

TEST(CModdedPeptide, CopyChecksBothCapacitiesAndStaysInsideTheSmaller) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    const struct {
      int targetLength;
      int reports;
    } kCases[] = {{4, 0}, {8, 1}, {12, 2}};
    // The target's length is checked against both capacities, 10 for the source and 5 for the
    // target: 4 fits both, 8 exceeds one and 12 exceeds both. That makes 0 + 1 + 2 = 3 reports,
    // and the copy still goes ahead.
    int expectedReports = 0;
    for (const auto& c : kCases) {
      CModdedPeptide source;
      ASSERT_TRUE(source.init(10, everything()));
      std::memset(source.positions, 'p', 13);
      std::memset(source.nucleotides, 'n', 32);
      source.siteMasses[12] = 7;
      source.modIndex = 3;
      source.pepLossCode2[1] = 'x';
      CModdedPeptide target;
      ASSERT_TRUE(target.init(5, CModdedPeptideOptions{}));
      target.length = c.targetLength;
      CModdedPeptide::copy(target, source);
      expectedReports += c.reports;
      // The smaller capacity, 5, bounds the copy: 5 + 3 slots here and 3 * 5 + 2 = 17 nucleotides
      // below.
      EXPECT_EQ(slots(target.positions, 8), "pppppppp");
      // The target was set up without optional buffers, so copy() has to take over the source's
      // options and allocate them before it writes.
      ASSERT_NE(target.lossCodes3, nullptr);
      ASSERT_NE(target.siteMasses, nullptr);
      EXPECT_EQ(slots(target.nucleotides, 17), std::string(17, 'n'));
      EXPECT_TRUE(target.hasBaseSet);
      EXPECT_EQ(target.modIndex, 3);
      EXPECT_EQ(target.pepLossCode2[1], 'x');
    }
    EXPECT_EQ(expectedReports, 3);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(587), 3);
}

TEST(CModdedPeptide, SetFromCandidateWritesTheRowsFirstTerminalBase) {
  FakeRows rows;
  rows.base->nTermCode = 3;
  rows.base->cTermCode = 4;
  CModification stacked(&test::testMasses());
  stacked.nTermCode = 5;
  stacked.cTermCode = 6;
  // The row's own codes, 3 and 4, go to positions, while those of the modification stacked beneath
  // it, 5 and 6, go to basePositions.
  rows.base->baseModification = &stacked;
  CModdedPeptide record;
  ASSERT_TRUE(record.init(10, everything()));
  // Old values are planted first to show what gets reset. Residues 10 to 13 make length 4, so 7
  // slots return to '0' and the eighth keeps its '9'.
  std::memset(record.lossCodes, '9', 13);
  record.modIndex = 4;
  record.summaryCodes[0] = 'z';
  record.setFromCandidate(rows, nullptr, 10, 13, 0);
  EXPECT_EQ(record.length, 4);
  EXPECT_EQ(slots(record.positions, 7), std::string("\3\0\0\0\0\4\0", 7));
  EXPECT_EQ(slots(record.basePositions, 6), std::string("\5\0\0\0\0\6", 6));
  EXPECT_EQ(slots(record.lossCodes, 8), "00000009");
  EXPECT_EQ(record.modIndex, -2);
  EXPECT_EQ(record.summaryCodes[0], 0);
}

TEST(CModdedPeptide, ATranslationVariantIsMarkedInsideThePeptideOnly) {
  FakeRows rows;
  const std::int32_t w = rows.masses['W'];
  const std::int32_t g = rows.masses['G'];
  const std::int32_t d = rows.masses['D'];
  const std::int32_t k = rows.masses['K'];
  const struct {
    const char* why;
    int position;
    int offset;
    int start;
    int end;
    int kind;
    const char* variant;
    // The slot is position + offset - start + 1, so 4 + 0 - 3 + 1 = 2. A variant that begins
    // before the peptide but reaches into it is marked at slot 1.
    int markedSlot;  // 0: none
    std::int32_t correction;
  } kCases[] = {
      {"changed codon inside", 4, 0, 3, 6, 0, "MAAGWKAAR", 2, w - g},
      {"variant before the start", 1, 0, 3, 6, 1, "MAAGWKAAR", 1, w - g},
      {"frame shift to the end", 4, 0, 3, 6, 2, "MAAGWDAAR", 2, (w - g) + (d - k)},
      {"frame offset", 1, 3, 3, 6, 0, "MAAGWKAAR", 2, 0},
      {"variant past the end", 8, 0, 3, 6, 1, "MAAGGKAAW", 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    FakeTranslator translator;
    translator.position = c.position;
    translator.offset = c.offset;
    translator.kind = c.kind;
    translator.variant = c.variant;
    CModdedPeptide record;
    ASSERT_TRUE(record.init(4, everything()));
    record.setFromCandidate(rows, &translator, c.start, c.end, 0);
    for (int slot = 0; slot < 7; ++slot) {
      EXPECT_EQ(record.positions[slot] == CModdedPeptide::kPlaced,
                c.markedSlot != 0 && slot == c.markedSlot)
          << slot;
    }
    EXPECT_EQ(record.modIndex, c.markedSlot != 0 ? -1 : -2);
    EXPECT_EQ(record.massCorrection, c.correction);
    // 3 stands for no variant, the value init() also leaves, so a variant outside the peptide must
    // not store its kind.
    EXPECT_EQ(record.frameKind, c.markedSlot != 0 ? c.kind : 3);
  }
}

TEST(CModdedPeptide, AVariantRecordsTheCodingNucleotides) {
  FakeRows rows;
  FakeTranslator translator;
  translator.position = 4;
  // Index 10 is the middle base of codon 3. A zero byte there is written as N, which also keeps it
  // from ending the string early, so residues 3 to 5 read GNT TGG AAA.
  translator.bases[10] = '\0';
  CModdedPeptide record;
  ASSERT_TRUE(record.init(4, everything()));
  record.setFromCandidate(rows, &translator, 3, 5, 0);
  EXPECT_STREQ(record.nucleotides, "GNTTGGAAA");
  EXPECT_STREQ(record.codedNucleotides, "coded3-5");
}

TEST(CModdedPeptide, SetModificationsFillsFreeSlotsUntilNoCopiesAreLeft) {
  FakeRows rows;
  rows.addCounted(built(residueDefinition("Phospho (S)", "S", 79.97, 79.98)))->code = 8;
  rows.addCounted(built(residueDefinition("Oxidation (M)", "M", 16.0, 16.0)))->code = 9;
  rows.counted[1]->overlapGroup = 1;
  const char* peptide = "ASMKSM";
  const struct {
    std::int32_t values[2];
    int placedSlot;  // first slot expected to carry code 8
    std::int32_t counts[2];
  } kCases[] = {{{2, 0}, 2, {1, 0}}, {{1, 1}, 2, {1, 1}}};
  // Slots are the residue index plus one: S at 2 and 5, M at 3 and 6. Slot 5 is taken, so of two
  // copies asked for on S one is placed and the count reports 1. With one copy each, S goes to
  // slot 2 and M to slot 3, and slot 6 stays free.
  for (const auto& c : kCases) {
    CModdedPeptide record;
    ASSERT_TRUE(record.init(10, CModdedPeptideOptions{}));
    record.positions[5] = 127;  // the second S is taken
    // Starting at -1 shows that a count of 0 is written too, not merely left alone.
    std::int32_t counts[2] = {-1, -1};
    record.setModifications(c.values, peptide, 6, rows, 0, counts, 0);
    EXPECT_EQ(record.positions[c.placedSlot], 8);
    EXPECT_EQ(record.positions[5], 127);
    EXPECT_EQ(counts[0], c.counts[0]);
    EXPECT_EQ(counts[1], c.counts[1]);
    EXPECT_EQ(record.positions[3], c.values[1] > 0 ? 9 : 0);
    EXPECT_EQ(record.positions[6], 0);
  }
}

TEST(CModdedPeptide, SetModificationsRefusesAnOverlongPeptide) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    FakeRows rows;
    rows.addCounted(built(residueDefinition("Phospho (S)", "S", 79.97, 79.98)))->code = 8;
    CModdedPeptide record;
    ASSERT_TRUE(record.init(3, CModdedPeptideOptions{}));
    const std::int32_t values[] = {1};
    // Four residues exceed the capacity of 3, so the call logs error 140 and leaves the slots
    // untouched. The query index 6 appears in the message counted from one, as 7.
    record.setModifications(values, "SSSS", 4, rows, 0, nullptr, 6);
    EXPECT_EQ(std::string(record.positions, 6), std::string(6, '\0'));
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(140), 1);
  EXPECT_NE(sandbox.errorLog().find("pl=4, plmax=3, peptide=SSSS, query=7"), std::string::npos);
}

TEST(CModdedPeptide, TransferSizesFollowTheFlags) {
  const int l = 7;
  const int w = l + 3;
  CModdedPeptide bare;
  ASSERT_TRUE(bare.init(10, CModdedPeptideOptions{}));
  // l + 3 position slots plus four 32-bit integers of 16 bytes. The size depends on the length
  // passed in, not on the capacity of 10.
  EXPECT_EQ(bare.transferSize(l), l + 19);
  CModdedPeptide full;
  ASSERT_TRUE(full.init(10, everything()));
  // For l = 7 that is 20 bytes of positions and loss codes, 16 of integers, 46 of nucleotides, 40
  // for four more slot buffers and 20 for the 16-bit site masses, 142 in all.
  EXPECT_EQ(full.transferSize(l), 2 * w + 16 + 2 * (3 * l + 2) + 4 * w + 2 * w);
}

TEST(CModdedPeptide, PackLaysOutEveryFieldInOrder) {
  const int l = 2;
  CModdedPeptide record;
  ASSERT_TRUE(record.init(2, everything()));
  std::memcpy(record.positions, "\1\2\3\4\5", 5);
  std::memcpy(record.lossCodes, "01230", 5);
  record.modIndex = -1;
  // Four different bytes make the byte order visible: the expected text holds 04 03 02 01, lowest
  // byte first.
  record.lossFlags = 0x01020304;
  record.massCorrection = -2;
  record.frameKind = 1;
  std::memcpy(record.nucleotides, "ACGTAC\0\0", 8);
  std::memcpy(record.codedNucleotides, "TTTTTT\0\0", 8);
  std::memcpy(record.positions2, "abcde", 5);
  std::memcpy(record.lossCodes2, "fghij", 5);
  std::memcpy(record.basePositions, "klmno", 5);
  std::memcpy(record.lossCodes3, "pqrst", 5);
  for (int i = 0; i < 5; ++i) record.siteMasses[i] = static_cast<std::int16_t>(-i);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(record.transferSize(l)));
  // pack() returns the end of what it wrote, which must agree with transferSize(), here 72 bytes;
  // a caller can place the next record there.
  ASSERT_EQ(record.pack(bytes.data(), l), bytes.data() + bytes.size());
  const std::string text(bytes.begin(), bytes.end());
  std::string expected =
      std::string("\1\2\3\4\5", 5) + "01230" +
      std::string("\xff\xff\xff\xff\x04\x03\x02\x01\xfe\xff\xff\xff\1\0\0\0", 16) +
      std::string("ACGTAC\0\0", 8) + std::string("TTTTTT\0\0", 8) + "abcde" + "fghij" + "klmno" +
      "pqrst" + std::string("\0\0\xff\xff\xfe\xff\xfd\xff\xfc\xff", 10);
  EXPECT_EQ(text, expected);

  CModdedPeptide back;
  // The bytes carry neither options nor length, so the receiver needs the same options and the
  // same l to find each section.
  ASSERT_TRUE(back.init(2, everything()));
  ASSERT_EQ(back.unpack(bytes.data(), l), bytes.data() + bytes.size());
  EXPECT_EQ(slots(back.positions, 5), slots(record.positions, 5));
  EXPECT_EQ(slots(back.lossCodes3, 5), "pqrst");
  EXPECT_EQ(back.lossFlags, 0x01020304);
  EXPECT_EQ(back.massCorrection, -2);
  EXPECT_EQ(back.siteMasses[4], -4);
  EXPECT_EQ(slots(back.codedNucleotides, 8), slots(record.codedNucleotides, 8));
}

TEST(CModdedPeptide, ASmallRecordPadsAndAReceiverGrows) {
  const int l = 6;
  CModdedPeptide small;
  ASSERT_TRUE(small.init(2, everything()));
  std::memset(small.positions, 'p', 5);
  std::memset(small.nucleotides, 'n', 8);
  // The 0xee filling exposes padding that pack() fails to write. The record has 5 slots but l = 6
  // calls for 9, so four zeros must follow.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(small.transferSize(l)), 0xee);
  small.pack(bytes.data(), l);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 9), std::string("ppppp\0\0\0\0", 9));

  CModdedPeptide receiver;
  ASSERT_TRUE(receiver.init(3, everything()));
  ASSERT_EQ(receiver.unpack(bytes.data(), l), bytes.data() + bytes.size());
  // A capacity of 3 is too small for 6 residues, so unpack() has to enlarge the buffers before it
  // reads into them. The nucleotides then take 3 * 6 + 2 = 20 characters, 8 sent and 12 padded.
  EXPECT_EQ(receiver.maxLength, l);
  EXPECT_EQ(slots(receiver.positions, 9), std::string("ppppp\0\0\0\0", 9));
  EXPECT_EQ(slots(receiver.nucleotides, 20), std::string("nnnnnnnn") + std::string(12, '\0'));
}

}  // namespace
}  // namespace korvex
