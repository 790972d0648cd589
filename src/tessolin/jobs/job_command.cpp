#include "tessolin/jobs/job_command.h"

namespace tessolin {

namespace {

constexpr int kCopies = 2;

std::int32_t commandWord(JobCommand command) {
  switch (command) {
    case JobCommand::kKill:
      return kCommandStop;
    case JobCommand::kPause:
      return kCommandPause;
    default:
      return kCommandRun;
  }
}

}  // namespace

JobCommandOutcome applyJobCommand(kx_controlfile& controlFile, JobCommand command, int job,
                                  int priority) {
  bool found = false;
  bool applied = false;
  for (int database = 0; database < controlFile.getRecordCount(); ++database) {
    for (int copy = 0; copy < kCopies; ++copy) {
      CONTROL_FILE_DB* record = controlFile.getDatabaseCopy(database, copy);
      if (record == nullptr) continue;
      for (CONTROL_FILE_JOB& entry : record->jobs) {
        if (loadShared(entry.jobNumber) != job) continue;
        found = true;
        if (!isRunningEntry(entry)) continue;
        applied = true;
        if (command == JobCommand::kSetPriority) {
          storeShared(entry.priority, priority);
        } else {
          storeShared(entry.controlCommand, commandWord(command));
        }
      }
    }
  }
  if (applied) return JobCommandOutcome::kApplied;
  return found ? JobCommandOutcome::kNotRunning : JobCommandOutcome::kNotFound;
}

}  // namespace tessolin
