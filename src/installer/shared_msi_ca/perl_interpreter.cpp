/*
 * Finds the program registered to open Perl scripts, asks it one-line expressions and publishes
 * the numbers it prints as installer properties. GetPerlVersionImpl drives the rest: it looks up a
 * handler, checks the file's binary type, then runs three expressions whose output passes through
 * one shared temporary file. It sets properties only after all three answers have been read as
 * numbers, so a failure on the way leaves every one of them untouched. PerlCommandLine and
 * UnquotePathSpaces also serve the relocation action.
 */
#include "installer/shared_msi_ca/perl_interpreter.h"

#include <algorithm>
#include <fstream>
#include <locale>

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/folder_utils.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/process_utils.h"
#include "installer/shared_msi_ca/scoped_output_file.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"
#include "pal/pal_string.h"
#include "platform/binary_type.h"
#include "platform/regular_file.h"

namespace shared_msi_ca {

namespace pal = WIDE_CHAR_PAL;
namespace platform = korvex::platform;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr int kPerlLog = session::INSTALLMESSAGE_INFO;

constexpr std::u16string_view kVersionExpression = u"print $]";
// From Perl 5.9 on, where $] * 1000 reaches 5009, the build comes from $ActivePerl::VERSION, and
// -1 is printed when that is unset. GetPerlVersionImpl takes -1 as "no build number".
constexpr std::u16string_view kBuildExpression =
    u"($] * 1000 >= 5009) ? print ($ActivePerl::VERSION || -1) : (print Win32::BuildNumber or "
    u"print -1)";
constexpr std::u16string_view kNetFtpExpression = u"use Net::FTP; print $Net::FTP::VERSION";

// Perl's answers (5.016003, 3.14) as the installer's integers: times 1000,
// truncated.
int Thousandths(double value) { return static_cast<int>(value * 1000); }

// The interpreter's program type, or false when it is none we can run.
bool IsRunnableProgram(std::u16string_view path, bool& is64Bit) {
  std::uint32_t type = 0;
  // The call reports an errno value, which is turned into a Win32 code and then an HRESULT so that
  // the log line has the same form as the others here.
  if (const int error = platform::readBinaryType(pal::toUtf8(path), type); error != 0) {
    msiu::LogFormat(kPerlLog, u"Failed to determine binary type of Perl program. (0x%x)",
                    msiu::HResultFromWin32(win32::win32FromErrno(error)));
    return false;
  }
  if (type != platform::SCS_32BIT_BINARY && type != platform::SCS_64BIT_BINARY) {
    msiu::LogFormat(kPerlLog, u"Unexpected binary type of Perl program: 0x%x", type);
    return false;
  }
  // is64Bit is written only on this path; after a false return the caller's value is unchanged.
  is64Bit = type == platform::SCS_64BIT_BINARY;
  return true;
}

}  // namespace

bool FindPerlInterpreter(std::u16string_view association, std::u16string& path) {
  std::u16string handler;
  // path is written only on success, so a caller can try a second association with the same
  // variable.
  if (const unsigned code = session::assocQueryExecutable(association, u"open", handler);
      code != 0) {
    msiu::LogFormat(kPerlLog, u"Failed to query association for: \"%s\" (0x%x)", association,
                    msiu::HResultFromWin32(code));
    return false;
  }
  msiu::LogFormat(kPerlLog, u"Registered handler for \"%s\" is: %s", association, handler);
  std::u16string lower = handler;
  // Only ASCII letters are folded, which is enough to look for "perl". The search covers the whole
  // path, so a folder such as /opt/Perl/ is a match too, and the copy leaves the handler's own
  // spelling for the caller.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  });
  if (lower.find(u"perl") == std::u16string::npos) {
    msiu::LogFormat(kPerlLog, u"Registered handler does not appear to be a Perl interpreter.");
    return false;
  }
  path = handler;
  return true;
}

std::u16string PerlCommandLine(std::u16string_view interpreter,
                               const std::vector<std::u16string>& arguments) {
  // The splitter takes the program name as written between its quotes.
  if (interpreter.find(u'"') != std::u16string_view::npos) {
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"Path to perl may not contain a double quote: %s",
                        interpreter);
  }
  // The quotes are added whether or not the path holds a blank, so callers must pass it bare. A
  // value from PerlExeQuoted goes through UnquotePathSpaces first, or the check above throws.
  std::u16string command = u"\"" + std::u16string(interpreter) + u"\"";
  for (const std::u16string& argument : arguments) command += u" " + msiu::QuoteArgument(argument);
  return command;
}

