// File associations as the installer's shell reads them: the classes of
// the registry file's HKLM\SOFTWARE\Classes, and Perl, which on this system
// runs scripts from PATH rather than from a registered class.
#include <array>
#include <optional>

#include "pal/pal_code_cvt_utf8.h"
#include "platform/installer_session/installer_session.h"
#include "platform/installer_session/session_state.h"
#include "platform/program_search.h"
#include "platform/registry_file.h"
#include "platform/utf16_text.h"
#include "platform/win32_errors.h"

namespace korvex::installer_session {

namespace platform = korvex::platform;
using namespace korvex::platform::win32;

namespace {

constexpr std::u16string_view kClasses = u"SOFTWARE\\Classes\\";

// Types this system opens with a program on PATH when no class is
// registered for them.
struct DefaultHandler {
  std::u16string_view association;
  std::string_view program;
};
constexpr std::array<DefaultHandler, 2> kDefaultHandlers = {{{u".pl", "perl"}, {u"Perl", "perl"}}};

// The key's default value when it is a string.
std::optional<std::u16string> defaultString(const platform::RegistryFile& file,
                                            std::u16string_view path) {
  const auto key = file.openKey(path, platform::RegistryView::k64);
  if (!key) return std::nullopt;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  const std::uint32_t strings = platform::RRF_RT_REG_SZ | platform::RRF_RT_REG_EXPAND_SZ;
  if (file.getValue(*key, u"", strings, type, nullptr, size) != ERROR_SUCCESS) return std::nullopt;
  std::u16string text(size / sizeof(char16_t), u'\0');
  if (file.getValue(*key, u"", strings, type, reinterpret_cast<std::uint8_t*>(text.data()), size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// The program of a command line: the quoted first item, or the text up to
// the first blank.
std::u16string commandProgram(std::u16string_view command) {
  const std::size_t start = command.find_first_not_of(u" \t");
  if (start == std::u16string_view::npos) return {};
  if (command[start] == u'"') {
    const std::size_t end = command.find(u'"', start + 1);
    return std::u16string(
        command.substr(start + 1, end == std::u16string_view::npos ? end : end - start - 1));
  }
  return std::u16string(command.substr(start, command.find_first_of(u" \t", start) - start));
}

std::optional<std::u16string> registeredProgram(const platform::RegistryFile& file,
                                                std::u16string_view association,
                                                std::u16string_view verb) {
  const auto command = [&](std::u16string_view name) {
    return defaultString(file, std::u16string(kClasses) + std::u16string(name) + u"\\shell\\" +
                                   std::u16string(verb) + u"\\command");
  };
  auto found = command(association);
  if (!found) {
    const auto className =
        defaultString(file, std::u16string(kClasses) + std::u16string(association));
    if (className && !className->empty()) found = command(*className);
  }
  if (!found) return std::nullopt;
  std::u16string program = commandProgram(*found);
  if (program.empty()) return std::nullopt;
  return program;
}

}  // namespace

unsigned assocQueryExecutable(std::u16string_view association, std::u16string_view verb,
                              std::u16string& executable) {
  executable.clear();
  const platform::RegistryFile* file = nullptr;
  if (const unsigned code = state().readRegistry(file); code != ERROR_SUCCESS) return code;
  if (file) {
    if (auto program = registeredProgram(*file, association, verb)) {
      executable = std::move(*program);
      return ERROR_SUCCESS;
    }
  }
  for (const DefaultHandler& handler : kDefaultHandlers) {
    if (handler.association != association) continue;
    const std::string program = platform::findProgramOnPath(handler.program);
    if (program.empty()) break;
    executable = platform::utf16FromUtf8(program);
    return ERROR_SUCCESS;
  }
  return ERROR_NO_ASSOCIATION;
}

}  // namespace korvex::installer_session
