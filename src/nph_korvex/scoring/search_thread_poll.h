// What a search thread knows of the job control: the job-control word an
// administrator's tool writes (0 run, 1 kill, 2 pause) and the poller it
// calls when the word asks for something. The process's job-control poller
// (CAsyncRequest) implements the poll; on a kill request it ends the
// thread through CFinishThreadException.
#pragma once

#include <exception>

namespace korvex {

inline constexpr int kJobControlRun = 0;
inline constexpr int kJobControlKill = 1;
inline constexpr int kJobControlPause = 2;

// Thrown in a search thread on a kill request; the thread leaves its entry
// loop through it and records that it stopped on request.
class CFinishThreadException : public std::exception {
 public:
  const char* what() const noexcept override { return "search thread stopped on request"; }
};

class IAsyncRequest {
 public:
  static constexpr int kSearchThreadMode = 0;

  virtual ~IAsyncRequest() = default;
  virtual void poll(int mode) = 0;
};

}  // namespace korvex
