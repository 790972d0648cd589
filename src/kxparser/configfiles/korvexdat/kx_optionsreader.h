// Reads the lines of the Options section of korvex.dat into a
// kx_korvexoptions. Each line is kept in the section's stored lines as read
// (trailing blanks removed), then split into a key (up to the first blank or
// tab) and a value (the rest after the blanks and tabs that follow), and the
// value is checked and stored by the rules of the key's row in
// kx_optionkeys.def. Keys that carry a slot number or a scheme name
// (ExecAfterSearch_n, ReportBuilderColumnArrangement_n,
// SpectrumViewerColourScheme_name) go through the object's checking setters.
// Unknown keys are kept for writing back and otherwise ignored.
//
// Reading never stops: a bad value is a warning in the error list (0x606
// naming the file and the line; 0x620, 0x621-0x624, 0x629 for their keys) and
// the key takes its default, keeps its value or takes a bound as its row
// says. The value of a secret key (a password) never appears in a message.
// Numbers are read with a decimal point whatever the process locale.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "kxparser/configfiles/korvexdat/kx_optionkey.h"

namespace tessolin {

class kx_errs;
class kx_korvexoptions;

class kx_optionsreader {
 public:
  // Reads into options, reporting into errors; messages name filePath.
  kx_optionsreader(kx_korvexoptions& options, kx_errs& errors, std::string filePath);

  // Gives the next line of the section; false at its end line or at the end
  // of the input.
  using LineSource = std::function<bool(std::string& line)>;
  // Marks the section present, gives it its leading comment, reads every
  // line up to the section's end and runs the checks of finish.
  void readSection(const LineSource& nextLine, const std::string& leadingComment);
  // Records one line of the section and applies it.
  void readLine(std::string_view line);
  // The checks after the last line: the after-search commands, the column
  // arrangements and the colour schemes (a bad scheme is emptied).
  void finish();

  // Every key of the table back to its default; nothing is recorded.
  static void applyDefaults(kx_korvexoptions& options);

 private:
  void applyKey(const kx_optionkey& row, std::string_view value, std::string_view line);
  void applyText(const kx_optionkey& row, std::string_view value, std::string_view line);
  void applyChoice(const kx_optionkey& row, std::string_view value, std::string_view line);
  void applyInt(const kx_optionkey& row, std::string_view value, std::string_view line);
  void applyReal(const kx_optionkey& row, std::string_view value, std::string_view line);
  void applyFlag(const kx_optionkey& row, std::string_view value, std::string_view line);
  // False when the key is of none of the families.
  bool applyFamily(std::string_view key, std::string_view value, std::string_view line);
  // Reads a key of kind kSpecial; returns how many warnings it deserves.
  static int readSpecial(kx_korvexoptions& options, const kx_optionkey& row,
                         std::string_view value);
  // Warning 0x606 for the line; a secret key's value is left out.
  void warn(std::string_view line, const kx_optionkey* row = nullptr);

  kx_korvexoptions& m_options;
  kx_errs& m_errors;
  std::string m_filePath;
};

}  // namespace tessolin
