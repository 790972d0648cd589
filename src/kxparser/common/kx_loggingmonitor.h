// The single process-wide point at which a host program watches every message
// that any error list of the parser library records, whether or not that list
// keeps it. Hosts attach observers and choose, per message source, the severity
// bits they want (0x01 error, 0x02 warning, 0x04 information, 0x08/0x10/0x20
// debug); the lists ask the monitor before formatting a message nobody keeps.
//
// Thread-safety: every operation is serialised by the monitor's own mutex,
// which an observer may take again from inside logMessage (it runs on the
// thread that recorded the message, with that mutex held). Observers are not
// owned: a host detaches an observer before destroying it.
#pragma once

#include <map>
#include <string>

#include "kxparser/common/kx_parsermutex.h"

namespace tessolin {

class kx_loggingobserver {
 public:
  virtual ~kx_loggingobserver() = default;
  virtual void logMessage(int mask, int source, int number, const std::string& text,
                          const char* file, int line, int reserved) = 0;
};

class kx_loggingmonitor {
 public:
  // Mask source whose entry is the default of every source without its own.
  static constexpr int kDefaultSource = 0xFFFF;
  // Errors and warnings.
  static constexpr int kDefaultMask = 3;

  // The process-wide monitor; made on first use and never destroyed, so that
  // lists recording during static destruction still find it.
  static kx_loggingmonitor& instance();

  kx_loggingmonitor();
  virtual ~kx_loggingmonitor();
  kx_loggingmonitor(const kx_loggingmonitor&) = delete;
  kx_loggingmonitor& operator=(const kx_loggingmonitor&) = delete;

  // The observer's new id (ids start at 1 and are never reused), or -1 when
  // the observer is registered already.
  virtual int attachObserver(kx_loggingobserver* observer);
  // True when an observer was registered under id.
  virtual bool detachObserver(int id);
  virtual kx_loggingobserver* observerById(int id);
  virtual int observerCount();
  // Calls every observer, in id order, when mask shares a bit with the mask
  // wanted for source. Observers may attach or detach from inside the call.
  virtual void broadcast(int mask, int source, int number, const std::string& text,
                         const char* file, int line, int reserved);
  virtual int levelMaskFor(int source);
  // Setting the default source's mask drops every per-source mask first.
  virtual void setLevelMask(int mask, int source);

 private:
  int maskForLocked(int source) const;

  kx_parsermutex m_mutex;
  std::map<int, int> m_levelMasks;
  int m_lastId = 0;
  std::map<int, kx_loggingobserver*> m_observers;
};

}  // namespace tessolin
