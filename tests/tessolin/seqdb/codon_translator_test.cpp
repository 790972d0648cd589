/*
 * Compares CCodonTranslator with a simple, independent translation of the same DNA. The fixture
 * loads the tables, hands their address to the translator and selects code 1; its helper then
 * translates one frame from plain letters or packed nibbles. Literal results pin down the edges:
 * short frames, look-ahead, cut output. The last test builds its own tables and tree, because it
 * moves from taxon to taxon.
 */
#include "tessolin/seqdb/codon_translator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/taxonomy_tree.h"

namespace tessolin {
namespace {

// Translation as a textbook does it: the reverse frames are the forward
// frames of the reverse complement.
std::string referenceTranslation(const std::string& dna, int frame) {
  // The order of the bases fixes the index into the 64-letter table: first base times 16, second
  // times 4, third times 1. ATG is 2, 0, 3, so index 35.
  const std::string bases = "TCAG";
  std::string strand = dna;
  if (frame > 3) {
    strand.assign(dna.rbegin(), dna.rend());
    for (char& c : strand) {
      c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'N';
    }
  }
  std::string protein;
  // Frames 4 to 6 use the offsets 0, 1 and 2 again, on the reversed strand. One or two bases left
  // at the end give no residue.
  for (std::size_t at = static_cast<std::size_t>((frame - 1) % 3); at + 3 <= strand.size();
       at += 3) {
    int index = 0;
    bool known = true;
    for (int k = 0; k < 3; ++k) {
      const std::size_t b = bases.find(strand[at + k]);
      known = known && b != std::string::npos;
      index = index * 4 + static_cast<int>(b == std::string::npos ? 0 : b);
    }
    protein += known ? kStandardGeneticCode[index] : 'X';
  }
  return protein;
}

std::vector<char> packed(const std::string& dna) {
  // Two nucleotides share a byte and a zero byte follows, so 5 nucleotides need 3 + 1 bytes.
  std::vector<char> bytes((dna.size() + 1) / 2 + 1);
  packNucleotides(dna.data(), reinterpret_cast<unsigned char*>(bytes.data()),
                  static_cast<int>(dna.size()));
  return bytes;
}

class CodonTranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory does not exist, so code 1 has to be available without a gencode.dmp.
    loadGeneticCodes(m_tables, nullptr, -1, "/nonexistent-taxonomy-dir");
    m_translator.setTables(&m_tables);
    m_translator.useCode(1, 1, 1);
  }
  std::string translate(const std::string& dna, int frame, bool pack) {
    std::vector<char> input = pack ? packed(dna) : std::vector<char>(dna.begin(), dna.end());
    std::vector<char> out(CCodonTranslator::frameBufferSize(static_cast<int>(dna.size())));
    const int length =
        m_translator.translateFrame(input.data(), static_cast<int>(dna.size()), frame, pack,
                                    out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(out[static_cast<std::size_t>(length)], '\0');
    return std::string(out.data(), static_cast<std::size_t>(length));
  }

  // Declared before the translator that is given its address, so it is destroyed after it.
  GeneticCodeTables m_tables;
  CCodonTranslator m_translator;
};

TEST_F(CodonTranslatorTest, EveryFrameAgreesWithTheReferenceTranslation) {
  // Lengths 3 to 41 cover odd and even counts, which decide the nibble a packed reverse frame
  // starts in, and all three remainders of a division by 3. "ATG" has no codon at all in frames 2,
  // 3, 5 and 6.
  const std::vector<std::string> sequences = {
      "ATG",
      "ATGGCC",
      "ATGTAAGC",
      "ATGAAACCCGGGTTTTAG",
      "ATGAAACCCGGGTTTTAGA",
      "GATTACACATNNATGCCGTAGCTAGCTTTACGA",
      "TTAGGCATCGATCGTACGATGCATCAGCTAGCATCGAAGCT",
  };
  for (const std::string& dna : sequences) {
    for (int frame = 1; frame <= 6; ++frame) {
      for (bool pack : {false, true}) {
        EXPECT_EQ(translate(dna, frame, pack), referenceTranslation(dna, frame))
            << dna << " frame " << frame << (pack ? " packed" : " unpacked");
      }
    }
  }
}

TEST_F(CodonTranslatorTest, FrameFourOfAnEvenPackedSequenceStartsAtTheLastNucleotide) {
  // Last codon TTA backwards is A, T, T: complement TAA read forward.
  EXPECT_EQ(translate("CCCTTA", 4, true), referenceTranslation("CCCTTA", 4));
  // The literal guards against both translations being wrong in the same way.
  EXPECT_EQ(translate("CCCTTA", 4, true), "@G");
}

TEST_F(CodonTranslatorTest, AFrameOfOneResidueGivesExactlyOneResidue) {
  for (bool pack : {false, true}) {
    EXPECT_EQ(translate("ATGA", 1, pack), "M");
    EXPECT_EQ(translate("CATG", 2, pack), "M");
    EXPECT_EQ(translate("CAT", 4, pack), "M");
  }
  EXPECT_EQ(translate("AT", 1, false), "");
}

TEST_F(CodonTranslatorTest, NextResidueHoldsOneResidueOfLookAhead) {
  const std::string dna = "ATGGCCTGG";
  m_translator.begin(dna.data(), static_cast<int>(dna.size()), 1, false);
  EXPECT_EQ(m_translator.nextResidue(), 'M');
  EXPECT_EQ(m_translator.nextResidue(), 'A');
  EXPECT_EQ(m_translator.lookAhead(), 'W');
}

TEST_F(CodonTranslatorTest, TheOutputIsCutToTheBuffer) {
  char out[3] = {'x', 'x', 'x'};
  // Three bytes hold two residues and the NUL; the returned length leaves the NUL out.
  EXPECT_EQ(m_translator.translateFrame("ATGGCCTGG", 9, 1, false, out, 3), 2);
  EXPECT_STREQ(out, "MA");
}

TEST_F(CodonTranslatorTest, BufferFromTheLongestEntryHoldsEveryFrame) {
  for (int n = 0; n < 40; ++n) {
    for (int frame = 1; frame <= 6; ++frame) {
      // Strictly less, because the buffer also needs a byte for the NUL.
      EXPECT_LT(CCodonTranslator::frameLength(n, frame), CCodonTranslator::frameBufferSize(n));
    }
  }
}

TEST(CodonTranslatorCodeTest, CodeFollowsTheTaxonAndFallsBackToCodeOne) {
  korvex::test::EngineSandbox sandbox;
  korvex::test::TempDir dir;
  // The fourth field lists 64 residues in TCAG order. AGA is 2 * 16 + 3 * 4 + 2 = 46, a '*' here,
  // which comes out of the translator as '@'.
  std::ofstream(dir / "gencode.dmp") << "2\t|\tab\t|\tname\t|\tFFLLSSSSYY**CC*"
                                        "WLLLLPPPPHHQQRRRRIIMMTTTTNNKKSS**VVVVAAAADDEEGGGG\t|\t\n";
  const auto outcome = sandbox.run([&] {
    GeneticCodeTables tables;
    loadGeneticCodes(tables, nullptr, 3, dir.path().string());
    TaxonomyTreeHandle tree;
    tree.loaded = true;
    tree.nodes.resize(20);
    tree.nodes[9] = {1, 2};
    tree.nodes[10] = {1, 7};  // code 7 is not in the file
    CCodonTranslator translator(&tables);
    EXPECT_TRUE(translator.selectForTaxonomy(9, &tree, 3));
    EXPECT_EQ(translator.codeInUse(), 2);
    EXPECT_FALSE(translator.selectForTaxonomy(9, &tree, 3));  // same taxon: no reselection
    // Taxon 0 is taken as taxon 1, so this counts as a change from taxon 9.
    EXPECT_TRUE(translator.selectForTaxonomy(0, &tree, 3));
    EXPECT_EQ(translator.taxonomyId(), 1);
    EXPECT_EQ(translator.codeInUse(), 1);
    EXPECT_TRUE(translator.selectForTaxonomy(10, &tree, 3));
    EXPECT_EQ(translator.requestedCode(), 7);
    EXPECT_EQ(translator.codeInUse(), 1);
    EXPECT_TRUE(translator.selectForTaxonomy(15, nullptr, 3));  // no taxonomy: code 1
    EXPECT_EQ(translator.codeInUse(), 1);
    char out[8];
    // AGA is arginine in code 1 and a stop in code 2.
    translator.selectForTaxonomy(9, &tree, 3);
    translator.translateFrame("AGAAGA", 6, 1, false, out, 8);
    EXPECT_STREQ(out, "@@");
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(400), 1);
}

}  // namespace
}  // namespace tessolin
