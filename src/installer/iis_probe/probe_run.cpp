/*
 * Runs the probe from raw arguments to exit status. RunProbe owns the parsed command line and the
 * log, and lends both to Probe, which parses, opens the log, empties the output file, fills an INI
 * table through QueryIISSites and writes it out. Probe reports failure only by throwing; RunProbe
 * turns the exception into an HRESULT and then writes the closing line to the log and to standard
 * output.
 */
#include "installer/iis_probe/probe_run.h"

#include <set>

#include "installer/iis_probe/probe_command_line.h"
#include "installer/iis_probe/probe_log.h"
#include "installer/iis_probe/probe_report.h"
#include "installer/iis_probe/site_query.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"
#include "pal/pal_ini_file.h"
#include "platform/regular_file.h"

namespace iis_probe {

namespace {

namespace win32 = korvex::platform::win32;

std::vector<std::u16string> WideArguments(const std::vector<std::string>& arguments) {
  std::vector<std::u16string> wide;
  for (const std::string& argument : arguments) wide.push_back(WIDE_CHAR_PAL::fromUtf8(argument));
  return wide;
}

void Probe(const std::vector<std::string>& arguments, ProbeCommandLine& commandLine,
           ProbeLog& log) {
  try {
    // The conversion runs before parsing, so an argument that fails to convert leaves commandLine
    // untouched, while a fault found during parsing keeps the members already filled.
    ReadCommandLine(WideArguments(arguments), commandLine);
  } catch (...) {
    // The log named before the fault takes its reason; one that cannot be
    // opened leaves the reason to standard error.
    if (!commandLine.logPath.empty()) {
      try {
        log.Open(commandLine.logPath);
      } catch (...) {
      }
    }
    // Rethrows the command line fault, even when the inner handler has just swallowed a failure to
    // open the log.
    throw;
  }
  if (!commandLine.logPath.empty()) log.Open(commandLine.logPath);
  log.LogPrintf(u"Logging started");
  if (commandLine.outputPath.empty())
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"Missing /out option");

  const std::locale utf8 = WIDE_CHAR_PAL::withUtf8Conversion(WIDE_CHAR_PAL::userLocale());
  WIDE_CHAR_PAL::IniFile ini(utf8);
  // Emptied before the query, so that a failed run never leaves an earlier
  // run's file looking like its result.
  korvex::platform::RegularFileOutput output;
  OpenForWriting(output, commandLine.outputPath);
  log.LogPrintf(u"Opened output file: %s", commandLine.outputPath);
  output.imbue(utf8);

  std::set<std::u16string> queries;
  for (const std::u16string& query : commandLine.queries) {
    log.LogPrintf(u"Got query: %s", query);
    // A query given twice is logged twice but kept once.
    queries.insert(query);
  }
  QueryIISSites(ini, queries, commandLine.siteFilter, log);
  ini.Write(output);
  output.close();
  // Checked after close, because buffered text may only fail to reach the disk there.
  if (output.fail()) throw WIDE_CHAR_PAL::IniFileError(2, 0, KORVEX_PAL_HERE);
}

}  // namespace

msiu::HRESULT RunProbe(const std::vector<std::string>& arguments, std::ostream& standardOutput,
                       std::ostream& errorOutput) {
  // Both live outside the try block so that the handler can still use the log and the quiet flag
  // after Probe has thrown.
  ProbeCommandLine commandLine;
  ProbeLog log;
  msiu::HRESULT result = 0;
  try {
    Probe(arguments, commandLine, log);
  } catch (...) {
    result = ProbeReporter(log, commandLine.quiet, errorOutput).ShowCurrentException();
  }
  const std::u16string closing = msiu::FormatText(u"Exiting with code: 0x%x", result);
  log.WriteLine(closing);
  standardOutput << WIDE_CHAR_PAL::toUtf8(closing) << '\n' << std::flush;
  return result;
}

int ExitStatus(msiu::HRESULT result) { return result == 0 ? 0 : 1; }

}  // namespace iis_probe
