/*
 * Checks the table of single-nucleotide changes and the translator that walks the substitutions,
 * deletions and insertions of a DNA frame. Expected residues come from a small local translation,
 * with bases numbered in the order T, C, A, G. The fixture loads one sequence into an entry and a
 * translator; a test then calls startWindow and steps nextVariant until it returns false. Variants
 * are made in the entry itself, so two tests compare its residues and masses with those from
 * before the walk.
 */
#include "nph_korvex/scoring/nucleotide_variants.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "digestion_fixtures.h"
#include "nph_korvex/scoring/digestion.h"
#include "tessolin/seqdb/genetic_codes.h"

namespace korvex {
namespace {

// T, C, A and G give 0 to 3. For another letter find returns npos, which is no usable digit in a
// codon index, so the sequences in these tests hold just these four.
int base(char n) { return std::string("TCAG").find(n); }

// The standard code by codon index c1 + 4 c2 + 16 c3.
const char* standardCode() {
  // Static, so that the pointer handed out stays valid for as long as a translator uses it.
  static std::string code = [] {
    std::string c(64, '?');
    for (int i = 0; i < 64; ++i) {
      const int c1 = i & 3, c2 = (i >> 2) & 3, c3 = (i >> 4) & 3;
      // The source table has the first base as its highest digit, this one as its lowest. ATG (2,
      // 0, 3) is read at 32 + 0 + 3 = 35 and stored at 2 + 0 + 48 = 50.
      c[static_cast<std::size_t>(i)] = tessolin::kStandardGeneticCode[16 * c1 + 4 * c2 + c3];
    }
    return c;
  }();
  return code.c_str();
}

char translate(const std::string& codon) {
  return standardCode()[base(codon[0]) + 4 * base(codon[1]) + 16 * base(codon[2])];
}

std::string translateFrame(const std::string& dna) {
  std::string out;
  // One or two nucleotides left over at the end are dropped. Adding 2 to i, rather than taking 2
  // from the unsigned size, keeps very short strings from wrapping round.
  for (std::size_t i = 0; i + 2 < dna.size(); i += 3) out += translate(dna.substr(i, 3));
  return out;
}

TEST(NucleotideVariantTablesTest, RowsFollowTheRules) {
  const NucleotideVariantTables& t = nucleotideVariantTables();
  // TAC: position 1 replaced by C, A, G; then position 2; then 3.
  const int tac = base('T') + 4 * base('A') + 16 * base('C');
  std::string residues;
  for (std::uint8_t codon : t.substitution[static_cast<std::size_t>(tac)]) {
    residues += standardCode()[codon];
  }
  // CAC, AAC, GAC give HND; TTC, TCC, TGC give FSC; TAT, TAA, TAG give Y and two stops, written
  // '@'. The table keeps synonymous and stop codons; skipping them is left to nextVariant.
  EXPECT_EQ(residues, "HNDFSCY@@");
  // Deleting each of the first three of TGGA: GGA, TGA, TGA.
  const int w = base('T') | base('G') << 2 | base('G') << 4 | base('A') << 6;
  EXPECT_EQ(std::string({standardCode()[t.deletion[w][0]], standardCode()[t.deletion[w][1]],
                         standardCode()[t.deletion[w][2]]}),
            "G@@");
  // One nucleotide put before, between or after a pair makes 12 codons, of which 10 differ: for
  // TC, both TTC and TCC come up twice.
  for (int xy = 0; xy < 16; ++xy) EXPECT_EQ(t.insertionCount[static_cast<std::size_t>(xy)], 10);
}

class DnaTranslatorTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from load alone, not from the calling test, and would leave source and
  // translator unset.
  void load(const std::string& nucleotides) {
    dna = nucleotides;
    residues = translateFrame(dna);
    info.init(test::entrySetup(nullptr, 0, 1));
    ASSERT_TRUE(info.describe(residues.c_str(), static_cast<int>(residues.size()), 1));
    source = {dna.c_str(), static_cast<std::int64_t>(dna.size()), 1, false};
    translator.setSequence(info);
  }
  std::string window() const {
    return std::string(translator.variantTranslation(),
                       static_cast<std::size_t>(translator.windowLength()));
  }

