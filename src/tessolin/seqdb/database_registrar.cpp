#include "tessolin/seqdb/database_registrar.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "platform/regular_file.h"
#include "tessolin/jobs/kx_jobidfile.h"

namespace tessolin {

namespace {

void step(const RegistrationStepHook& hook, const char* name) {
  if (hook) hook(name);
}

// Whole or not at all: what a failed append (a full disk, a file-size limit)
// wrote is cut off again, so that the file keeps whole records and the next
// registration with room finds it as the last whole one left it. A partial
// record left by an append killed midway is cut off first: no reader maps
// it (records are counted whole) and it would shift the new one out of
// place. The caller holds the job-number file's lock, which every appender
// takes.
// Adds a free record; false with why ("" when nothing says) when it cannot.
bool appendFreeRecord(const std::string& path, std::string& why) {
  const auto recordSize = static_cast<std::uintmax_t>(kControlRecordSize);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    why = error.message();
    return false;
  }
  const std::uintmax_t whole = size - size % recordSize;
  if (whole != size) {
    std::filesystem::resize_file(path, whole, error);
    if (error) {
      why = error.message();
      return false;
    }
  }
  {
    // Written, not only sized: a sparse record would meet the full disk
    // later, as a fault in a search that writes its entry through the map.
    korvex::platform::RegularFileOutput file(path, std::ios::binary | std::ios::app);
    const std::string zeros(static_cast<std::size_t>(kControlRecordSize), '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    file.close();
    const int failure = errno;
    if (file && std::filesystem::file_size(path, error) == whole + recordSize && !error)
      return true;
    if (!file) why = korvex::platform::openFailureReason(failure);
  }
  std::filesystem::resize_file(path, whole, error);
  return false;
}

// The record named name, else the first free one; -1 for neither.
int findRecord(const kx_controlfile& file, const std::string& name) {
  const int named = file.findDatabase(name, false);
  if (named >= 0) return named;
  for (int d = 0; d < file.getRecordCount(); ++d) {
    if (fieldText(file.getDatabaseCopy(d, 0)->name).empty()) return d;
  }
  return -1;
}

bool registerInPlace(const DatabaseRegistration& registration, const kx_korvexoptions& options,
                     RegistrationOutcome& outcome, const RegistrationStepHook& hook) {
  const std::string path = options.getKorvexControlFile();
  kx_controlfile file;
  try {
    file.open(&options, false, false);
    int record = findRecord(file, registration.name);
    if (record < 0) {
      file.close();
      std::string why;
      if (!appendFreeRecord(path, why)) {
        outcome.error = "cannot add a record to " + path + (why.empty() ? "" : ": " + why);
        return false;
      }
      file.open(&options, false, false);
      record = findRecord(file, registration.name);
    }
    if (record < 0) {
      outcome.error = "no record for the database in " + path;
      return false;
    }
    CONTROL_FILE_DB& copy0 = *file.getDatabaseCopy(record, 0);
    CONTROL_FILE_DB& copy1 = *file.getDatabaseCopy(record, 1);
    CONTROL_FILE_DB* copies[2] = {&copy0, &copy1};
    const int s = registration.subCluster;
    const bool isNew = fieldText(copy0.name).empty();
    const int serving = isNew ? -1 : servingCopy(copy0, copy1, s);
    int target = serving == 0 ? 1 : 0;
    if (serving == -1 && hasRunningEntries(copy0)) target = 1;
    CONTROL_FILE_DB& fill = *copies[target];
    if (hasRunningEntries(fill)) {
      outcome.error = "copy " + std::to_string(target) + " of database " + registration.name +
                      " has running searches; register again when they have ended";
      return false;
    }

    // Files the filled copy named, unless the other copy names them too.
    const std::string replaced = fieldText(fill.compiledDirectory);
    if (!isNew && replaced != fieldText(copies[1 - target]->compiledDirectory)) {
      outcome.replacedDirectory = replaced;
    }
    // The copy being filled must not be chosen by its status while the
    // switch words are turned below.
    storeShared(fill.status[s], 0);
    fillDatabaseCopy(fill, registration);
    if (isNew) {
      // Both copies carry the name; copy 0's, which searches look up, last.
      CONTROL_FILE_DB& other = *copies[1 - target];
      fillDatabaseCopy(other, registration);
      storeShared(other.status[s], 0);
      setFieldText(copy0.name, "");
      setFieldText(copy1.name, registration.name);
    }
    storeShared(fill.status[s], kCopyAvailable);
    step(hook, "copy filled");

    // (0, 1) chooses copy 0 and (1, 0) copy 1; the pair in between,
    // (0, 0) or (1, 1), chooses by status, and both copies that may be
    // chosen then are complete.
    storeShared(copy0.switchWord[s], target);
    storeShared(copy1.switchWord[s], 1 - target);
    if (serving >= 0) storeShared(copies[serving]->status[s], 0);
    if (isNew) setFieldText(copy0.name, registration.name);
    storeShared(file.getDatabaseCopy(0, 0)->monitorState[s], kMonitorRunning);
    outcome.record = record;
    outcome.copy = target;
    return true;
  } catch (const CControlFileError& error) {
    outcome.error = "cannot map " + path + " (" + error.detail + ")";
    return false;
  }
}

}  // namespace

bool registerCompiledDatabase(const DatabaseRegistration& registration,
                              const kx_korvexoptions& options, RegistrationOutcome& outcome,
                              const RegistrationStepHook& hook) {
  outcome = RegistrationOutcome{};
  if (registration.subCluster < 0 || registration.subCluster >= kControlSubClusters) {
    outcome.error = "no such sub-cluster";
    return false;
  }
  CKorvexJobIdFile lock(options.getKorvexJobIdFile());
  if (!lock.isLocked()) {
    outcome.error = "cannot lock " + options.getKorvexJobIdFile();
    return false;
  }
  const std::string path = options.getKorvexControlFile();
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size >= static_cast<std::uintmax_t>(kControlRecordSize)) {
    return registerInPlace(registration, options, outcome, hook);
  }
  try {
    ControlFileWriter writer;
    DatabaseRegistration first = registration;
    first.servingCopy = 0;
    writer.addDatabase(first);
    writer.setMonitorRunning(registration.subCluster);
    step(hook, "copy filled");
    writer.writeByRename(path);
  } catch (const std::exception& e) {
    outcome.error = e.what();
    return false;
  }
  outcome.record = 0;
  outcome.copy = 0;
  return true;
}

}  // namespace tessolin
