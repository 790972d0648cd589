// A test action library with one action, RunExtractedTool: the program the
// Binary row TOOL_BINARY holds is extracted into a new temporary folder and
// run with TOOL_ARGUMENTS, as the common actions start the helper programs
// a package carries. TOOL_EXIT_CODE and TOOL_OUTPUT (its first line) take
// what it did; the folder is removed.
#include <filesystem>
#include <fstream>

#include "installer/msi_support/binary_stream.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/folder_utils.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/process_utils.h"
#include "pal/pal_code_cvt_utf8.h"

MSIU_ACTION_LIBRARY()

MSIU_CUSTOM_ACTION(RunExtractedTool) {
  const std::u16string folder = msiu::CreateUniqueTempDir(false);
  const std::u16string program = folder + u"/tool";
  const std::u16string output = folder + u"/output.txt";
  msiu::ExtractBinaryToFile(msiu::GetProperty(u"TOOL_BINARY", true), program);
  const std::uint32_t code = msiu::RunCommand(
      msiu::QuoteArgument(program) + u" " + msiu::GetProperty(u"TOOL_ARGUMENTS", false), output, false,
      60000, u"");
  std::ifstream in(WIDE_CHAR_PAL::toUtf8(output));
  std::string firstLine;
  std::getline(in, firstLine);
  msiu::SetIntProperty(u"TOOL_EXIT_CODE", static_cast<int>(code));
  msiu::SetProperty(u"TOOL_OUTPUT", WIDE_CHAR_PAL::fromUtf8(firstLine));
  std::error_code ignored;
  std::filesystem::remove_all(WIDE_CHAR_PAL::toUtf8(folder), ignored);
}
