// The one process in charge of a service, told by its pid file: the file
// holds the process id of its holder, and an exclusive lock on it, held for
// the holder's life, is what makes the holder the one. The lock, not the
// number in the file, decides: the system drops it however the holder ends
// (SIGKILL and crashes included), so a file left by a dead holder is taken
// over at once, while a live holder's file is never taken over or removed by
// a second process, whatever that one reads in it.
#pragma once

#include <string>

namespace korvex::platform {

enum class PidFileClaimResult {
  kClaimed,  // this process holds the file and its id is written in it
  kHeld,     // another living process holds it
  kFailed,   // the file could not be opened, locked or written; errno tells why
};

class PidFileClaim {
 public:
  PidFileClaim() = default;
  // Lets go without removing the file; a holder removes it with release().
  ~PidFileClaim();
  PidFileClaim(const PidFileClaim&) = delete;
  PidFileClaim& operator=(const PidFileClaim&) = delete;

  // Creates path when missing, takes the lock without waiting and writes
  // this process's id into the file. When another process holds it, its
  // content (the holder's id, as it wrote it) is left in holder().
  PidFileClaimResult claim(const std::string& path);
  // The holder's id as its file says, when claim() met kHeld: empty when the
  // holder had not written it yet.
  const std::string& holder() const { return m_holder; }
  bool held() const { return m_fd >= 0; }
  // Removes the file while still holding it, then lets go, so that no
  // other process ever removes a file a living holder wrote.
  void release();

 private:
  int m_fd = -1;
  std::string m_path;
  std::string m_holder;
};

}  // namespace korvex::platform
