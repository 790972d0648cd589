// The content of the "proteins" section: one line per protein that a
// peptide match put into the protein collection, with its mass and
// description, and its taxonomy when the databases have taxonomy files.
//
//   [NN::]"ACCESSION"=mass,"description"
//   [NN::]"ACCESSION"_tax=id[:"name",id]...
//
// NN is the 1-based database number (two digits) for every database but
// the first. Entries that only a fingerprint protein hit brought in are not
// written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvex {

class COutfile;
class CountedFile;

// An entry of a database and the reading frame it was matched in.
struct EntryInFrame {
  int entry = 0;
  int frame = 0;
};

// The databases' sequence iterators of the last chunk, as the proteins
// section reads them.
class ProteinDescriptionSource {
 public:
  struct Taxonomy {
    // Ids (-1 when the database has no taxonomy file) and names; names[i]
    // goes with ids[i] from the second id on.
    std::vector<int> ids;
    std::vector<std::string> names;
  };
  virtual ~ProteinDescriptionSource() = default;
  // Makes database current; false for a database whose type is neither
  // amino acid nor nucleic acid (its entries are skipped).
  virtual bool selectDatabase(int database) = 0;
  // Positions on entry and frame; the description its title gives (cut to
  // MaxDescriptionLen by the database's rule), or none without a title.
  virtual std::optional<std::string> description(int database, int entry, int frame) = 0;
  // What description gives for each of entries of the current database, in
  // order; the source is then positioned on the last of them. A source may
  // read them side by side.
  virtual std::vector<std::optional<std::string>> descriptions(
      int database, std::span<const EntryInFrame> entries);
  virtual Taxonomy taxonomy(int database, int entry) = 0;
};

// The section's lines as writeProteinsSection writes them, made apart from
// the results file, so that they can be made while other work goes on (the
// source is read as writeProteinsSection reads it).
struct ProteinsSectionLines {
  std::string text;
  int lines = 0;
  bool made = false;
};
ProteinsSectionLines makeProteinsSection(const COutfile& outfile, ProteinDescriptionSource& source,
                                         int databaseCount);

// databaseCount: the databases of the search. Uses the outfile's collection,
// descriptions flag and taxonomy flag.
void writeProteinsSection(COutfile& outfile, CountedFile& file, ProteinDescriptionSource& source,
                          int databaseCount);

// The description as written: cut at the first 0x01, LF or CR, quoted with
// inner quotes doubled.
std::string proteinDescriptionText(const std::string& description);
// text in double quotes, every double quote inside doubled.
std::string quotedText(const std::string& text);

}  // namespace korvex
