/*
 * Turns each genetic code, given as 64 letters, into lookup tables that map a codon straight to
 * its residue. Loading clears the slots, installs the standard code as id 1, then lets each file
 * line with a usable id and letters overwrite its slot, so the order of files and lines decides
 * which code wins. Both lookup tables are derived from the letters and must be rebuilt whenever
 * these change. The taxonomy lookup at the end shares nothing with the tables: it only yields the
 * code id, from the node table in memory or from the index files.
 */
#include "tessolin/seqdb/genetic_codes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxparser/configfiles/korvexdat/kx_taxonomyrules.h"
#include "platform/regular_file.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/seqdb/taxonomy_tree.h"

namespace tessolin {

namespace {

constexpr const char* kSeparator = "\t|\t";
constexpr int kMaxGencodeLine = 998;

// The 4-bit code of the complementary base (T-A, C-G).
constexpr int complement(int code) {
  // Entry 0 keeps the unset code 0 at 0; a code above 4 would read past the array, so callers
  // check the range first.
  constexpr int kComplement[5] = {0, 3, 4, 1, 2};
  return kComplement[code];
}

}  // namespace

// Splits the 12-bit index into three 4-bit bases and finds the letter for them. ATG is 3, 1, 4, so
// index 3 + 16 + 1024 = 1043 takes letters[16*2 + 4*0 + 3] = letters[35], M in the standard code.
// The reverse table complements each base but keeps their order: the same index gives TAC,
// letters[9], Y.
void buildCodonTables(GeneticCodeTables& tables, int id) {
  GeneticCodeTables::Code& code = tables.code(id);
  for (int i = 0; i < GeneticCodeTables::kTableSize; ++i) {
    const int f = i & 15;
    const int s = (i >> 4) & 15;
    const int t = (i >> 8) & 15;
    // Nibbles other than 1 to 4 name no single base. Catching them here also keeps the letter
    // index and the argument of complement in range.
    if (f < 1 || f > 4 || s < 1 || s > 4 || t < 1 || t > 4) {
      code.forward[i] = GeneticCodeTables::kUnknown;
      code.reverse[i] = GeneticCodeTables::kUnknown;
      continue;
    }
    code.forward[i] = code.letters[16 * (f - 1) + 4 * (s - 1) + (t - 1)];
    code.reverse[i] =
        code.letters[16 * (complement(f) - 1) + 4 * (complement(s) - 1) + (complement(t) - 1)];
  }
}

// The first base varies fastest in this index but slowest in the letters. ATG (2, 0, 3) is stored
// at 2 + 0 + 48 = 50 and read from letters[35].
void buildCodonIndexTable(GeneticCodeTables& tables, int id) {
  GeneticCodeTables::Code& code = tables.code(id);
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      for (int c = 0; c < 4; ++c)
        code.codonIndex[a + 4 * b + 16 * c] = code.letters[16 * a + 4 * b + c];
    }
  }
}

namespace {
// Takes exactly 64 characters, so letters needs no terminating NUL. They must be in place before
// the two builders run, as both read them from the slot.
void installCode(GeneticCodeTables& tables, int id, const char* letters) {
  GeneticCodeTables::Code& code = tables.code(id);
  std::memcpy(code.letters.data(), letters, GeneticCodeTables::kCodeLength);
  code.letters[GeneticCodeTables::kCodeLength] = '\0';
  buildCodonTables(tables, id);
  buildCodonIndexTable(tables, id);
  code.loaded = true;
}
}  // namespace

// Only the flags are dropped; letters and tables keep their old content, so isDefined has to be
// asked before a slot is used.
void clearGeneticCodes(GeneticCodeTables& tables) {
  tables.setLoaded(false);
  for (int id = 0; id < GeneticCodeTables::kSlots; ++id) tables.code(id).loaded = false;
}

