#include "support/control_file_writer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <stdexcept>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"

namespace korvex::test {

using tessolin::CONTROL_FILE_DB;
using tessolin::CONTROL_FILE_JOB;

struct ControlFileWriter::Record {
  CONTROL_FILE_DB copies[2];
};

ControlFileWriter::ControlFileWriter() = default;
ControlFileWriter::~ControlFileWriter() = default;
ControlFileWriter::ControlFileWriter(ControlFileWriter&&) noexcept = default;
ControlFileWriter& ControlFileWriter::operator=(ControlFileWriter&&) noexcept = default;

int ControlFileWriter::addDatabase(const DatabaseRegistration& registration) {
  const int index = addEmptyRecord();
  const std::string release =
      registration.releaseName.empty() ? registration.name + "_1.fasta" : registration.releaseName;
  const std::string directory = registration.compiledDirectory.empty()
                                    ? "../sequence/" + registration.name + "/current"
                                    : registration.compiledDirectory;
  const std::string fasta =
      registration.fastaPath.empty() ? directory + "/" + release : registration.fastaPath;
  const int s = registration.subCluster;
  for (int c = 0; c < 2; ++c) {
    CONTROL_FILE_DB& db = copy(index, c);
    tessolin::setFieldText(db.name, registration.name);
    tessolin::setFieldText(db.releaseName, release);
    tessolin::setFieldText(db.fastaPath, fasta);
    tessolin::setFieldText(db.compiledDirectory, directory);
    db.status[s] = c == registration.servingCopy ? tessolin::kCopyAvailable : 0;
    db.databaseType = registration.databaseType;
    db.sequenceCount = registration.sequenceCount;
    db.longestSequence = registration.longestSequence;
  }
  // Switch words (0, 1) choose copy 0 and (1, 0) copy 1.
  copy(index, 0).switchWord[s] = registration.servingCopy == 0 ? 0 : 1;
  copy(index, 1).switchWord[s] = registration.servingCopy == 0 ? 1 : 0;
  return index;
}

int ControlFileWriter::addEmptyRecord() {
  m_records.push_back(std::make_unique<Record>());
  return recordCount() - 1;
}

void ControlFileWriter::setMonitorRunning(int subCluster, bool running) {
  copy(0, 0).monitorState[subCluster] = running ? tessolin::kMonitorRunning : 0;
}

CONTROL_FILE_DB& ControlFileWriter::copy(int database, int copyIndex) {
  if (database < 0 || database >= recordCount() || copyIndex < 0 || copyIndex > 1) {
    throw std::out_of_range("no such control-file record or copy");
  }
  return m_records[static_cast<std::size_t>(database)]->copies[copyIndex];
}

CONTROL_FILE_JOB& ControlFileWriter::entry(int database, int copyIndex, int entryIndex) {
  if (entryIndex < 0 || entryIndex >= tessolin::kControlJobsPerCopy) {
    throw std::out_of_range("no such job entry");
  }
  return copy(database, copyIndex).jobs[entryIndex];
}

void ControlFileWriter::write(const std::filesystem::path& path, std::size_t trailingBytes) const {
  const bool exists = std::filesystem::exists(path);
  std::fstream file(path, exists ? std::ios::in | std::ios::out | std::ios::binary
                                 : std::ios::out | std::ios::binary);
  ASSERT_TRUE(file) << "cannot write " << path;
  for (const auto& record : m_records) {
    file.write(reinterpret_cast<const char*>(record.get()), sizeof(Record));
  }
  const std::string trailing(trailingBytes, '\0');
  file.write(trailing.data(), static_cast<std::streamsize>(trailing.size()));
  ASSERT_TRUE(file.good()) << "cannot write " << path;
}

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
  std::size_t start = text.find('\n') + 1;
  for (std::size_t end = text.find('\n', start); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    if (line != "end") reader.readLine(line);
  }
  reader.finish();
  EXPECT_TRUE(errors.isOk()) << errors.getLastErrorString();
  return options;
}

}  // namespace korvex::test
