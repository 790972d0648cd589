/*
 * Parses the raw slot texts into five parallel lists and, separately, turns one command into the
 * words to run. validate makes two passes: the first fills the lists slot by slot, the second
 * checks each wait against the commands that the first accepted. Setting a raw value does not
 * touch the parsed lists, so validate must run again after a change. expandCommand uses no object
 * state and splits with the same function as validate, so a command that validate accepted also
 * splits there.
 */
#include "kxparser/configfiles/korvexdat/kx_aftersearchcommands.h"

#include <array>
#include <string_view>

#include "kxparser/common/kx_commandline.h"
#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/kx_configtext.h"

namespace tessolin {
namespace {

constexpr int kBadFormatOrWaitfor = 0x621;
constexpr int kWaitforWithoutCommand = 0x622;
constexpr int kBadLoggingLevel = 0x623;

constexpr int kMaxWaitfor = 10;
constexpr int kMaxLoggingLevel = 3;

// Blanks only: a tab is part of the text.
std::string trimBlanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

// Finds "name" in flags, reads the number after it (0 when none), and removes
// the setting up to and including its ";". False when the setting is absent.
bool takeSetting(std::string& flags, std::string_view name, int& value) {
  const std::size_t at = flags.find(name);
  if (at == std::string::npos) return false;
  value = configtext::leadingInt(std::string_view(flags).substr(at + name.size()));
  const std::size_t semicolon = flags.find(';', at);
  // Without a closing ";" the setting runs to the end of the text. "waitfor:2;logging:1;abc" gives
  // 2 and leaves "logging:1;abc", while "abc;waitfor:2" leaves "abc;".
  flags.erase(at, semicolon == std::string::npos ? std::string::npos : semicolon - at + 1);
  flags = trimBlanks(flags);
  return true;
}

// Accepts both separators, so "a/b\c.dat" gives "c.dat"; a path that ends in a separator gives an
// empty name.
std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

kx_aftersearchcommands::kx_aftersearchcommands() : m_raw(1) {}

std::string kx_aftersearchcommands::rawValue(int n) const {
  // validate asks for all ten slots even when fewer are stored, and relies on the empty answer
  // here.
  if (n < 1 || n > static_cast<int>(m_raw.size())) return {};
  return m_raw[n - 1];
}

void kx_aftersearchcommands::setRawValue(int n, const std::string& value) {
  if (n < 1) return;
  if (static_cast<int>(m_raw.size()) < n) m_raw.resize(n);
  m_raw[n - 1] = value;
}

void kx_aftersearchcommands::validate(kx_errs& errors) {
  // All five lists start afresh, so a slot that fails now cannot keep a command from an earlier
  // run.
  m_commands.assign(kSlots, std::string());
  m_labels.assign(kSlots, std::string());
  m_waitfor.assign(kSlots, 0);
  m_logging.assign(kSlots, 0);
  m_flags.assign(kSlots, std::string());

  for (int n = 1; n <= kSlots; ++n) {
    const std::string raw = rawValue(n);
    if (raw.empty()) continue;
    const std::size_t firstComma = raw.find(',');
    // Only the first two commas separate fields: "waitfor:0,Copy,prog a,b" gives the label "Copy"
    // and the command "prog a,b".
    const std::size_t secondComma =
        firstComma == std::string::npos ? std::string::npos : raw.find(',', firstComma + 1);
    if (secondComma == std::string::npos) {
      errors.addMessage(kBadFormatOrWaitfor, n, raw.c_str());
      continue;
    }
    std::string flags = trimBlanks(std::string_view(raw).substr(0, firstComma));
    const std::string label =
        trimBlanks(std::string_view(raw).substr(firstComma + 1, secondComma - firstComma - 1));
    const std::string command = trimBlanks(std::string_view(raw).substr(secondComma + 1));
    std::vector<std::string> words;
    // A command that cannot be split into program and arguments could
    // never be started, so it fails like a malformed value.
    if (flags.empty() || command.empty() ||
        kx_parserutils::splitCommandLine(command, words) != kx_parserutils::kSplitOk) {
      errors.addMessage(kBadFormatOrWaitfor, n, raw.c_str());
      continue;
    }

    // A bad waitfor does not end the checks, so one slot can report both a waitfor and a logging
    // error.
    bool failed = false;
    int waitfor = 0;
    if (!takeSetting(flags, "waitfor:", waitfor)) {
      errors.addMessage(kBadFormatOrWaitfor, n, raw.c_str());
      failed = true;
    } else if (waitfor < 0 || waitfor > kMaxWaitfor) {
      errors.addMessage(kBadFormatOrWaitfor, n, raw.c_str());
      failed = true;
    } else {
      // Stored before the logging level is checked, so the second pass also examines the wait of a
      // slot that fails on logging.
      m_waitfor[n - 1] = waitfor;
    }
    int logging = 0;
    if (takeSetting(flags, "logging:", logging)) {
      if (logging < 0 || logging > kMaxLoggingLevel) {
        errors.addMessage(kBadLoggingLevel, n, raw.c_str());
        failed = true;
      } else {
        m_logging[n - 1] = logging;
      }
    }
    m_flags[n - 1] = flags;
    // An empty command is the mark of a failed slot, and the second pass depends on it.
    if (!failed) {
      m_labels[n - 1] = label;
      m_commands[n - 1] = command;
    }
  }

  // Needs the finished command list, because a slot may wait for a later one. The first pass let
  // through only waits from 0 to 10, so w - 1 stays inside the ten slots; kMaxWaitfor must not
  // exceed kSlots.
  for (int n = 1; n <= kSlots; ++n) {
    const int w = m_waitfor[n - 1];
    if (w != 0 && m_commands[w - 1].empty()) {
      errors.addMessage(kWaitforWithoutCommand, n, w, w, rawValue(n).c_str());
      // The slot keeps its command and merely stops waiting.
      m_waitfor[n - 1] = 0;
    }
  }
}

std::vector<std::string> kx_aftersearchcommands::expandCommand(const std::string& command,
                                                               const Placeholders& values) {
  const auto percolatorFile = [&values](std::size_t index) -> const std::string* {
    return index < values.percolatorFiles.size() ? &values.percolatorFiles[index] : nullptr;
  };
  // Kept in a local because the table below stores pointers; it must outlive the loop.
  const std::string resultsFileName = fileNameOf(values.resultsFilePath);
  struct Placeholder {
    std::string_view text;
    const std::string* value;
  };
  // The first match wins. No text here is the start of another, so the order is free; a new one
  // that extends an existing text must stand before it.
  const std::array<Placeholder, 7> placeholders = {{
      {"%resultfilepath", &values.resultsFilePath},
      {"%resultfilename", &resultsFileName},
      {"%percolator_pip", percolatorFile(0)},
      {"%percolator_decoy_pop", percolatorFile(2)},
      {"%percolator_target_pop", percolatorFile(1)},
      {"%session_id", &values.sessionId},
      {"%task_id", &values.taskId},
  }};

  std::vector<std::string> words;
  if (kx_parserutils::splitCommandLine(command, words) != kx_parserutils::kSplitOk) return {};
  for (std::string& word : words) {
    std::string expanded;
    std::size_t pos = 0;
    while (pos < word.size()) {
      const Placeholder* found = nullptr;
      if (word[pos] == '%') {
        for (const Placeholder& placeholder : placeholders) {
          if (placeholder.value != nullptr &&
              std::string_view(word).substr(pos).starts_with(placeholder.text)) {
            found = &placeholder;
            break;
          }
        }
      }
      if (found == nullptr) {
        // A "%" that starts no known placeholder is copied like any other character.
        expanded += word[pos++];
        continue;
      }
      expanded += *found->value;
      pos += found->text.size();
    }
    // With session "42", "--id=%session_id.log" becomes "--id=42.log". A word whose placeholder
    // has an empty value stays in the list as an empty argument, so later arguments keep their
    // positions.
    word = std::move(expanded);
  }
  return words;
}

}  // namespace tessolin
