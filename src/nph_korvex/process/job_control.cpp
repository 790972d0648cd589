/*
 * Forwards each call straight to the job manager and keeps no copy, so a polling search gets what
 * the manager reports at that moment.
 */
#include "nph_korvex/process/job_control.h"

#include "tessolin/jobs/kx_job.h"

namespace korvex {

int JobManagerControl::jobNumber() const { return m_manager.getJobNumber(); }
int JobManagerControl::jobControl() const { return m_manager.getJobControl(); }
void JobManagerControl::setJobControl(int command) { m_manager.setJobControl(command); }
int JobManagerControl::jobPriority() const { return m_manager.getJobPriority(); }
void JobManagerControl::checkEntriesOwned() { m_manager.checkEntriesOwned(); }

}  // namespace korvex
