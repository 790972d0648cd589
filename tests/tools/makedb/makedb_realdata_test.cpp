// korvex-makedb on the shared real FASTA files: each is compiled and
// registered, then read back whole through the sequence iterator in read and
// mapped mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "makedb/makedb.h"
#include "support/control_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/seqdb/database_stats.h"
#include "tessolin/seqdb/random_sequence.h"
#include "tessolin/seqdb/seq_iterator.h"

namespace korvex::makedb {
namespace {

namespace fs = std::filesystem;

// One shared FASTA file and the figures a correct compile must give. The lengths leave out any
// terminator, so the test adds 1 to longestAccession where the program stores accession lengths.
struct RealDatabase {
  const char* name;
  const char* file;
  std::int32_t entries;
  std::int64_t residues;
  std::int32_t longest;
  std::int32_t longestAccession;
};

// What one pass over a compiled database yields. The defaults double as the result for an empty
// database.
struct ReadBack {
  std::int32_t entries = 0;
  std::int64_t residues = 0;
  std::int32_t longest = 0;
  std::uint32_t digest = 0;  // of every entry's residues and accession
};

// Walks the database that record describes from its first entry to its last. The record itself
// decides between reading and mapping, so both modes run through identical code and arguments
// here.
ReadBack readWhole(const tessolin::CONTROL_FILE_DB& record) {
  ReadBack back;
  tessolin::CSeqIterator it;
  std::int32_t counter = -1;
  it.open(0, 0, &record, 0, nullptr, nullptr, 0x4B | tessolin::CSeqIterator::kSequential, false,
          0, 1, &it, nullptr, &counter, nullptr, 0, nullptr, -1, nullptr);
  // The loop below reads an entry before it advances, so an empty database has to leave here.
  if (it.isAtEnd()) return back;
  do {
    ++back.entries;
    back.longest = std::max(back.longest, it.getFrameLength());
    // Multiplying by 31 before adding makes the digest depend on the order of entries as well as
    // their content; the unsigned arithmetic wraps harmlessly.
    back.digest = back.digest * 31 + tessolin::sequenceChecksum(it.getResidues(), it.getFrameLength()) +
                  tessolin::sequenceChecksum(it.getTitleBlock(), it.getTitleBlockLength());
  } while (it.next(nullptr));
  // The iterator's own running count is taken, not a sum of the lengths seen, so the test checks
  // that counter too.
  back.residues = it.getResiduesSearched();
  return back;
}

class MakeDbRealDataTest : public ::testing::TestWithParam<RealDatabase> {};

// Compares the compile's results in three places: the control file record, the statistics file and
// the entries themselves.
TEST_P(MakeDbRealDataTest, CompilesRegistersAndReadsBackInBothModes) {
  const char* shared = std::getenv("KORVEX_SHARED_DATA");
  const fs::path fasta = fs::path(shared != nullptr ? shared : "../shared/data") / GetParam().file;
  // A checkout without the shared data skips the test and does not fail it.
  if (!fs::exists(fasta)) GTEST_SKIP() << fasta << " is not here";

  test::TempDir dir;
  fs::create_directories(dir / "data");
  test::writeFile(dir / "korvex.dat",
                  "Databases\nReal\t" + (dir / "sequence" / "Real_*.fasta").string() +
                      "\tAA\t1234\t1\t1\t0\t4\t0\t0\t1\t1\t0\nend\n"
                      "PARSE\nRULE_1\t\">\\([^ ]*\\)\"\nend\n" +
                      test::dataOptionsSection(dir / "data"));
  MakeDbArguments arguments;
  arguments.configPath = (dir / "korvex.dat").string();
  arguments.database = "Real";
  arguments.fastaPath = fasta.string();
  std::ostringstream out;
  std::ostringstream err;
  // Everything below reads files this compile creates, so a failure ends the test here.
  ASSERT_EQ(runMakeDb(arguments, out, err), kExitOk) << err.str();

  const tessolin::kx_korvexoptions options = test::makeDataOptions(dir / "data");
  tessolin::kx_controlfile control;
  control.open(&options, true, false);
  const tessolin::CONTROL_FILE_DB& copy = *control.getDatabaseCopy(0, 0);
  EXPECT_EQ(copy.sequenceCount, GetParam().entries);
  EXPECT_EQ(copy.longestSequence, GetParam().longest);
  EXPECT_EQ(copy.searchSetting, GetParam().longestAccession + 1);
  // Entries are numbered from 0, so 4136 entries end at 4135.
  EXPECT_EQ(copy.lastNodeEntry, GetParam().entries - 1);

  tessolin::DatabaseStats stats;
  ASSERT_TRUE(tessolin::readDatabaseStats(tessolin::getStatsFileName(&copy).c_str(), 1, stats));
  EXPECT_EQ(stats.numSequences, GetParam().entries);
  EXPECT_EQ(stats.numResidues, GetParam().residues);
  EXPECT_EQ(stats.maxAccessionLength, GetParam().longestAccession + 1);

  const ReadBack read = readWhole(copy);
  EXPECT_EQ(read.entries, GetParam().entries);
  EXPECT_EQ(read.residues, GetParam().residues);
  EXPECT_EQ(read.longest, GetParam().longest);

  // Only this in-memory duplicate is switched to mapping. The control file keeps its record, and
  // both passes read the same compiled files.
  auto mappedCopy = std::make_unique<tessolin::CONTROL_FILE_DB>(copy);
  mappedCopy->keepMapped = 1;
  mappedCopy->nodeKeepsMapped[0] = 1;
  const ReadBack mapped = readWhole(*mappedCopy);
  EXPECT_EQ(mapped.entries, read.entries);
  EXPECT_EQ(mapped.residues, read.residues);
  // Equal counts could hide altered bytes; equal digests show that residues and title blocks came
  // back alike and in the same order.
  EXPECT_EQ(mapped.digest, read.digest);
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(SharedData, MakeDbRealDataTest,
                         ::testing::Values(RealDatabase{"BsaTargetDecoy",
                                                        "bsa/18Protein_SoCe_target_decoy.fasta.gz",
                                                        18878, 7557778, 8417, 28},
                                           RealDatabase{"EcoliK12", "ecoli-small/ecoli_k12.fasta.gz",
                                                        4136, 1316701, 2358, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex::makedb
