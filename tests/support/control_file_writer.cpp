/*
 * Builds job entries, Options text and a private task list for tests. dataOptionsSection makes the
 * settings text; makeDataOptions feeds its lines straight to the options reader, while
 * createTaskInOwnList writes it to a korvex.dat for kx_uniquetask to use, so both work from the
 * same settings.
 */
#include "support/control_file_writer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "kxparser/common/kx_errs.h"
#include "support/test_data.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"

namespace korvex::test {

using tessolin::CONTROL_FILE_JOB;

void fillRunningEntry(CONTROL_FILE_JOB& entry, std::int32_t jobNumber,
                      const std::string& searchType, int percent) {
  entry.jobNumber = jobNumber;
  entry.startTime = static_cast<std::int32_t>(std::time(nullptr));
  entry.endTime = 0;
  entry.state = tessolin::kEntryRunning;
  tessolin::setFieldText(entry.searchType, searchType);
  entry.progress = static_cast<std::uint32_t>(percent);
}

std::string dataOptionsSection(const std::filesystem::path& dataDirectory,
                               const std::vector<std::string>& extraLines) {
  const std::string data = dataDirectory.string();
  std::string text = "Options\n";
  text += "InterFileBasePath " + data + "\n";
  text += "InterFileRelPath " + data + "\n";
  text += "KorvexControlFile " + data + "/korvex.control\n";
  text += "KorvexJobIdFile " + data + "/korvex.job\n";
  text += "GetSeqJobIdFile " + data + "/getseq.job\n";
  for (const std::string& line : extraLines) text += line + "\n";
  text += "end\n";
  return text;
}

tessolin::kx_korvexoptions makeDataOptions(const std::filesystem::path& dataDirectory,
                                           const std::vector<std::string>& extraLines) {
  tessolin::kx_korvexoptions options;
  tessolin::kx_errs errors;
  tessolin::kx_optionsreader reader(options, errors, "korvex.dat");
  const std::string text = dataOptionsSection(dataDirectory, extraLines);
  // Skips the Options heading, 8 characters with its newline, since the reader is handed only the
  // setting lines; end is left out below for the same reason.
  std::size_t start = text.find('\n') + 1;
  for (std::size_t end = text.find('\n', start); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    if (line != "end") reader.readLine(line);
  }
  // Comes after the last line and before the error check, so that an error reported here would
  // count as well.
  reader.finish();
  EXPECT_TRUE(errors.isOk()) << errors.getLastErrorString();
  return options;
}

CreatedTask createTaskInOwnList(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory / "data");
  // The data directory is made first, which also creates directory itself for the file written
  // here.
  writeFile(directory / "korvex.dat", dataOptionsSection(directory / "data"));
  CreatedTask result;
  result.setup.configFile = (directory / "korvex.dat").string();
  // Constructing this creates the task, so configFile must be set before; a failure is handed to
  // the caller in errorCode.
  tessolin::kx_uniquetask created(result.setup);
  result.errorCode = created.getErrorCode();
  result.taskId = created.getTaskId();
  return result;
}

}  // namespace korvex::test
