// The slice of the job's control-file entries that a running search reads and
// writes while an administrator may be steering it: the job-control word
// (0 run, 1 kill, 2 pause) and the priority. JobManagerControl reads them
// from the job manager's mapped entries; tests put a plain double in its
// place.
//
// Thread-safety: jobControl is read by every search thread; the rest runs on
// the thread that polls the job control.
#pragma once

#include "nph_korvex/scoring/search_thread_poll.h"

namespace tessolin {
class CJobManager;
}

namespace korvex {

class JobControl {
 public:
  virtual ~JobControl() = default;
  virtual int jobNumber() const = 0;
  virtual int jobControl() const = 0;
  // Writes the word into every entry the job holds.
  virtual void setJobControl(int command) = 0;
  virtual int jobPriority() const = 0;
  // Marks the entries that still hold the job number as seen.
  virtual void checkEntriesOwned() = 0;
};

class JobManagerControl : public JobControl {
 public:
  explicit JobManagerControl(tessolin::CJobManager& manager) : m_manager(manager) {}
  int jobNumber() const override;
  int jobControl() const override;
  void setJobControl(int command) override;
  int jobPriority() const override;
  void checkEntriesOwned() override;

 private:
  tessolin::CJobManager& m_manager;
};

}  // namespace korvex
