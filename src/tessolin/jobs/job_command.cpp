/*
 * Acts on a running search by writing words into its job's entries in the mapped control file. A
 * pause, resume or stop takes one pass over both copies of every record. A priority takes two:
 * givePriority first changes the niceness of the job's processes, and the entries are written only
 * if no refusal stands.
 */
#include "tessolin/jobs/job_command.h"

#include <cerrno>
#include <set>

#include "platform/process_control.h"
#include "tessolin/process/process_utils.h"

namespace tessolin {

namespace {

constexpr int kCopies = 2;

std::int32_t commandWord(JobCommand command) {
  switch (command) {
    case JobCommand::kKill:
      return kCommandStop;
    case JobCommand::kPause:
      return kCommandPause;
    // Only kResume arrives here, since applyJobCommand stores a priority without asking for a
    // command word.
    default:
      return kCommandRun;
  }
}

// Gives the job's running processes the priority; the errno of a refusal
// that stands (0 when none does).
int givePriority(kx_controlfile& controlFile, int job, int priority) {
  // One process can hold several entries, in either copy or in several records; the set makes each
  // process id be tried once.
  std::set<int> processes;
  for (int database = 0; database < controlFile.getRecordCount(); ++database) {
    for (int copy = 0; copy < kCopies; ++copy) {
      const CONTROL_FILE_DB* record = controlFile.getDatabaseCopy(database, copy);
      if (record == nullptr) continue;
      for (const CONTROL_FILE_JOB& entry : record->jobs) {
        if (loadShared(entry.jobNumber) != job || !isRunningEntry(entry)) continue;
        const int pid = loadShared(entry.processId);
        if (pid > 0 && processes.insert(pid).second) {
          const int niceness = nicenessForClass(priorityClassForLevel(priority));
          const int error = korvex::platform::setProcessNiceness(pid, niceness);
          // A higher niceness means a lower priority, so an equal or higher value counts as
          // lowering. The comparison needs the entry's old priority, which is why entries are
          // updated only after this pass. For example, EPERM on going from niceness 0 to 5 is
          // passed over, but on going from 5 to 0 it is returned.
          const bool lowering =
              niceness >= nicenessForClass(priorityClassForLevel(loadShared(entry.priority)));
          // ESRCH means the process has ended since its entry was read, so there is nothing left
          // to change.
          if (error != 0 && error != ESRCH && !(error == EPERM && lowering)) return error;
        }
      }
    }
  }
  return 0;
}

}  // namespace

JobCommandOutcome applyJobCommand(kx_controlfile& controlFile, JobCommand command, int job,
                                  int priority, int* systemError) {
  if (command == JobCommand::kSetPriority) {
    const int error = givePriority(controlFile, job, priority);
    if (systemError != nullptr) *systemError = error;
    if (error != 0) return JobCommandOutcome::kRefused;
  }
  bool found = false;
  bool applied = false;
  for (int database = 0; database < controlFile.getRecordCount(); ++database) {
    for (int copy = 0; copy < kCopies; ++copy) {
      CONTROL_FILE_DB* record = controlFile.getDatabaseCopy(database, copy);
      if (record == nullptr) continue;
      for (CONTROL_FILE_JOB& entry : record->jobs) {
        if (loadShared(entry.jobNumber) != job) continue;
        // Set before the running test, so that a job with only ended entries gives kNotRunning
        // instead of kNotFound.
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
