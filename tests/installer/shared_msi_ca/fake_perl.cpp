// A stand-in Perl interpreter for the installer's Perl tests. It answers
// "-e EXPRESSION" from the file named like the program with ".answers"
// beside it: one answer a line, "FRAGMENT<TAB>DELAY_MS<TAB>OUTPUT"; the
// first line whose fragment occurs in the expression is taken: its output
// (with \n, \r, \t and \\ escapes) is written, then it waits the delay. Without an
// answer it writes nothing. Each call appends its arguments, one a line, to
// the file named like the program with ".calls".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string ownPath() {
  char buffer[4096];
  const ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = ownPath();
  std::ofstream calls(self + ".calls", std::ios::app);
  for (int i = 1; i < argc; ++i) calls << argv[i] << '\n';
  calls.close();

  std::string expression;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "-e") expression = argv[i + 1];

  std::ifstream answers(self + ".answers");
  for (std::string line; std::getline(answers, line);) {
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    if (expression.find(line.substr(0, tab1)) == std::string::npos) continue;
    const int delay = std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1));
    std::cout << unescape(line.substr(tab2 + 1)) << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return 0;
  }
  return 0;
}
