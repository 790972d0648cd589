// Builds job control files for tests, as the monitor service would: one
// record per database with its two copies, the copy that serves searches
// marked available on a sub-cluster, the monitor service's running state,
// and any job entries a test wants in place. Also builds the Options a test
// installation needs, pointing the engine's data files into a directory of
// the test's own.
//
// The records are kept in memory until write; a file that exists already is
// overwritten in place (never shortened first), so that processes which map
// it keep a valid mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex::test {

struct DatabaseRegistration {
  std::string name{};
  std::string releaseName{};        // default: name + "_1.fasta"
  std::string fastaPath{};          // default: "../sequence/" + name + "/current/" + release
  std::string compiledDirectory{};  // default: the fasta path's directory
  // The copy that serves searches: its status is 23 on subCluster and the
  // switch words point at it.
  int servingCopy = 0;
  int subCluster = 0;
  std::int32_t databaseType = tessolin::kDatabaseAminoAcid;
  std::int32_t sequenceCount = 0;
  std::int32_t longestSequence = 0;
};

class ControlFileWriter {
 public:
  ControlFileWriter();
  ~ControlFileWriter();
  ControlFileWriter(const ControlFileWriter&) = delete;
  ControlFileWriter& operator=(const ControlFileWriter&) = delete;
  ControlFileWriter(ControlFileWriter&&) noexcept;
  ControlFileWriter& operator=(ControlFileWriter&&) noexcept;

  // Appends a record for the database; returns its index.
  int addDatabase(const DatabaseRegistration& registration);
  // Appends a free record (no name, nothing available).
  int addEmptyRecord();
  // The monitor-service state of the sub-cluster, kept in copy 0 of
  // record 0 (which must exist).
  void setMonitorRunning(int subCluster, bool running = true);

  int recordCount() const { return static_cast<int>(m_records.size()); }
  tessolin::CONTROL_FILE_DB& copy(int database, int copyIndex);
  tessolin::CONTROL_FILE_JOB& entry(int database, int copyIndex, int entryIndex);

  // Writes every record, then trailingBytes zero bytes.
  void write(const std::filesystem::path& path, std::size_t trailingBytes = 0) const;

 private:
  struct Record;
  std::vector<std::unique_ptr<Record>> m_records;
};

// Fills a running job entry: job number, start time, state 1, the given
// search type and percent complete.
void fillRunningEntry(tessolin::CONTROL_FILE_JOB& entry, std::int32_t jobNumber,
                      const std::string& searchType = "MIS", int percent = 0);

// Options whose engine data files all lie under dataDirectory: the control
// file "korvex.control", the job-number files "korvex.job" and "getseq.job",
// and the results and task directories; extraLines ("Key value") follow.
tessolin::kx_korvexoptions makeDataOptions(const std::filesystem::path& dataDirectory,
                                           const std::vector<std::string>& extraLines = {});
// The same settings as the Options section of a korvex.dat text.
std::string dataOptionsSection(const std::filesystem::path& dataDirectory,
                               const std::vector<std::string>& extraLines = {});

}  // namespace korvex::test
