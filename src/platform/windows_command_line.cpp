/*
 * Walks a command line once from left to right with a single shared position. The program name is
 * read first by its own simpler rules, then each argument in turn, with blanks skipped between
 * them.
 */
#include "platform/windows_command_line.h"

namespace korvex::platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void skipBlanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && isBlank(text[at])) ++at;
}

std::string programName(std::string_view text, std::size_t& at) {
  std::string name;
  bool quoted = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      quoted = !quoted;
    } else if (isBlank(c) && !quoted) {
      break;
    } else {
      name += c;
    }
  }
  return name;
}

std::string argument(std::string_view text, std::size_t& at) {
  std::string value;
  bool quoted = false;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\\') {
      // The run is counted whole because its meaning depends on what follows it. Three backslashes
      // and a quote give one backslash and a literal quote; with two, the quote is left for the
      // next pass to open or close a quoted part.
      std::size_t count = 0;
      while (at < text.size() && text[at] == '\\') {
        ++count;
        ++at;
      }
      if (at < text.size() && text[at] == '"') {
        value.append(count / 2, '\\');
        if (count % 2 == 1) {
          value += '"';
          ++at;
        }
      } else {
        value.append(count, '\\');
      }
    } else if (c == '"') {
      if (quoted && at + 1 < text.size() && text[at + 1] == '"') {
        value += '"';
        at += 2;
        quoted = false;
      } else {
        quoted = !quoted;
        ++at;
      }
    } else if (isBlank(c) && !quoted) {
      break;
    } else {
      value += c;
      ++at;
    }
  }
  return value;
}

}  // namespace

std::vector<std::string> splitWindowsCommandLine(std::string_view commandLine) {
  std::vector<std::string> items;
  std::size_t at = 0;
  skipBlanks(commandLine, at);
  if (at == commandLine.size()) return items;
  items.push_back(programName(commandLine, at));
  // Each argument starts on a character that isn't blank and so moves the position forward, which
  // ends the loop. A bare pair of quotes still adds an empty argument.
  for (skipBlanks(commandLine, at); at < commandLine.size(); skipBlanks(commandLine, at)) {
    items.push_back(argument(commandLine, at));
  }
  return items;
}

}  // namespace korvex::platform
