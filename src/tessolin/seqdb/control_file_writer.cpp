/*
 * Fills, reads and writes the database records of the job control file. A record is two copies of
 * one database, and the switch and status words of a sub-cluster tell which copy serves its
 * searches. The free functions work on a copy wherever it lies, so most of them load and store its
 * words through the shared accessors. The writer class collects records in memory: add a record
 * first, adjust it through its accessors, then write all of them as raw bytes in the order added.
 */
#include "tessolin/seqdb/control_file_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/regular_file.h"

namespace tessolin {

namespace {

// Clearing the whole array first keeps the tail of a longer former text from staying behind a
// shorter new one.
template <std::size_t N>
void setWholeField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  setFieldText(field, text);
}

// The stream buffers, so a good state here does not yet prove that the bytes reached the disk;
// write() checks again after closing.
void writeRecords(korvex::platform::RegularFileStream& file, const std::filesystem::path& path,
                  const void* data, std::size_t size) {
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!file.good()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Goes to the file as raw bytes, sizeof(Record) at a time, so its layout is the file's layout:
// another member here would shift every later record.
struct ControlFileWriter::Record {
  CONTROL_FILE_DB copies[2];
};

void fillDatabaseCopy(CONTROL_FILE_DB& copy, const DatabaseRegistration& r) {
  setWholeField(copy.name, r.name);
  setWholeField(copy.releaseName, r.releaseName);
  setWholeField(copy.fastaPath, r.fastaPath);
  // Path and availability word are reset together, so that nothing of a database formerly in this
  // copy survives.
  setWholeField(copy.rawEntryPath, "");
  setWholeField(copy.compiledDirectory, r.compiledDirectory);
  storeShared(copy.rawEntryAvailable, 0);
  storeShared(copy.databaseType, r.databaseType);
  // The field names differ from what is stored: readerSetting takes the thread count and, below,
  // searchSetting the accession width.
  storeShared(copy.readerSetting, r.threads);
  storeShared(copy.taxonomyFiles, r.taxonomyCount);
  storeShared(copy.sequenceCount, r.sequenceCount);
  storeShared(copy.longestSequence, r.longestSequence);
  storeShared(copy.sequencesTooLong, r.sequencesTooLong);
  storeShared(copy.searchSetting, r.accessionWidth);
  storeShared(copy.firstNodeEntry, r.firstEntry);
  storeShared(copy.lastNodeEntry, r.lastEntry);
  storeShared(copy.libraryBlocks, r.libraryBlocks);
  storeShared(copy.keepMapped, r.mapped ? 1 : 0);
  // Every node's word is written, zeros too, so a node marked by an earlier registration is
  // cleared. A node number outside the array marks none.
  for (int node = 0; node < kControlClusterNodes; ++node) {
    storeShared(copy.nodeKeepsMapped[node], r.mapped && node == r.node ? 1 : 0);
  }
}

bool hasRunningEntries(const CONTROL_FILE_DB& copy) {
  for (const CONTROL_FILE_JOB& entry : copy.jobs) {
    if (isRunningEntry(entry)) return true;
  }
  return false;
}

// Words that differ as (0, 1) or (1, 0) decide alone, without a look at the status. Any other pair
// falls back to the status, copy 0 first: words (1, 1) with only copy 1 available give 1. The
// caller keeps subCluster within the arrays.
int servingCopy(const CONTROL_FILE_DB& copy0, const CONTROL_FILE_DB& copy1, int subCluster) {
  const std::int32_t w0 = loadShared(copy0.switchWord[subCluster]);
  const std::int32_t w1 = loadShared(copy1.switchWord[subCluster]);
  if (w0 == 0 && w1 == 1) return 0;
  if (w0 == 1 && w1 == 0) return 1;
  if (loadShared(copy0.status[subCluster]) == kCopyAvailable) return 0;
  if (loadShared(copy1.status[subCluster]) == kCopyAvailable) return 1;
  return -1;
}

std::int32_t nodeShareSize(const CONTROL_FILE_DB& copy) {
  const std::int32_t first = loadShared(copy.firstNodeEntry);
  const std::int32_t last = loadShared(copy.lastNodeEntry);
  // The lower bound first - 1 admits an empty share: 100 to 199 gives 100 entries, 5 to 4 gives 0,
  // while 5 to 2 is no share and gives sequenceCount. A database of one entry, registered as 0 to
  // 0, also takes sequenceCount, which is 1 as well.
  const bool shareSet = (first != 0 || last != 0) && first >= 0 && last >= first - 1;
  return shareSet ? last - first + 1 : loadShared(copy.sequenceCount);
}

NodeEntryRange nodeShareRange(const CONTROL_FILE_DB& copy) {
  const std::int32_t size = nodeShareSize(copy);
  if (size < 1) return {};
  // A share set runs from its first entry; no share is the whole database.
  const std::int32_t first = loadShared(copy.firstNodeEntry);
  const std::int32_t last = loadShared(copy.lastNodeEntry);
  // Must stay the same test as in nodeShareSize, or start and size would describe different
  // shares. Share 100 to 199 yields 100 to 199; no share of 500 sequences yields 0 to 499.
  const bool shareSet = (first != 0 || last != 0) && first >= 0 && last >= first - 1;
  const std::int64_t start = shareSet ? first : 0;
  return {start, start + size - 1};
}

// Null covers an unknown name, a copy that cannot be had and a database of which neither copy
// serves, so the caller cannot tell these apart.
CONTROL_FILE_DB* nodeServingCopy(const kx_controlfile& controlFile, const std::string& name) {
  const int database = controlFile.findDatabase(name, false);
  if (database < 0) return nullptr;
  CONTROL_FILE_DB* copy0 = controlFile.getDatabaseCopy(database, 0);
  CONTROL_FILE_DB* copy1 = controlFile.getDatabaseCopy(database, 1);
  if (copy0 == nullptr || copy1 == nullptr) return nullptr;
  const int serving = servingCopy(*copy0, *copy1, 0);
  if (serving < 0) return nullptr;
  return serving == 0 ? copy0 : copy1;
}

// Defaulted here and not in the header because destroying or moving the vector of unique_ptr needs
// Record to be a complete type.
ControlFileWriter::ControlFileWriter() = default;
ControlFileWriter::~ControlFileWriter() = default;
ControlFileWriter::ControlFileWriter(ControlFileWriter&&) noexcept = default;
ControlFileWriter& ControlFileWriter::operator=(ControlFileWriter&&) noexcept = default;

int ControlFileWriter::addDatabase(const DatabaseRegistration& registration) {
  const int index = addEmptyRecord();
  DatabaseRegistration r = registration;
  // The order matters, since the FASTA path is built from the two values before it. Name "sp"
  // alone gives "sp_1.fasta", "../sequence/sp/current" and "../sequence/sp/current/sp_1.fasta".
  if (r.releaseName.empty()) r.releaseName = r.name + "_1.fasta";
  if (r.compiledDirectory.empty()) r.compiledDirectory = "../sequence/" + r.name + "/current";
  if (r.fastaPath.empty()) r.fastaPath = r.compiledDirectory + "/" + r.releaseName;
  const int s = r.subCluster;
  for (int c = 0; c < 2; ++c) {
    CONTROL_FILE_DB& db = copy(index, c);
    fillDatabaseCopy(db, r);
    // The record is new, so the status and switch words of the other sub-clusters stay zero and
    // servingCopy returns -1 for them.
    db.status[s] = c == r.servingCopy ? kCopyAvailable : 0;
  }
  // Switch words (0, 1) choose copy 0 and (1, 0) copy 1.
  copy(index, 0).switchWord[s] = r.servingCopy == 0 ? 0 : 1;
  copy(index, 1).switchWord[s] = r.servingCopy == 0 ? 1 : 0;
  return index;
}

int ControlFileWriter::addEmptyRecord() {
  // make_unique zeroes the record. Each record has its own allocation, so references from copy()
  // and entry() stay valid when the vector grows.
  m_records.push_back(std::make_unique<Record>());
  return recordCount() - 1;
}

void ControlFileWriter::setMonitorRunning(int subCluster, bool running) {
  // Without any record, copy() throws std::out_of_range.
  copy(0, 0).monitorState[subCluster] = running ? kMonitorRunning : 0;
}

CONTROL_FILE_DB& ControlFileWriter::copy(int database, int copyIndex) {
  if (database < 0 || database >= recordCount() || copyIndex < 0 || copyIndex > 1) {
    throw std::out_of_range("no such control-file record or copy");
  }
  return m_records[static_cast<std::size_t>(database)]->copies[copyIndex];
}

CONTROL_FILE_JOB& ControlFileWriter::entry(int database, int copyIndex, int entryIndex) {
  if (entryIndex < 0 || entryIndex >= kControlJobsPerCopy) {
    throw std::out_of_range("no such job entry");
  }
  return copy(database, copyIndex).jobs[entryIndex];
}

void ControlFileWriter::write(const std::filesystem::path& path, std::size_t trailingBytes) const {
  const bool exists = std::filesystem::exists(path);
  // Opening with in and out keeps the old contents but fails on a missing file, hence the two
  // modes. A file longer than the records plus trailingBytes keeps its old tail.
  korvex::platform::RegularFileStream file(
      path,
      exists ? std::ios::in | std::ios::out | std::ios::binary : std::ios::out | std::ios::binary);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  for (const auto& record : m_records) writeRecords(file, path, record.get(), sizeof(Record));
  const std::string trailing(trailingBytes, '\0');
  writeRecords(file, path, trailing.data(), trailing.size());
  // The buffer's last bytes meet a full disk only here.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void ControlFileWriter::writeByRename(const std::filesystem::path& path) const {
  // Only a missing or a regular file is replaced: a FIFO, a device, a
  // directory or a link there is the lab's to mend, not to be renamed over
  // as if the file had never been made.
  if (const std::string refusal = korvex::platform::outputPathRefusal(path.string());
      !refusal.empty()) {
    throw std::runtime_error("cannot write " + path.string() + ": " + refusal);
  }
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  // A leftover temporary file must go first: write() would overwrite it in place and keep whatever
  // lay past the new end.
  std::filesystem::remove(temporary);
  std::error_code error;
  try {
    write(temporary);
  } catch (const std::runtime_error&) {
    // The error_code form does not throw, so a failed cleanup cannot hide the write error passed
    // on below.
    std::filesystem::remove(temporary, error);
    throw;
  }
  // The temporary name differs only by its suffix, so both paths share a directory and the rename
  // replaces the old file in one step.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw std::runtime_error("cannot rename the new control file to " + path.string());
  }
}

}  // namespace tessolin
