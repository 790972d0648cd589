// The programs korvex runs after a search, as configured by the Options keys
// ExecAfterSearch_1 to ExecAfterSearch_10. Each value has three
// comma-separated fields: ";"-separated flags ("waitfor:w" required, w the
// slot that must finish first or 0; "logging:l" optional, l from 0 to 3;
// anything else kept as text), a label, and the command line, which runs to
// the end of the value and may hold commas.
//
// The object keeps the raw values and, after validate, five parsed lists of
// exactly ten slots. A slot that fails its check has no command and so never
// runs. Commands are split into program and arguments before placeholders
// such as %resultfilepath or %session_id are filled in, so that a value
// holding blanks or quotes is always exactly one argument and never changes
// which program runs.
#pragma once

#include <string>
#include <vector>

namespace tessolin {

class kx_errs;

class kx_aftersearchcommands {
 public:
  static constexpr int kSlots = 10;

  // What the placeholders of a command stand for; percolatorFiles holds the
  // Percolator input, target results and decoy results file names, in that
  // order, or fewer when they are not known.
  struct Placeholders {
    std::string resultsFilePath;
    std::vector<std::string> percolatorFiles;
    std::string sessionId;
    std::string taskId;
  };

  // One raw slot holding the empty text; parsed lists empty.
  kx_aftersearchcommands();

  // Raw value of slot n (1-based); empty when the list is shorter.
  std::string rawValue(int n) const;
  const std::vector<std::string>& rawValues() const { return m_raw; }
  // Grows the raw list with empty texts to at least n slots and sets slot n.
  void setRawValue(int n, const std::string& value);

  // Rebuilds the parsed lists from the raw values and reports each slot that
  // fails (0x621 format or waitfor, 0x623 logging level, 0x622 waitfor
  // naming a slot without a command) into errors.
  void validate(kx_errs& errors);

  // Parsed lists, ten slots each once validate has run; slot n is index n-1.
  const std::vector<std::string>& commands() const { return m_commands; }
  const std::vector<std::string>& labels() const { return m_labels; }
  const std::vector<int>& waitfor() const { return m_waitfor; }
  const std::vector<int>& logging() const { return m_logging; }
  const std::vector<std::string>& flags() const { return m_flags; }

  // The program and arguments of a command with every placeholder filled in,
  // each word substituted on its own and scanned once from left to right, so
  // a filled-in value is never searched for placeholders again. Empty for a
  // command that cannot be split (a stray or unclosed quote). A Percolator
  // placeholder whose file name is not known stays as written.
  static std::vector<std::string> expandCommand(const std::string& command,
                                                const Placeholders& values);

 private:
  std::vector<std::string> m_raw;
  std::vector<std::string> m_commands;
  std::vector<std::string> m_labels;
  std::vector<int> m_waitfor;
  std::vector<int> m_logging;
  std::vector<std::string> m_flags;
};

}  // namespace tessolin
