// What a search leaves in the installation (its job entries, its results
// file) is made inside this gate, and a search ended from outside (a
// termination signal, handled on its own thread while the search's threads
// go on) closes it before it undoes them. Closing waits for the makings
// under way, so the ending finds everything made so far; a making that
// comes after blocks until the process has gone, so nothing is made once
// the ending has looked. Without it, an entry registered or a results file
// created just after the ending's clean-up stayed behind: an entry marked
// running for a process that no longer exists, an empty results file.
//
// Thread-safety: every operation may be called from any thread; the
// thread that closes must not be inside the gate.
#pragma once

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace tessolin {

class SearchEndingGate {
 public:
  // Held while something the ending must undo is made and recorded.
  [[nodiscard]] std::shared_lock<std::shared_mutex> enter();
  // Waits for the makings under way; the gate stays closed while the
  // returned lock lives, which an ending holds until the process leaves.
  [[nodiscard]] std::unique_lock<std::shared_mutex> close();

 private:
  std::shared_mutex m_gate;
};

// The process's gate.
SearchEndingGate& searchEndingGate();

// The door for a file that the search makes and an ending removes (named
// after its results file: the request's copy, chunk files, a marker ...):
// opens it as platform::openFileStream does, inside the gate, so that the
// ending either finds the file or the process has gone before it exists.
// The caller must not be inside the gate already.
std::FILE* openSearchFile(const std::string& path, const char* mode);

}  // namespace tessolin
