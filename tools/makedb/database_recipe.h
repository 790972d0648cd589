// One recipe per database, shared by korvex-makedb and korvex-monitor: the
// FASTA file a database is compiled from and where each entry's taxonomy id
// comes from. korvex.dat gives the taxonomy part: the database line names a
// Taxonomy_<n> section, whose SpeciesFiles entry "ACC2TAXID:file" is an
// accession/taxonomy-id table in ../taxonomy, or whose TaxID gives every
// entry one id. An administrator may name a table with makedb --taxonomy
// instead; the recipe file beside the database's directories records what
// the last compile used, so that the monitor compiles a new FASTA release
// the same way and never drops a database's taxonomy.
#pragma once

#include <cstdint>
#include <string>

namespace tessolin {
class kx_datfile;
class kx_databaseentry;
}  // namespace tessolin

namespace korvex::makedb {

// What identifies one version of a file.
struct FileStamp {
  std::string path;
  std::uintmax_t size = 0;
  long long modified = 0;  // nanoseconds since the epoch
  bool operator==(const FileStamp&) const = default;
};

// The stamp of path as it is now; size and time 0 when it cannot be read.
FileStamp stampOf(const std::string& path);

struct TaxonomyRecipe {
  std::string idTable;          // accession/taxonomy-id table; empty for none
  std::int32_t taxonomyId = 0;  // every entry's id when there is no table; 0 for none
  bool empty() const { return idTable.empty() && taxonomyId == 0; }
  bool operator==(const TaxonomyRecipe&) const = default;
};

// The recipe korvex.dat gives entry (relative paths stay relative to the
// working directory, the installation's cgi/). Empty when the line names no
// enabled Taxonomy_<n> section, or the section has neither table nor TaxID.
TaxonomyRecipe taxonomyRecipeOf(tessolin::kx_datfile& datfile,
                                const tessolin::kx_databaseentry& entry);

// What the last successful compile of a database was made from.
struct CompiledRecipe {
  FileStamp fasta;
  TaxonomyRecipe taxonomy;
  FileStamp taxonomyTable;  // empty path without a table
  bool operator==(const CompiledRecipe&) const = default;
};

CompiledRecipe compiledRecipeOf(const std::string& fastaPath, const TaxonomyRecipe& taxonomy);

// Beside the database's directories (the directory of its korvex.dat path).
std::string recipeFilePath(const std::string& databaseDirectory, const std::string& name);
// An empty recipe when the file is missing or unreadable.
CompiledRecipe readCompiledRecipe(const std::string& path);
// Written beside and renamed into place; false when it cannot be written.
bool writeCompiledRecipe(const std::string& path, const CompiledRecipe& recipe);

}  // namespace korvex::makedb
