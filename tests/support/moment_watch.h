// Catches a program at a moment of its work, the moment a file whose name
// matches appears under a folder (created there, or renamed into it), and
// stops it there (SIGSTOP) for a test to kill it at that very step. The
// folder's changes come from the system's notifications, queued as they
// happen: however briefly the file lives and however busy the machine is,
// its arrival is seen, and the program is stopped the moment the test runs
// again, instead of a poll missing a file that came and went between two
// looks. Folders made under the watched one may be watched as they appear.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/awaiting.h"

namespace korvex::test {

class MomentWatch {
 public:
  // What counts as an arrival.
  enum Arrival { kCreated = 1, kRenamedInto = 2, kCreatedOrRenamedInto = 3 };

  // Whether folders below the watched one count, those made later too.
  enum Depth { kFolderOnly, kAndBelow };

  // Watches folder (and with kAndBelow every folder below it) from now on:
  // create the watch before starting the program it is to catch.
  explicit MomentWatch(const std::filesystem::path& folder,
                       Arrival arrival = kCreatedOrRenamedInto, Depth depth = kFolderOnly);
  ~MomentWatch();
  MomentWatch(const MomentWatch&) = delete;
  MomentWatch& operator=(const MomentWatch&) = delete;

  using NameMatch = std::function<bool(const std::string& name)>;

  // Waits until a name for which matches holds arrives, then stops process
  // at once (SIGSTOP; when process is 0 nothing is stopped): true. False
  // when process ended first (it is left to be waited for) or the bound,
  // which only keeps a broken run finite, passed. Arrivals before the
  // match are passed over; the next call sees only later ones.
  bool stopAt(pid_t process, const NameMatch& matches,
              std::chrono::seconds bound = kBrokenRunBound);

  // Matches a name that ends with ending, or that contains part.
  static NameMatch endingWith(const std::string& ending);
  static NameMatch containing(const std::string& part);
  static NameMatch named(const std::string& name);

 private:
  void watchFolder(const std::filesystem::path& folder);

  int m_notifications = -1;
  std::uint32_t m_events = 0;
  Depth m_depth;
  // The folder of each watch, for the names of the folders made in them.
  std::map<int, std::filesystem::path> m_folders;
  // Names already in folders made below after the watch began: created
  // before their folder's watch could see them.
  std::vector<std::string> m_pending;
};

}  // namespace korvex::test
