/*
 * Works out what a database is compiled from and keeps a record of it in a small text file.
 * taxonomyRecipeOf takes the taxonomy part from the configuration, compiledRecipeOf adds stamps of
 * the FASTA file and the table, and the write and read functions carry the result to disk and
 * back. Recipes are compared field by field, so a path has to be spelt the same way whether it was
 * just computed or read back.
 */
#include "makedb/database_recipe.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "platform/regular_file.h"
#include "tessolin/seqdb/genetic_codes.h"

namespace korvex::makedb {

namespace fs = std::filesystem;

namespace {

// The recipe file: the FASTA stamp's three lines (path, size, time), then
// one keyed line per taxonomy setting.
constexpr const char* kTableKey = "taxonomy-table";
constexpr const char* kIdKey = "taxonomy-id";

}  // namespace

FileStamp stampOf(const std::string& path) {
  std::error_code error;
  // One spelling per file, however the caller named it.
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  FileStamp stamp{error ? path : canonical.string(), 0, 0};
  const auto size = fs::file_size(path, error);
  // Size and time are filled in together or not at all: if either query fails, the stamp keeps its
  // path with two zeros.
  if (error) return stamp;
  const auto time = fs::last_write_time(path, error);
  if (error) return stamp;
  stamp.size = size;
  stamp.modified =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  return stamp;
}

TaxonomyRecipe taxonomyRecipeOf(tessolin::kx_datfile& datfile,
                                const tessolin::kx_databaseentry& entry) {
  TaxonomyRecipe recipe;
  // Section 0 is the engine's "no taxonomy" too.
  if (entry.getTaxonomyIndex() < 1) return recipe;
  const tessolin::kx_taxonomyrules* rules = datfile.getTaxonomyRules(entry.getTaxonomyIndex());
  if (rules == nullptr || !rules->isEnabledFlag()) return recipe;
  // The first accession table with a file name wins, and the section's TaxID is then not looked
  // at. The two are therefore not both set in a recipe made here.
  for (int i = 0; i < rules->getNumberOfSpeciesFiles(); ++i) {
    const tessolin::kx_taxonomyfile& file = *rules->getSpeciesFile(i);
    if (file.getKind() == tessolin::kx_taxonomyrules::kAcc2TaxId && !file.getFile().empty()) {
      recipe.idTable = (fs::path(tessolin::kTaxonomyDirectory) / file.getFile()).string();
      return recipe;
    }
  }
  // An id of 1 or less counts as no taxonomy and leaves the recipe empty.
  if (rules->getTaxID() > 1) recipe.taxonomyId = rules->getTaxID();
  return recipe;
}

CompiledRecipe compiledRecipeOf(const std::string& fastaPath, const TaxonomyRecipe& taxonomy) {
  CompiledRecipe recipe;
  recipe.fasta = stampOf(fastaPath);
  recipe.taxonomy = taxonomy;
  if (!taxonomy.idTable.empty()) {
    recipe.taxonomyTable = stampOf(taxonomy.idTable);
    // Takes over the stamp's spelling of the path, because readCompiledRecipe fills both fields
    // from the one stored path. With the caller's relative spelling, an unchanged recipe would
    // compare unequal.
    recipe.taxonomy.idTable = recipe.taxonomyTable.path;
  }
  return recipe;
}

std::string recipeFilePath(const std::string& databaseDirectory, const std::string& name) {
  return (fs::path(databaseDirectory) / ("." + name + ".compiled")).string();
}

CompiledRecipe readCompiledRecipe(const std::string& path) {
  CompiledRecipe recipe;
  korvex::platform::RegularFileInput in(path);
  std::getline(in, recipe.fasta.path);
  in >> recipe.fasta.size >> recipe.fasta.modified;
  if (!in) return CompiledRecipe{};
  std::string line;
  // Reading the time leaves its line end in the stream, so the first pass gets an empty line,
  // whose key matches nothing. Lines with unknown keys are passed over in the same way.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    std::getline(fields, key, '\t');
    if (key == kTableKey) {
      FileStamp& table = recipe.taxonomyTable;
      std::getline(fields, table.path, '\t');
      fields >> table.size >> table.modified;
      recipe.taxonomy.idTable = table.path;
    } else if (key == kIdKey) {
      fields >> recipe.taxonomy.taxonomyId;
    }
  }
  return recipe;
}

bool writeCompiledRecipe(const std::string& path, const CompiledRecipe& recipe) {
  const std::string beside = path + ".new";
  {
    korvex::platform::RegularFileOutput out(beside, std::ios::trunc);
    out << recipe.fasta.path << "\n" << recipe.fasta.size << "\n" << recipe.fasta.modified << "\n";
    if (!recipe.taxonomy.idTable.empty()) {
      out << kTableKey << "\t" << recipe.taxonomyTable.path << "\t" << recipe.taxonomyTable.size
          << "\t" << recipe.taxonomyTable.modified << "\n";
    }
    // An id of 0 is not written; the reader's default is 0 as well.
    if (recipe.taxonomy.taxonomyId != 0)
      out << kIdKey << "\t" << recipe.taxonomy.taxonomyId << "\n";
    if (!out.flush()) return false;
  }
  std::error_code error;
  // The stream was closed at the end of the block above, so the complete file is what takes the
  // final name, replacing an earlier recipe.
  fs::rename(beside, path, error);
  return !error;
}

}  // namespace korvex::makedb
