// Commands to a running search from outside its process: the job's control
// words (stop, pause, run again) and its priority, written into every
// running entry the job holds in the job control file, which the search
// polls (every 50 ms while its threads search). The node starter carries
// out the cluster master's commands with it, korvex-monitor an
// administrator's.
#pragma once

#include "tessolin/jobs/kx_controlfile.h"

namespace tessolin {

enum class JobCommand { kKill, kPause, kResume, kSetPriority };
enum class JobCommandOutcome { kApplied, kNotRunning, kNotFound, kRefused };

// Writes the command word (or the priority) into every running entry of
// job, in both copies of every record. kNotRunning: the job has entries
// but none runs. A priority is first given to the job's processes here:
// where the system refuses it (a raise needs privilege the search's
// process lacks), no entry takes it and the outcome is kRefused, with the
// system's errno in *systemError when given. A lowering refused only
// because the process is another user's is left to the search itself,
// which may always lower its own.
JobCommandOutcome applyJobCommand(kx_controlfile& controlFile, JobCommand command, int job,
                                  int priority, int* systemError = nullptr);

}  // namespace tessolin