bool RunPerlExpression(std::u16string_view interpreter, std::u16string_view expression,
                       std::u16string_view outputFile, std::string& line,
                       std::uint32_t timeoutMilliseconds) {
  try {
    // The command line is built inside the try so that its E_INVALIDARG for a path with a double
    // quote becomes a logged false, just like a failed run.
    msiu::RunCommand(PerlCommandLine(interpreter, {u"-e", std::u16string(expression)}), outputFile,
                     false, timeoutMilliseconds, u"");
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, kPerlLog);
    msiu::LogFormat(kPerlLog, u"Unable to execute Perl. (0x%x)", error.GetHResult());
    return false;
  }
  korvex::platform::RegularFileInput output(pal::toUtf8(outputFile), std::ios::binary);
  if (!output) {
    msiu::LogFormat(kPerlLog, u"Couldn't open Perl command output file: %s", outputFile);
    return false;
  }
  std::string first;
  // getline fails when there is nothing at all to read, so an empty file is an error, while a file
  // holding just a line end succeeds with an empty line.
  if (!std::getline(output, first)) {
    msiu::LogFormat(kPerlLog, u"Failed reading contents of Perl command output file: %s",
                    outputFile);
    return false;
  }
  line = pal::trim(first, std::locale::classic());
  msiu::LogFormat(kPerlLog, u"Got output line: %s", pal::fromUtf8(line));
  return true;
}

bool RunPerlExpressionForNumber(std::u16string_view interpreter, std::u16string_view expression,
                                std::u16string_view outputFile, double& number,
                                std::uint32_t timeoutMilliseconds) {
  std::string line;
  if (!RunPerlExpression(interpreter, expression, outputFile, line, timeoutMilliseconds))
    return false;
  try {
    // The classic locale keeps the point as the decimal separator, whatever locale the process
    // runs in.
    number = pal::fromString<double>(line, 10, std::locale::classic());
  } catch (const pal::StrCvtError&) {
    msiu::LogFormat(kPerlLog, u"Couldn't convert Perl string to number: %s", pal::fromUtf8(line));
    return false;
  }
  return true;
}

std::u16string& QuotePathSpaces(std::u16string& path) {
  // Safe to apply twice: once quoted, the path starts with a quote and is left alone.
  if (path.find(u' ') != std::u16string::npos && !path.starts_with(u'"'))
    path = u"\"" + path + u"\"";
  return path;
}

std::u16string UnquotePathSpaces(std::u16string_view path) {
  // The size check matters for a lone quote, which is front and back at once; it stays as it is,
  // as does a path quoted at one end only.
  if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
    path = path.substr(1, path.size() - 2);
  return std::u16string(path);
}

void GetPerlVersionImpl(std::uint32_t timeoutMilliseconds) {
  std::u16string perl;
  // The second association is asked only when the first gives no acceptable handler. Having no
  // Perl is a normal outcome and ends the action quietly.
  if (!FindPerlInterpreter(u".pl", perl) && !FindPerlInterpreter(u"Perl", perl)) return;
  bool is64Bit = false;
  if (!IsRunnableProgram(perl, is64Bit)) return;

  double version = 0;
  double build = -1;
  double netFtp = -1;
  {
    // Each answer is read back before the next command writes to the same file. The chain stops at
    // the first expression that gives no number, and the return still removes the file.
    const ScopedOutputFile output;
    if (!RunPerlExpressionForNumber(perl, kVersionExpression, output.path(), version,
                                    timeoutMilliseconds) ||
        !RunPerlExpressionForNumber(perl, kBuildExpression, output.path(), build,
                                    timeoutMilliseconds) ||
        !RunPerlExpressionForNumber(perl, kNetFtpExpression, output.path(), netFtp,
                                    timeoutMilliseconds))
      return;
  }

  // 5.016003 is stored as 5016.
  msiu::SetIntProperty(u"PerlVersion", Thousandths(version));
  if (static_cast<int>(build) != -1)
    msiu::SetIntProperty(u"ActivePerlBuild", static_cast<int>(build));
  if (static_cast<int>(netFtp) != -1) msiu::SetIntProperty(u"LibnetVersion", Thousandths(netFtp));
  msiu::SetProperty(u"PerlExe", perl);
  // QuotePathSpaces edits its argument, so it gets a copy and perl stays bare.
  std::u16string quoted = perl;
  msiu::SetProperty(u"PerlExeQuoted", QuotePathSpaces(quoted));
  if (is64Bit) msiu::SetIntProperty(u"PerlExeIs64Bit", 1);
}

}  // namespace shared_msi_ca
