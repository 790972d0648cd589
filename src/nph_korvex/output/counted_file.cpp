/*
 * Wraps a stdio stream so that write failures accumulate instead of being returned call by call:
 * print and write return nothing, and the outcome is learnt from close or failed. Lines are added
 * before the stream is checked, so the count advances even for text that was not written. Both
 * open methods start with a clean failure state.
 */
#include "nph_korvex/output/counted_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/file_access.h"
#include "tessolin/io/file_helpers.h"

namespace korvex {

CountedFile::~CountedFile() {
  if (m_file != nullptr) std::fclose(m_file);
}

bool CountedFile::open(const std::string& path, const char* mode, bool report) {
  if (m_file != nullptr) close();
  m_failed = false;
  m_error = 0;
  m_file = tessolin::openFile(path.c_str(), mode, report);
  return m_file != nullptr;
}

bool CountedFile::openTemporary() {
  if (m_file != nullptr) close();
  m_failed = false;
  m_error = 0;
  m_file = std::tmpfile();
  return m_file != nullptr;
}

std::string CountedFile::readBack() {
  std::string text;
  if (m_file == nullptr || std::fflush(m_file) != 0 || std::fseek(m_file, 0, SEEK_SET) != 0) {
    return text;
  }
  char block[4096];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, m_file)) > 0) text.append(block, got);
  if (std::ferror(m_file) != 0) markFailed(errno);
  // Later writes must continue at the end, and a stdio stream needs repositioning between reading
  // and writing.
  std::fseek(m_file, 0, SEEK_END);
  return text;
}

bool CountedFile::close(bool durable) {
  if (m_file == nullptr) return !m_failed;
  // The buffer's last bytes meet a full disk here, not at the write that
  // filled it.
  if (std::fflush(m_file) != 0 || std::ferror(m_file) != 0) markFailed(errno);
  // Syncing must follow the flush, since it cannot cover bytes still in the stdio buffer. It is
  // skipped once a failure is known.
  if (durable && !m_failed && platform::syncToStorage(platform::descriptorOfStream(m_file)) != 0) {
    markFailed(errno);
  }
  if (std::fclose(m_file) != 0) markFailed(errno);
  m_file = nullptr;
  return !m_failed;
}

void CountedFile::startWritingToStorage() {
  if (m_file != nullptr) platform::startWritingToStorage(platform::descriptorOfStream(m_file));
}

void CountedFile::markFailed(int error) {
  // An error of 0 still sets the mark but leaves m_error free for a later failure that has a
  // cause.
  if (m_error == 0) m_error = error;
  m_failed = true;
}

void CountedFile::print(int lines, const char* format, ...) {
  m_lines += lines;
  if (m_file == nullptr) {
    m_failed = true;
    return;
  }
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(m_file, format, args);
  va_end(args);
  if (written < 0) markFailed(errno);
}

void CountedFile::write(std::string_view text, int lines) {
  m_lines += lines;
  if (m_file == nullptr) {
    m_failed = true;
    return;
  }
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) {
    markFailed(errno);
  }
}

}  // namespace korvex
