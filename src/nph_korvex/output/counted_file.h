// CountedFile: one file of the results writer (the results file or one of its
// temporary section files) with the count of lines written into it, so that
// the index can name the 1-based line of every section's boundary line.
//
// Every print says how many lines it completes (0 for a piece of a line, 1
// for the piece that ends it). Every write is checked: a failed or short
// write marks the file failed, and the writer then refuses to mark the
// results file complete. Not thread-safe; one writer at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace korvex {

class CountedFile {
 public:
  CountedFile() = default;
  ~CountedFile();
  CountedFile(const CountedFile&) = delete;
  CountedFile& operator=(const CountedFile&) = delete;

  // Opens path with mode through the engine's reporting open (message 12 on
  // failure when report is set). Closes an earlier handle first and clears
  // the failed mark; the line counter is kept (resetCount).
  bool open(const std::string& path, const char* mode, bool report);
  // Opens an anonymous temporary file (removed when closed).
  bool openTemporary();
  // Everything written so far, read back from the start; the file stays
  // open for writing at its end. Empty when it cannot be read.
  std::string readBack();
  bool isOpen() const { return m_file != nullptr; }
  std::FILE* handle() { return m_file; }
  // Closes the handle; false when the close or an earlier write failed.
  // With durable the bytes are first brought to the storage device: a full
  // disk that delayed allocation only meets there is told here too.
  bool close(bool durable = false);
  // Starts bringing what reached the file so far to the storage device
  // while writing goes on, so that a durable close waits for the rest only.
  void startWritingToStorage();

  // Prints one formatted text and adds lines to the counter.
  void print(int lines, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Writes text as it is and adds lines to the counter.
  void write(std::string_view text, int lines);
  // Adds lines written by someone else (a copied block of whole lines).
  void addLines(std::int32_t lines) { m_lines += lines; }

  std::int32_t lines() const { return m_lines; }
  void resetCount() { m_lines = 0; }
  bool failed() const { return m_failed; }
  void markFailed() { m_failed = true; }
  // Marks the file failed by the system's error (an errno value), kept when
  // it is the first: what the search's end names as the cause.
  void markFailed(int error);
  // The errno value of the first failure that had one, else 0.
  int error() const { return m_error; }

 private:
  std::FILE* m_file = nullptr;
  std::int32_t m_lines = 0;
  bool m_failed = false;
  int m_error = 0;
};

}  // namespace korvex