  std::string dna;
  std::string residues;
  CSequenceInfo info;
  FrameSource source;
  CDnaTranslator translator{standardCode(), 30};
};

TEST_F(DnaTranslatorTest, SynonymousAndStopSubstitutionsAreNotTried) {
  load("TAC");
  translator.startWindow(source, 0, 1, true);
  std::string tried;
  while (translator.nextVariant()) tried += window();
  EXPECT_EQ(tried, "HNDFSC");
  // After the last variant the window reads the original residue again.
  EXPECT_EQ(window(), "Y");
}

// The shifted codons are CTG, CTG, CTG, TAA, so the stretch ends at 3 and deletions may change
// codons 0 to 2.
TEST_F(DnaTranslatorTest, AFrameShiftIsTriedOnlyBeforeTheFirstStopOfTheShiftedFrame) {
  // Shifted by one (codon k from 3k + 1) the frame reads ...TAA at codon 3.
  load("GCTGCTGCTGTAAGCTGCTGCT");
  translator.startWindow(source, 0, 0, false);
  std::map<int, std::set<int>> positions;  // state -> changed positions
  while (translator.nextVariant()) {
    positions[translator.state()].insert(translator.changedPosition());
    if (translator.state() == CDnaTranslator::kDeletion) {
      EXPECT_LT(translator.changedPosition(), translator.stretchEnd());
      EXPECT_EQ(translator.stretchEnd(), 3);
    }
  }
  // Stops the test before rbegin() is dereferenced on an empty set; operator[] makes such a set
  // for a state never seen.
  ASSERT_FALSE(positions[CDnaTranslator::kDeletion].empty());
  EXPECT_LT(*positions[CDnaTranslator::kDeletion].rbegin(), 3);
  EXPECT_FALSE(positions[CDnaTranslator::kInsertion].empty());
  EXPECT_EQ(window(), residues);
}

// The window looked for is VIAK. Only AA is left of the shifted frame at the fourth residue, where
// the unshifted codon AAA also gives K.
TEST_F(DnaTranslatorTest, ADeletionShiftsTheResiduesAfterIt) {
  // GCT GAT TGC: deleting T of codon 1 (GAT -> GAT|T...) reads GAT TGC.
  load("GCTGATTGCAAA");
  translator.startWindow(source, 0, 0, false);
  std::set<std::string> deletions;
  while (translator.nextVariant()) {
    if (translator.state() == CDnaTranslator::kDeletion) deletions.insert(window());
  }
  // Codon 0 GCTG without its C: GTG (V); after it the frame from 4: ATT GCA AA.
  EXPECT_TRUE(deletions.count(std::string("V") + translate("ATT") + translate("GCA") + "K"));
}

TEST_F(DnaTranslatorTest, TheEntryIsRestoredExactly) {
  load("ATGGCTAAATACTGGTAAGGCCCATGGTTTCCCGGGAAATTTAAAGGG");
  const std::vector<std::uint32_t> masses = info.cumulative;
  translator.startWindow(source, 2, 0, false);
  int variants = 0;
  while (translator.nextVariant()) ++variants;
  // Shows that the walk did change the entry many times; otherwise the comparisons below would
  // prove nothing.
  EXPECT_GT(variants, 20);
  EXPECT_EQ(std::string(info.residues, static_cast<std::size_t>(info.length)), residues);
  EXPECT_EQ(info.cumulative, masses);
  EXPECT_EQ(info.wrapCount, 0);
}

TEST_F(DnaTranslatorTest, NucleotidesOfASubstitution) {
  load("GCTTACGGA");
  translator.startWindow(source, 0, 0, true);
  ASSERT_TRUE(translator.nextVariant());  // codon 0: GCT -> TCT (S)
  char text[16];
  translator.getNucleotides(text, sizeof text, 0, 2);
  EXPECT_STREQ(text, "TCTTACGGA");
  // A buffer of 5 takes four nucleotides and the terminator, so the text is cut inside the second
  // codon.
  translator.getNucleotides(text, 5, 0, 2);
  EXPECT_STREQ(text, "TCTT");
}

struct VariantSink {
  const CSequenceInfo* entry = nullptr;
  std::vector<std::tuple<int, int, std::string>> seen;
  static bool match(void* self, const PeptideSpan& c, std::int32_t, std::int32_t) {
    auto* sink = static_cast<VariantSink*>(self);
    // The text is copied during the call because the entry's residues change again with the next
    // variant.
    sink->seen.emplace_back(
        c.start, c.end,
        std::string(sink->entry->residues + c.start, static_cast<std::size_t>(c.length())));
    return true;
  }
};

TEST_F(DnaTranslatorTest, OnlyPeptidesContainingTheChangeAreMatchedAgain) {
  load("GCTAAATACTGGGGCTAAGGCCCATGGTTTCCCGGG");  // a stop at codon 5
  test::OpenMassSet open;
  const MassSetFilter sets[] = {open.filter};
  DigestionSettings settings;
  settings.minLength = 2;
  settings.maxLength = 6;
  VariantSink sink;
  sink.entry = &info;
  std::int64_t progress = 0;
  EntryDigester digester(info, settings, sets, {&sink, &VariantSink::match, nullptr}, &progress);
  const std::vector<std::uint32_t> masses = info.cumulative;
  digester.digestNucleotideVariants(translator, source, nullptr, false);
  EXPECT_EQ(progress, 100);
  std::map<std::pair<int, int>, int> unchanged;
  for (const auto& [start, end, text] : sink.seen) {
    EXPECT_EQ(text.find('@'), std::string::npos) << text;
    EXPECT_GE(end - start + 1, 2);
    EXPECT_LE(end - start + 1, 6);
    // Text equal to the original at the same span means the candidate was matched with no visible
    // change.
    if (text == residues.substr(static_cast<std::size_t>(start),
                                static_cast<std::size_t>(end - start + 1))) {
      ++unchanged[{start, end}];
    }
  }
  // Every plain candidate once: a variant outside a candidate never repeats it.
  for (const auto& [span, count] : unchanged) {
    EXPECT_EQ(count, 1) << span.first << "-" << span.second;
  }
  EXPECT_TRUE(unchanged.count({0, 1}));
  // Residue 5 is '@' in the original. A peptide across it needs a variant that replaces the stop,
  // so its text differs and isn't counted here.
  EXPECT_FALSE(unchanged.count({4, 5}));  // across the stop
  EXPECT_EQ(std::string(info.residues, static_cast<std::size_t>(info.length)), residues);
  EXPECT_EQ(info.cumulative, masses);
}

}  // namespace
}  // namespace korvex