bool readGencodeFile(GeneticCodeTables& tables, const std::string& name, int job,
                     const std::string& directory, bool required) {
  const std::string path = joinTaxonomyPath(directory, name);
  std::FILE* file = korvex::platform::openRegularFileStream(path.c_str());
  if (file == nullptr) {
    if (!required) return false;
    // Saved at once, since later calls may change errno.
    const int error = errno;
    errorReporter().report(12, job, __LINE__, __FILE__, path, "r", std::strerror(error));
    return false;
  }
  char line[kMaxGencodeLine + 2];
  // A line the file cannot mean as a code is skipped, the others still
  // load; the error log names it, as no search fails for it (an entry that
  // needs its code is translated with the standard one, message 400).
  const auto skipped = [&](int lineNumber, const std::string& why) {
    errorReporter().report(
        539, job, __LINE__, __FILE__,
        "genetic-code file " + path + ", line " + std::to_string(lineNumber) + " skipped: " + why);
  };
  int lineNumber = 0;
  bool lineStarts = true;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // A line longer than the buffer arrives in several pieces. Only a piece that follows a newline
    // counts as a line, so digits in the middle of a long line are never taken for a code id and
    // the reported line numbers match the file.
    const bool startsHere = lineStarts;
    if (startsHere) ++lineNumber;
    lineStarts = std::strchr(line, '\n') != nullptr;
    char* end = nullptr;
    const long id = std::strtol(line, &end, 10);
    // Lines that do not begin with a number, such as blank ones, are passed over without a
    // message.
    if (!startsHere || end == line) continue;
    if (id < 1 || id >= GeneticCodeTables::kSlots) {
      skipped(lineNumber, "its code id " + std::to_string(id) + " is not from 1 to " +
                              std::to_string(GeneticCodeTables::kSlots - 1));
      continue;
    }
    const char* field = line;
    // Steps over three separators to the fourth field. Moving past the whole separator lets an
    // empty field work, because the next separator brings its own leading tab.
    for (int separator = 0; separator < 3 && field != nullptr; ++separator) {
      field = std::strstr(field, kSeparator);
      if (field != nullptr) field += std::strlen(kSeparator);
    }
    if (field == nullptr) {
      skipped(lineNumber, "it has no fourth field");
      continue;
    }
    char letters[GeneticCodeTables::kCodeLength];
    int count = 0;
    // Stops at the field's end or after 64 letters, whichever comes first.
    for (; count < GeneticCodeTables::kCodeLength && field[count] != '\0' && field[count] != '\t' &&
           field[count] != '\n' && field[count] != '\r';
         ++count) {
      letters[count] = field[count] == '*' ? GeneticCodeTables::kStop : field[count];
    }
    // A short code would leave codons without a residue, and a NUL residue
    // ends a protein early: such a line is not a usable code.
    if (count < GeneticCodeTables::kCodeLength) {
      skipped(lineNumber, "its code has " + std::to_string(count) + " letters, not " +
                              std::to_string(GeneticCodeTables::kCodeLength));
      continue;
    }
    installCode(tables, static_cast<int>(id), letters);
  }
  std::fclose(file);
  // True means the file was opened, even when none of its lines gave a code.
  return true;
}

void loadGeneticCodes(GeneticCodeTables& tables, const kx_taxonomyrules* rules, int job,
                      const std::string& directory) {
  clearGeneticCodes(tables);
  // Installed before the files are read, so id 1 is defined whatever happens to them, yet a file
  // line with id 1 can still replace it.
  installCode(tables, 1, kStandardGeneticCode);
  if (rules != nullptr && rules->getNumberOfGencodeFiles() > 0) {
    for (int i = 0; i < rules->getNumberOfGencodeFiles(); ++i) {
      readGencodeFile(tables, rules->getGencodeFile(i)->getFile(), job, directory);
    }
  } else {
    // Message 12 ends the search; a site without any code file of its own
    // searches with the standard code instead.
    readGencodeFile(tables, kDefaultGencodeFile, job, directory, false);
  }
  tables.setLoaded(true);
}

// The two sources differ on failure: the table path leaves parent and geneticCode untouched, while
// the index path has already set them to 0 and 1.
bool getGeneticCodeForTaxonomy(const TaxonomyTreeHandle& handle, int taxonomyId, int& parent,
                               int& geneticCode, bool useTable) {
  if (!handle.loaded) return false;
  if (useTable || !handle.indexMode) {
    if (taxonomyId < 0 || static_cast<std::size_t>(taxonomyId) >= handle.nodes.size()) {
      return false;
    }
    parent = handle.nodes[static_cast<std::size_t>(taxonomyId)].parent;
    geneticCode = handle.nodes[static_cast<std::size_t>(taxonomyId)].geneticCode;
    return true;
  }
  parent = 0;
  geneticCode = 1;
  // Ids up to 1, the root among them, are answered with parent 0 and code 1 without consulting the
  // index files.
  if (taxonomyId <= 1) return true;
  kx_taxonomytree tree(handle.rules, handle.directory, true, false,
                       joinTaxonomyPath(handle.directory, "preparing"),
                       joinTaxonomyPath(handle.directory, "old"));
  // The tree's texts count from 1 and are reported before the state is tested, so they reach the
  // log even if the tree proves usable.
  for (int i = 1; i <= tree.count(); ++i) {
    errorReporter().report(539, handle.job, __LINE__, __FILE__, tree.textAt(i));
  }
  if (!tree.isOk()) return false;
  tree.getParentAndGencode(taxonomyId, parent, geneticCode);
  // parent was preset to 0, so a value above 0 is what marks the id as found.
  return parent > 0;
}

}  // namespace tessolin
