#include "platform/iis_store_file.h"
#include "platform/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace korvex::platform::iis {

namespace {

HRESULT systemError(int errnoValue) {
  return win32::hresultFromWin32(win32::win32FromErrno(errnoValue != 0 ? errnoValue : EIO));
}

HRESULT badLine(std::size_t lineNumber, const std::string& why, std::string& problem) {
  problem = "line " + std::to_string(lineNumber) + ": " + why;
  return win32::hresultFromWin32(win32::ERROR_INVALID_DATA);
}

// "0x" and hexadecimal digits, the whole text.
std::optional<HRESULT> parseHresult(const std::string& text) {
  if (text.size() < 3 || text.compare(0, 2, "0x") != 0) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str() + 2, &end, 16);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<HRESULT>(static_cast<std::uint32_t>(value));
}

}  // namespace

std::optional<std::string> storePath() {
  const char* path = std::getenv(kStoreVariable);
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

HRESULT readStoreFile(const std::string& path, StoreFile& file, std::string& problem) {
  file = StoreFile{path, {}};
  errno = 0;
  RegularFileInput input(path, std::ios::binary);
  if (!input) return systemError(errno);
  std::string line;
  for (std::size_t lineNumber = 1; std::getline(input, line); ++lineNumber) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return badLine(lineNumber, "a header must end with ]", problem);
      const std::string header = line.substr(1, line.size() - 2);
      const std::size_t blank = header.find(' ');
      StoreBlock block{
          header.substr(0, blank), blank == std::string::npos ? "" : header.substr(blank + 1), {}};
      if (block.kind != "site" && block.kind != "node" && block.kind != "fail")
        return badLine(lineNumber, "unknown block " + block.kind, problem);
      file.blocks.push_back(std::move(block));
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return badLine(lineNumber, "no = in the line", problem);
    if (file.blocks.empty()) return badLine(lineNumber, "a line before the first block", problem);
    StoreBlock& block = file.blocks.back();
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (block.kind == "fail" && !parseHresult(value))
      return badLine(lineNumber, "a failure must be an HRESULT such as 0x80070005", problem);
    block.entries.emplace_back(std::move(key), std::move(value));
  }
  if (input.bad()) return systemError(errno);
  return 0;
}

HRESULT writeStoreFile(const StoreFile& file) {
  const std::string beside = file.path + ".tmp";
  {
    errno = 0;
    RegularFileOutput output(beside, std::ios::binary | std::ios::trunc);
    if (!output) return systemError(errno);
    for (const StoreBlock& block : file.blocks) {
      output << '[' << block.kind << (block.name.empty() ? "" : " ") << block.name << "]\n";
      for (const auto& [key, value] : block.entries) output << key << '=' << value << '\n';
      output << '\n';
    }
    output.flush();
    if (!output) return systemError(errno);
  }
  if (std::rename(beside.c_str(), file.path.c_str()) != 0) {
    const int error = errno;
    std::remove(beside.c_str());
    return systemError(error);
  }
  return 0;
}

HRESULT injectedFailure(const StoreFile& file, std::string_view call) {
  for (const StoreBlock& block : file.blocks) {
    if (block.kind != "fail") continue;
    for (const auto& [key, value] : block.entries)
      if (key == call) return parseHresult(value).value_or(0);
  }
  return 0;
}

}  // namespace korvex::platform::iis
