// ReserveSeqDBCost, ReserveSeqSLCost, SchedSeqDBSwapOut and SchedSeqSLSwapOut:
// temporary rows that have the installer reserve disk space for a new
// sequence database or spectral library in its current directory, and clear
// that directory before the new files arrive: derived files removed, the
// others moved to the old directory (whose previous contents go first).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <locale>
#include <vector>

#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/file_search.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_string.h"

namespace {

namespace session = korvex::installer_session;

constexpr int kRemoveOnInstall = 1;
// In the MoveFile table's Options column, 1 moves the file; 0 would copy it and leave the original
// in the current directory.
constexpr int kMoveFile = 1;
// A ReserveCost row holds a 32-bit count of bytes.
constexpr std::uint64_t kMostBytesPerRow = 2147483647;

// The fields hold property names, not values: ReserveCost reads the properties when the action
// runs. The library's properties share the ReserveSeqDBCost_ prefix with the database's, but
// keyPrefix differs, so the rows of both actions can stand in one table without equal keys.
struct CostAction {
  std::u16string_view nameProperty;
  std::u16string_view componentProperty;
  std::u16string_view fastaSizeProperty;
  std::u16string_view totalSizeProperty;
  std::u16string_view keyPrefix;
  std::u16string_view totalFormat;
};

constexpr CostAction kDatabaseCost = {
    u"ReserveSeqDBCost_SeqDBName",      u"ReserveSeqDBCost_SeqDBCompId",
    u"ReserveSeqDBCost_SeqDBFastaSize", u"ReserveSeqDBCost_SeqDBTotalSize",
    u"ReserveSeqDBCost_",               u"Total reserve cost for sequence database files: %llu"};
constexpr CostAction kLibraryCost = {
    u"ReserveSeqDBCost_SeqSLName",      u"ReserveSeqDBCost_SeqSLCompId",
    u"ReserveSeqDBCost_SeqSLFastaSize", u"ReserveSeqDBCost_SeqSLTotalSize",
    u"ReserveSeqSLCost_",
    u"Total reserve cost for sequence spectral library files: %llu"};

struct SwapOutAction {
  std::u16string_view nameProperty;
  std::u16string_view componentProperty;
  std::u16string_view globProperty;
  std::u16string_view keyPrefix;
  // Files derived from the FASTA or library file: removed, not kept.
  std::u16string_view derivedFiles;
};

constexpr SwapOutAction kDatabaseSwapOut = {
    u"SchedSeqDBSwapOut_SeqDBName", u"SchedSeqDBSwapOut_SeqDBCompId",
    u"SchedSeqDBSwapOut_SeqDBGlob", u"SchedSeqDBSwapOut__",
    u"*.?00;*.stats;*.errors;*.NoTaxonomyMatch.txt"};
constexpr SwapOutAction kLibrarySwapOut = {
    u"SchedSeqDBSwapOut_SeqSLName", u"SchedSeqDBSwapOut_SeqSLCompId",
    u"SchedSeqDBSwapOut_SeqSLGlob", u"SchedSeqSLSwapOut__",
    u"*.cdb;*.stats;*.errors;*.nist_format"};

using msiu::LogInfo;

std::uint64_t SizeProperty(std::u16string_view name) {
  return WIDE_CHAR_PAL::fromString<std::uint64_t>(msiu::GetProperty(name, true), 10,
                                                  std::locale());
}

std::u16string Decimal(std::uint64_t value) {
  return korvexca::FromParserText(std::to_string(value));
}

// A temporary row lives only in the running session's view of the database, and the insert fails
// when the table already has its primary key, so callers must build a new key for each row.
void InsertRow(msiu::MSIHANDLE view, std::u16string_view table, const msiu::DBRecord& row) {
  LogInfo(u"Adding row to the %s table: %s", table, row.ToString());
  msiu::ModifyView(view, session::MSIMODIFY_INSERT_TEMPORARY, row);
}

void ReserveCost(const CostAction& action) {
  const std::u16string name = msiu::GetProperty(action.nameProperty, true);
  const std::u16string component = msiu::GetProperty(action.componentProperty, true);
  std::uint64_t remaining = SizeProperty(action.fastaSizeProperty);
  remaining += SizeProperty(action.totalSizeProperty);
  LogInfo(action.totalFormat, remaining);
  const std::u16string folder = korvexca::GetSeqDirectoryId(korvexca::SeqDBCurrentDir, name);

  msiu::MsiHandle view;
  msiu::OpenExecuteView(u"SELECT * FROM `ReserveCost`", view);
  // One row is added per full or partial 2147483647 bytes: 5000000000 bytes become rows 1 and 2 of
  // 2147483647 and row 3 of 705032706. A total of 0 adds no row. The cap also keeps the cast to
  // int below from overflowing.
  for (std::uint64_t n = 1; remaining > 0; ++n) {
    const std::uint64_t bytes = std::min(remaining, kMostBytesPerRow);
    msiu::DBRecord row(6);
    // Skip(1) passes over field 0, which is no table column, so the key lands in column 1. The
    // last 0 is the space for a component run from source.
    row.Skip(1)
        .AppendString(std::u16string(action.keyPrefix) + Decimal(n))
        .AppendString(component)
        .AppendString(folder)
        .AppendInt(static_cast<int>(bytes))
        .AppendInt(0);
    InsertRow(view.Get(), u"ReserveCost", row);
    remaining -= bytes;
  }
}

// The error_code overload makes a missing or inaccessible path give false instead of an exception.
bool IsDirectory(std::u16string_view path) {
  std::error_code ignored;
  return std::filesystem::is_directory(korvexca::ToParserText(path), ignored);
}

bool HoldsWildcard(std::u16string_view fileName) {
  return fileName.find_first_of(u"*?") != std::u16string_view::npos;
}

void SwapOut(const SwapOutAction& action) {
  const std::u16string name = msiu::GetProperty(action.nameProperty, true);
  const std::u16string component = msiu::GetProperty(action.componentProperty, true);
  const std::u16string glob = msiu::GetProperty(action.globProperty, true);
  const std::u16string currentId = korvexca::GetSeqDirectoryId(korvexca::SeqDBCurrentDir, name);
  // A Directory id read as a property gives that directory's resolved path, so the target paths
  // must be set before this action runs.
  const std::u16string current = msiu::GetProperty(currentId, true);
  const std::u16string oldId = korvexca::GetSeqDirectoryId(korvexca::SeqDBOldDir, name);
  const std::u16string currentKey = std::u16string(action.keyPrefix) + u"current";

  msiu::MsiHandle removals, moves;
  msiu::OpenExecuteView(u"SELECT * FROM `RemoveFile`", removals);
  msiu::OpenExecuteView(u"SELECT * FROM `MoveFile`", moves);
  // Without a current directory, as on a first installation, there is nothing to clear and no row
  // is added.
  if (!IsDirectory(current)) return;

  std::vector<std::u16string> files;
  msiu::ListFiles(current, files, 0);
  bool moved = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::u16string& file = files[i];
    const std::u16string key = currentKey + Decimal(i + 1);
    // In a row's file name these are wildcards and would take other files.
    if (HoldsWildcard(file)) {
      LogInfo(u"Leaving file with a wildcard character in its name in place: %s", file);
      continue;
    }
    // The derived files are a semicolon-separated list of patterns: a name ending in .a00 matches
    // *.?00. Files that match the glob are removed as well, not moved; an empty glob is not
    // tested.
    if (msiu::PathMatchSpec(file, action.derivedFiles) ||
        (!glob.empty() && msiu::PathMatchSpec(file, glob))) {
      msiu::DBRecord row(6);
      row.Skip(1).AppendString(key).AppendString(component).AppendString(file).AppendString(
          currentId).AppendInt(kRemoveOnInstall);
      InsertRow(removals.Get(), u"RemoveFile", row);
    } else if (file != u"README") {
      // README gets no row and stays in the current directory. The second Skip leaves the
      // destination name null, so a moved file keeps its name.
      msiu::DBRecord row(8);
      row.Skip(1)
          .AppendString(key)
          .AppendString(component)
          .AppendString(file)
          .Skip(1)
          .AppendString(currentId)
          .AppendString(oldId)
          .AppendInt(kMoveFile);
      InsertRow(moves.Get(), u"MoveFile", row);
      moved = true;
    }
  }
  // The old directory is emptied only when some file will replace its contents. RemoveFiles comes
  // before MoveFiles in the standard installer sequence, so the * row takes the previous contents
  // and not the files just moved, although it is added last.
  if (!moved) return;
  msiu::DBRecord row(6);
  row.Skip(1)
      .AppendString(std::u16string(action.keyPrefix) + u"old")
      .AppendString(component)
      .AppendString(u"*")
      .AppendString(oldId)
      .AppendInt(kRemoveOnInstall);
  InsertRow(removals.Get(), u"RemoveFile", row);
}

}  // namespace

MSIU_CUSTOM_ACTION(ReserveSeqDBCost) { ReserveCost(kDatabaseCost); }
MSIU_CUSTOM_ACTION(ReserveSeqSLCost) { ReserveCost(kLibraryCost); }
MSIU_CUSTOM_ACTION(SchedSeqDBSwapOut) { SwapOut(kDatabaseSwapOut); }
MSIU_CUSTOM_ACTION(SchedSeqSLSwapOut) { SwapOut(kLibrarySwapOut); }
