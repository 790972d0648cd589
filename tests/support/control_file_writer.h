// Job control files and data-directory Options for tests. The record writer
// itself (tessolin::ControlFileWriter, the database compiler's) lives in the
// engine library; tests use it under the names below, and add running job
// entries and Options whose engine data files lie in a directory of the
// test's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/seqdb/control_file_writer.h"

namespace korvex::test {

using tessolin::ControlFileWriter;
using tessolin::DatabaseRegistration;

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

// A task list of the test's own: directory/korvex.dat whose Options keep the
// engine data files in directory/data, and one task created in it
// (errorCode is the creation's; taskId is valid when it is 0).
struct CreatedTask {
  tessolin::TaskListSetup setup;
  int errorCode = 0;
  std::uint64_t taskId = 0;
};
CreatedTask createTaskInOwnList(const std::filesystem::path& directory);

}  // namespace korvex::test
