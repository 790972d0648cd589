/*
 * Saves and loads the table as one binary file: the magic, five lists each led by its 64-bit
 * count, then the accessions, each led by its 32-bit length. Saving and loading must go through
 * the fields in the same order, since nothing in the file names them. Values are written as they
 * lie in memory, so a change of an element type or of the order calls for a new magic. Loading
 * hands out a table only after the counts, the end of the file and the references between lists
 * have been checked.
 */
#include "pages/best_match_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "nph_korvex/results/master_results.h"
#include "platform/regular_file.h"
#include "platform/unfinished_files.h"

namespace korvex::pages {

// The has() test comes first because it proves that query - 1 is a valid index; query 0 or one
// without a match gives false.
bool BestMatchTable::countsForFdr(int query) const {
  return has(query) && takesPartInFdrCut(score[static_cast<std::size_t>(query) - 1]);
}

namespace {

// 2: library matches' expectations are their own model's, so a table kept
// when they were an ion score's is made anew. 3: a linked pair's table
// holds its peptides' proteins.
constexpr char kMagic[8] = {'K', 'X', 'B', 'E', 'S', 'T', '3', '\n'};
// No accession is longer; a longer length is a damaged file.
constexpr std::uint32_t kMaxAccession = 1 << 16;

template <typename T>
void put(std::ostream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
void putAll(std::ostream& out, const std::vector<T>& values) {
  put(out, static_cast<std::uint64_t>(values.size()));
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(T)));
}

template <typename T>
bool get(std::istream& in, T& value) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof value));
}

// A list of at most limit values: the count is checked before anything is
// sized by it.
template <typename T>
bool getAll(std::istream& in, std::vector<T>& values, std::uint64_t limit) {
  std::uint64_t count = 0;
  // The limit is tested before resize, so a damaged count cannot ask for a huge allocation.
  if (!get(in, count) || count > limit) return false;
  values.resize(static_cast<std::size_t>(count));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(values.data()),
                                   static_cast<std::streamsize>(count * sizeof(T))));
}

// Checks what readers of the table index by without looking. With two queries, firstProtein {0, 2,
// 3} needs exactly three proteinIds: the first two are query 1's, the third query 2's.
bool consistent(const BestMatchTable& table, std::size_t queries) {
  if (table.expectation.size() != queries || table.score.size() != queries ||
      table.sequence.size() != queries || table.firstProtein.size() != queries + 1 ||
      table.firstProtein.front() != 0 || table.firstProtein.back() != table.proteinIds.size()) {
    return false;
  }
  // With the front at 0 and the back at the list's size, offsets that never fall keep every
  // query's range inside proteinIds.
  for (std::size_t q = 0; q < queries; ++q) {
    if (table.firstProtein[q] > table.firstProtein[q + 1]) return false;
  }
  for (const std::uint32_t id : table.proteinIds) {
    if (id >= table.accessions.size()) return false;
  }
  return true;
}

}  // namespace

bool saveBestMatches(const BestMatchTable& table, const std::string& path) {
  // The random suffix keeps two processes saving the same table from writing into one file.
  const std::string beside = path + ".new" + std::to_string(std::random_device()());
  // A signal that ends the report meanwhile takes it away (the program asks).
  platform::noteUnfinishedFile(beside);
  bool written = false;
  {
    korvex::platform::RegularFileOutput out(beside, std::ios::binary | std::ios::trunc);
    out.write(kMagic, sizeof kMagic);
    putAll(out, table.expectation);
    putAll(out, table.score);
    putAll(out, table.sequence);
    putAll(out, table.firstProtein);
    putAll(out, table.proteinIds);
    put(out, static_cast<std::uint64_t>(table.accessions.size()));
    for (const std::string& accession : table.accessions) {
      put(out, static_cast<std::uint32_t>(accession.size()));
      out.write(accession.data(), static_cast<std::streamsize>(accession.size()));
    }
    // Closing flushes the last buffered bytes, so a full disk shows in the stream's state before
    // it is read below.
    out.close();
    written = static_cast<bool>(out);
  }
  std::error_code renameError;
  if (written) std::filesystem::rename(beside, path, renameError);
  const bool saved = written && !renameError;
  std::error_code ignored;
  // Removed before the name is forgotten, so a signal in between still finds it noted.
  if (!saved) std::filesystem::remove(beside, ignored);
  platform::forgetUnfinishedFile(beside);
  return saved;
}

bool loadBestMatches(const std::string& path, int queryCount, BestMatchTable& table) {
  table = BestMatchTable{};
  korvex::platform::RegularFileInput in(path, std::ios::binary);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  char magic[sizeof kMagic];
  // A negative queryCount must be refused here: the unsigned conversion below would turn it into
  // an enormous limit.
  if (!in || error || queryCount < 0 || !in.read(magic, sizeof magic) ||
      !std::equal(magic, magic + sizeof magic, kMagic)) {
    return false;
  }
  // No list is longer than the file could hold.
  const auto queries = static_cast<std::uint64_t>(queryCount);
  std::uint64_t accessions = 0;
  // The file's size bounds the lists that queryCount does not: a file of 4000 bytes can hold at
  // most 1000 protein ids of four bytes.
  const bool read = getAll(in, table.expectation, queries) && getAll(in, table.score, queries) &&
                    getAll(in, table.sequence, queries) &&
                    getAll(in, table.firstProtein, queries + 1) &&
                    getAll(in, table.proteinIds, size / sizeof(std::uint32_t)) &&
                    get(in, accessions) && accessions <= size;
  for (std::uint64_t i = 0; read && i < accessions; ++i) {
    std::uint32_t length = 0;
    // Leaving the loop early keeps fewer accessions than announced, which the count comparison
    // below turns into a failure.
    if (!get(in, length) || length > kMaxAccession) break;
    std::string accession(length, '\0');
    if (!in.read(accession.data(), length)) break;
    table.accessions.push_back(std::move(accession));
  }
  // Bytes left after the last accession also refuse the file. Lists shorter than queryCount pass
  // getAll and are caught by consistent().
  if (!read || table.accessions.size() != accessions || in.peek() != std::char_traits<char>::eof() ||
      !consistent(table, queries)) {
    table = BestMatchTable{};
    return false;
  }
  return true;
}

}  // namespace korvex::pages
