// Test helper: while alive, receives every search message in place of the
// error reporter, so that stopping messages return instead of ending the
// test program, and keeps each number with its arguments as text. Like the
// error reporter it takes reports from several threads at once (a chunk's
// parsing threads); messages is read once they have ended.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "nph_korvex/params/search_messages.h"

namespace korvex::test {

struct RecordedMessage {
  int number = 0;
  std::vector<std::string> args;
};

class SearchMessageRecorder : public SearchMessageSink {
 public:
  SearchMessageRecorder() : m_previous(setSearchMessageSink(this)) {}
  ~SearchMessageRecorder() override { setSearchMessageSink(m_previous); }
  SearchMessageRecorder(const SearchMessageRecorder&) = delete;
  SearchMessageRecorder& operator=(const SearchMessageRecorder&) = delete;

  void report(int number, int, const char*,
              std::span<const tessolin::ReportArgument> args) override {
    RecordedMessage message{number, {}};
    for (const tessolin::ReportArgument& arg : args) {
      switch (arg.kind()) {
        case tessolin::ReportArgumentKind::kText:
          message.args.emplace_back(arg.text());
          break;
        case tessolin::ReportArgumentKind::kReal:
          message.args.push_back(std::to_string(arg.real()));
          break;
        default:
          message.args.push_back(std::to_string(arg.signedValue()));
          break;
      }
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    messages.push_back(std::move(message));
  }

  std::vector<int> numbers() const {
    std::vector<int> result;
    for (const RecordedMessage& message : messages) result.push_back(message.number);
    return result;
  }
  void clear() { messages.clear(); }

  std::vector<RecordedMessage> messages;

 private:
  SearchMessageSink* m_previous;
  std::mutex m_mutex;
};

}  // namespace korvex::test
