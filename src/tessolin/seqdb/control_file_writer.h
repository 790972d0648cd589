// Builds database records of the job control file as the database compiler
// registers them: the database part of each copy (names and paths, type,
// threads, counts, longest entry, accession width, entry range, mapping
// words), the copy that serves searches (status and switch words), and the
// monitor service's running state. Job entries are never written here.
//
// ControlFileWriter keeps whole records in memory and writes a new file
// (tests build control files with it too); registerCompiledDatabase in
// database_registrar.h changes a mapped file in place. The layout is
// described in docs/formats/control-file.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tessolin/jobs/kx_controlfile.h"

namespace tessolin {

struct DatabaseRegistration {
  std::string name{};
  std::string releaseName{};        // default (addDatabase): name + "_1.fasta"
  std::string fastaPath{};          // default: compiledDirectory + "/" + release
  std::string compiledDirectory{};  // default: "../sequence/" + name + "/current"
  // The copy that serves searches: its status is 23 on subCluster and the
  // switch words point at it.
  int servingCopy = 0;
  int subCluster = 0;
  std::int32_t databaseType = kDatabaseAminoAcid;
  std::int32_t sequenceCount = 0;
  std::int32_t longestSequence = 0;
  // The rest stay 0 unless a compiler sets them.
  std::int32_t threads = 0;
  std::int32_t taxonomyCount = 0;
  std::int32_t sequencesTooLong = 0;
  // Longest accession + 1.
  std::int32_t accessionWidth = 0;
  std::int32_t firstEntry = 0;
  std::int32_t lastEntry = 0;
  // A spectral library's block files (0 for a sequence database).
  std::int32_t libraryBlocks = 0;
  // Mapped reading: the mapping word and the word of cluster node `node`.
  bool mapped = false;
  int node = 0;
};

// Writes the database part of a copy: texts (whole fields, cleared first),
// type, threads, counts, entry range and mapping words. Status, switch
// words, monitor state and job entries are left alone.
void fillDatabaseCopy(CONTROL_FILE_DB& copy, const DatabaseRegistration& registration);

// Whether any job entry of the copy counts as a running search.
bool hasRunningEntries(const CONTROL_FILE_DB& copy);

// The copy that serves searches on subCluster: by the switch words, else
// the first whose status there is 23; -1 for none.
int servingCopy(const CONTROL_FILE_DB& copy0, const CONTROL_FILE_DB& copy1, int subCluster);

// The entries of the copy's database that this cluster node holds: its
// share from firstNodeEntry to lastNodeEntry, none when the share begins
// just past its end, the whole database when no share is set (0 to 0) or
// the bounds make no share.
std::int32_t nodeShareSize(const CONTROL_FILE_DB& copy);

// The entries, first to last counting from 0, of the copy's database that
// this cluster node holds (nodeShareSize's entries); last < first for none.
struct NodeEntryRange {
  std::int64_t first = 0;
  std::int64_t last = -1;
  bool operator==(const NodeEntryRange&) const = default;
};
NodeEntryRange nodeShareRange(const CONTROL_FILE_DB& copy);

// The copy of database name that serves a cluster node's searches (a node
// serves one machine: sub-cluster 0); null when the node has none. The
// mapping is the caller's to write through.
CONTROL_FILE_DB* nodeServingCopy(const kx_controlfile& controlFile, const std::string& name);

class ControlFileWriter {
 public:
  ControlFileWriter();
  ~ControlFileWriter();
  ControlFileWriter(const ControlFileWriter&) = delete;
  ControlFileWriter& operator=(const ControlFileWriter&) = delete;
  ControlFileWriter(ControlFileWriter&&) noexcept;
  ControlFileWriter& operator=(ControlFileWriter&&) noexcept;

  // Appends a record for the database (both copies filled, the serving one
  // marked); returns its index.
  int addDatabase(const DatabaseRegistration& registration);
  // Appends a free record (no name, nothing available).
  int addEmptyRecord();
  // The monitor-service state of the sub-cluster, kept in copy 0 of
  // record 0 (which must exist).
  void setMonitorRunning(int subCluster, bool running = true);

  int recordCount() const { return static_cast<int>(m_records.size()); }
  // std::out_of_range for a record, copy or entry that does not exist.
  CONTROL_FILE_DB& copy(int database, int copyIndex);
  CONTROL_FILE_JOB& entry(int database, int copyIndex, int entryIndex);

  // Writes every record, then trailingBytes zero bytes. A file that exists
  // is overwritten in place (never shortened first), so that processes
  // which map it keep a valid mapping. std::runtime_error on failure.
  void write(const std::filesystem::path& path, std::size_t trailingBytes = 0) const;
  // Writes the records to a new file beside path and renames it to path,
  // so that no reader ever sees part of it; what lies at path must be
  // nothing or a regular file the process may write (see outputPathRefusal).
  // std::runtime_error on failure.
  void writeByRename(const std::filesystem::path& path) const;

 private:
  struct Record;
  std::vector<std::unique_ptr<Record>> m_records;
};

}  // namespace tessolin
