/*
 * Has a Perl tree relocated to the folder it stands in, in two steps that share nothing but the
 * action data. RelocatePerlImpl derives the root from PerlExeQuoted, builds the Perl program and
 * schedules the deferred entries with the interpreter, the lib folder and the expression.
 * RelocatePerlDeferredImpl reads these back by position, checks the root once more, runs the
 * command and copies its output into the log. An unusable path does not stop the immediate step:
 * it travels on as empty items, and the execute entry fails on them.
 */
#include "installer/shared_msi_ca/perl_relocation.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/process_utils.h"
#include "installer/shared_msi_ca/perl_interpreter.h"
#include "installer/shared_msi_ca/scoped_output_file.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/regular_file.h"

namespace shared_msi_ca {

namespace pal = WIDE_CHAR_PAL;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr int kRelocationLog = session::INSTALLMESSAGE_INFO;
constexpr std::u16string_view kInterpreterInTree = u"bin/perl";

// ROOT/ of ROOT/bin/perl (or "" for bin/perl itself), none for another path.
std::optional<std::u16string> TreeRoot(std::u16string_view interpreter) {
  // The match is case-sensitive and knows only forward slashes, so both callers convert the path
  // with ToForwardSlashes first.
  if (!interpreter.ends_with(kInterpreterInTree)) return std::nullopt;
  const std::u16string_view root =
      interpreter.substr(0, interpreter.size() - kInterpreterInTree.size());
  // /opt/app/bin/perl leaves /opt/app/ and passes. /opt/app/mybin/perl ends in the same letters
  // but leaves /opt/app/my, whose missing slash shows that the folder is not bin.
  if (!root.empty() && root.back() != u'/') return std::nullopt;
  return std::u16string(root);
}

// The prefixes the system's package manager owns: a Perl found there is the
// system's, whose tree must never be rewritten in place.
bool IsSystemPrefix(std::u16string_view root) {
  if (root.empty()) return false;
  // Normalizing works on the text alone, so /usr/./ and /opt/../usr/ both become /usr/. The loop
  // then drops the closing slash to fit the comparison below, but keeps the single slash of the
  // root folder.
  std::string normal = std::filesystem::path(pal::toUtf8(root)).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal == "/" || normal == "/usr" || normal == "/usr/local";
}

void LogOutputLines(std::u16string_view outputFile) {
  korvex::platform::RegularFileInput output(pal::toUtf8(outputFile), std::ios::binary);
  if (!output) {
    msiu::LogFormat(
        kRelocationLog,
        u"Unable to open temporary output file from relocate Perl command: %s. Error: %d",
        outputFile, errno);
    return;
  }
  for (std::string line; std::getline(output, line);) {
    // The file is read in binary mode, so the carriage return of a CRLF line end is still there.
    // Lines left empty are not logged.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty())
      msiu::LogFormat(kRelocationLog, u"Output from relocate Perl command: %s",
                      pal::fromUtf8(line));
  }
}

}  // namespace

std::u16string RelocationExpression(std::u16string_view root) {
  std::u16string quoted;
  for (const char16_t c : root) {
    // In a single-quoted Perl string only these two characters need escaping; $ and @ stay plain
    // text. A root of /opt/x'y/ becomes /opt/x\'y/.
    if (c == u'\\' || c == u'\'') quoted += u'\\';
    quoted += c;
  }
  return u"use ActiveState::RelocateTree qw(relocate); relocate(to => '" + quoted +
         u"', quiet => 0, inplace => true, verbose => 1);";
}

void RelocatePerlImpl() {
  // GetPerlVersionImpl publishes this property, so detection has to come before this action.
  const std::u16string perl = msiu::GetProperty(u"PerlExeQuoted", false);
  std::u16string lib;
  std::u16string expression;
  if (perl.empty()) {
    msiu::LogFormat(kRelocationLog, u"Couldn't find path to Perl to call relocate Perl");
  } else {
    // A path with a blank comes quoted; its root is that of the path inside.
    const std::u16string path = msiu::ToForwardSlashes(UnquotePathSpaces(perl));
    const auto root = TreeRoot(path);
    if (root && IsSystemPrefix(*root)) {
      msiu::LogFormat(kRelocationLog, u"Refusing to relocate the system's Perl under %s", *root);
    } else if (root) {
      // The root keeps its closing slash, so the name is simply appended: /opt/app/ gives
      // /opt/app/lib.
      lib = *root + u"lib";
      expression = RelocationExpression(*root);
      msiu::LogFormat(kRelocationLog, u"Preparing to relocate Perl: lib=%s, expression=%s", lib,
                      expression);
    } else {
      msiu::LogFormat(kRelocationLog, u"Couldn't find bin/perl in (%s) to call relocate Perl",
                      path);
    }
  }
  // The deferred side tells the items apart by position. Empty ones are passed too, which keeps
  // the count at the three it asks for.
  const std::u16string data = msiu::JoinCustomActionData(
      {{u"PerlExeQuoted", perl}, {u"PerlExeQuoted", lib}, {u"PerlExeQuoted", expression}});
  msiu::ScheduleDeferredEntries(u"RelocatePerl", data, true);
}

unsigned RelocatePerlDeferredImpl(std::uint32_t timeoutMilliseconds) {
  const std::vector<std::u16string> items = msiu::GetCustomActionData(3);
  // Rollback and commit have nothing to undo or keep: data the immediate
  // action could not complete fails only the entry that would run it.
  if (msiu::GetDeferredEntry() != msiu::DeferredEntry::Execute) return 0;
  const std::u16string& perl = items[0];
  const std::u16string& lib = items[1];
  const std::u16string& expression = items[2];
  if (perl.empty()) msiu::ThrowMSIError(win32::E_INVALIDARG, u"Empty path to perl");
  if (expression.empty())
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"Empty expression for relocating perl");
  // Checked again here: the entry's data may come from elsewhere than the
  // immediate action.
  const std::u16string interpreter = msiu::ToForwardSlashes(UnquotePathSpaces(perl));
  if (const auto root = TreeRoot(interpreter); root && IsSystemPrefix(*root))
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"Refusing to relocate the system's Perl");

  msiu::LogFormat(kRelocationLog, u"Relocating Perl: binary= %s, lib=%s, expression=%s", perl, lib,
                  expression);
  const ScopedOutputFile output;
  std::vector<std::u16string> arguments;
  // -I puts the tree's own lib folder at the front of the module search path, so
  // ActiveState::RelocateTree is looked for there before the folders built into the interpreter.
  if (!lib.empty()) arguments.push_back(u"-I" + lib);
  arguments.insert(arguments.end(), {u"-e", expression});
  unsigned result = 0;
  try {
    // PerlCommandLine adds its own quotes and rejects a path that already has some, so the
    // property's value is unquoted first.
    msiu::RunCommand(PerlCommandLine(UnquotePathSpaces(perl), arguments), output.path(), false,
                     timeoutMilliseconds, u"");
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, kRelocationLog);
    msiu::LogFormat(kRelocationLog, u"Unable to relocate Perl. (0x%x)", error.GetHResult());
    // The failure is kept as a result instead of being thrown on, so that the output below still
    // reaches the log.
    result = static_cast<unsigned>(error.GetHResult());
  }
  // Runs after success and failure alike, since what the command printed before failing may
  // explain why. It must come before the return, where the temporary file is removed.
  LogOutputLines(output.path());
  return result;
}

}  // namespace shared_msi_ca
