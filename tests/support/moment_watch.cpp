/*
 * Turns inotify events into a wait for one matching file name. The constructor opens a
 * non-blocking inotify descriptor, and watchFolder adds watches to it, noting names a new folder
 * held before its watch existed. stopAt takes those noted names first, then the queued events, and
 * sleeps in poll only when neither is left. The descriptor, the folder map and the pending names
 * carry over from one stopAt call to the next.
 */
#include "support/moment_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace korvex::test {

MomentWatch::MomentWatch(const std::filesystem::path& folder, Arrival arrival, Depth depth)
    : m_notifications(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_depth(depth) {
  if ((arrival & kCreated) != 0) m_events |= IN_CREATE;
  if ((arrival & kRenamedInto) != 0) m_events |= IN_MOVED_TO;
  if (m_notifications < 0) throw std::system_error(errno, std::generic_category(), "inotify");
  watchFolder(folder);
  m_pending.clear();  // what was there before the watch began is no arrival
}

MomentWatch::~MomentWatch() {
  if (m_notifications >= 0) close(m_notifications);
}

void MomentWatch::watchFolder(const std::filesystem::path& folder) {
  // Both arrivals, whichever counts: a folder is followed however it came.
  const int watch =
      inotify_add_watch(m_notifications, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  if (watch < 0) return;  // gone already
  // inotify returns the same number for a folder it already watches, so a folder met twice
  // overwrites its entry.
  m_folders[watch] = folder;
  if (m_depth == kFolderOnly) return;
  // What a new folder got before its watch began, and its folders.
  std::error_code error;
  // The watch exists before this listing, so a file made between the two may turn up twice but is
  // not missed.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // A listing cannot tell created from renamed: names found count as created, and are dropped
    // when only renames count.
    if ((m_events & IN_CREATE) != 0) m_pending.push_back(entry.path().filename().string());
    if (entry.is_directory(error) && !entry.is_symlink(error)) watchFolder(entry.path());
  }
}

bool MomentWatch::stopAt(pid_t process, const NameMatch& matches, std::chrono::seconds bound) {
  // The process's end wakes the wait as an arrival does: nothing is polled.
  const int ended =
      process > 0 ? static_cast<int>(syscall(SYS_pidfd_open, process, 0)) : -1;
  const auto stop = [&] {
    if (process > 0) kill(process, SIGSTOP);
    if (ended >= 0) close(ended);
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + bound;
  alignas(inotify_event) char events[64 * 1024];
  for (;;) {
    while (!m_pending.empty()) {
      const std::string name = m_pending.front();
      m_pending.erase(m_pending.begin());
      if (matches(name)) return stop();
    }
    const ssize_t length = read(m_notifications, events, sizeof events);
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      // len is the padded size of the name after the fixed part: with len 16 the next event starts
      // 16 + 16 = 32 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0) continue;
      const std::string name = event->name;
      if ((event->mask & m_events) != 0 && matches(name)) return stop();
      // This may fill m_pending, which is why the loop goes round again before it sleeps.
      if ((event->mask & IN_ISDIR) != 0 && m_depth == kAndBelow) {
        const auto folder = m_folders.find(event->wd);
        if (folder != m_folders.end()) watchFolder(folder->second / name);
      }
    }
    if (length > 0 || !m_pending.empty()) continue;
    // Rounds down, so with 0.4 ms left the count is 0 and the wait ends.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready[2] = {{m_notifications, POLLIN, 0}, {ended, POLLIN, 0}};
    const int count = poll(ready, ended >= 0 ? 2 : 1, static_cast<int>(left.count()));
    // The process's end counts only once every arrival before it is read.
    if (count > 0 && (ready[0].revents & POLLIN) == 0 && ended >= 0 &&
        (ready[1].revents & POLLIN) != 0) {
      break;
    }
  }
  if (ended >= 0) close(ended);
  return false;
}

MomentWatch::NameMatch MomentWatch::endingWith(const std::string& ending) {
  return [ending](const std::string& name) { return name.ends_with(ending); };
}

MomentWatch::NameMatch MomentWatch::containing(const std::string& part) {
  return [part](const std::string& name) { return name.find(part) != std::string::npos; };
}

MomentWatch::NameMatch MomentWatch::named(const std::string& name) {
  return [name](const std::string& arrived) { return arrived == name; };
}

}  // namespace korvex::test
