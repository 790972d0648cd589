// The errors a cluster node process reported, kept for its master: one per
// message number (the first report wins), at most kCapacity, handed over in
// ascending message number. Search threads report while the main thread
// polls, so insertions take a mutex; the hand-over runs after the threads
// have been joined.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvex {

struct QueuedNodeError {
  int number = 0;
  std::string text;
  std::string sourceFile;
  int line = 0;
  int job = 0;
};

class NodeErrorQueue {
 public:
  static constexpr std::size_t kCapacity = 100;

  // Keeps the error unless its text is empty, its number is queued already
  // or the queue is full. Any thread.
  void add(int number, int job, int line, const std::string& sourceFile, const std::string& text);
  // The queued errors in ascending message number.
  std::vector<QueuedNodeError> inOrder() const;
  std::size_t size() const;

 private:
  mutable std::mutex m_mutex;
  std::map<int, QueuedNodeError> m_errors;
};

}  // namespace korvex
