// Test helper: a search message recorder that parsing threads may report
// to at once.
#pragma once

#include <mutex>

#include "nph_korvex/params/search_message_recorder.h"

namespace korvex::test {

class LockedMessageRecorder : public SearchMessageRecorder {
 public:
  void report(int number, int line, const char* file,
              std::span<const tessolin::ReportArgument> args) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    SearchMessageRecorder::report(number, line, file, args);
  }

 private:
  std::mutex m_mutex;
};

}  // namespace korvex::test
