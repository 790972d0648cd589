/*
 * Translates between errno values, Win32 codes and HRESULTs, and finds the text for a code, all
 * from constant tables searched in order. A failed system call's errno goes through win32FromErrno
 * and then hresultFromWin32 to become an HRESULT that messageText can look up.
 */
#include "platform/win32_errors.h"

#include <cerrno>
#include <utility>

namespace korvex::platform::win32 {

namespace {

struct CodeText {
  std::uint32_t code;
  const char* text;
};

// Expands the same list that gives the header its constants, so a code and its text can't drift
// apart.
constexpr CodeText kWin32Texts[] = {
#define KORVEX_WIN32_ERROR(name, value, text) {value, text},
#include "platform/win32_errors.def"
#undef KORVEX_WIN32_ERROR
};

constexpr CodeText kHresultTexts[] = {
#define KORVEX_HRESULT(name, value, text) {value, text},
#include "platform/win32_hresults.def"
#undef KORVEX_HRESULT
};

// Several errno values may share one Win32 code, so the mapping can't be reversed.
constexpr std::pair<int, std::uint32_t> kErrnoCodes[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},   {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EROFS, ERROR_WRITE_PROTECT},     {EBUSY, ERROR_BUSY},
    {ETXTBSY, ERROR_SHARING_VIOLATION}, {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER}, {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},        {EDQUOT, ERROR_DISK_FULL},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED}, {ENOTSUP, ERROR_CALL_NOT_IMPLEMENTED},
    {ERANGE, ERROR_INSUFFICIENT_BUFFER}, {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EAGAIN, ERROR_BUSY},             {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME}, {ETIMEDOUT, ERROR_TIMEOUT},
};

template <std::size_t N>
std::optional<std::string> lookUp(const CodeText (&table)[N], std::uint32_t code) {
  for (const CodeText& row : table)
    if (row.code == code) return std::string(row.text);
  return std::nullopt;
}

constexpr std::uint32_t kWin32Facility = 0x80070000u;

}  // namespace

HRESULT hresultFromWin32(std::uint32_t code) {
  const auto asSigned = static_cast<HRESULT>(code);
  // Success and values that already are failure HRESULTs pass through: 0x80070005 is negative when
  // read as signed and stays as it is, while 2 becomes 0x80070002.
  if (asSigned <= 0) return asSigned;
  return static_cast<HRESULT>(kWin32Facility | (code & 0xFFFFu));
}

std::uint32_t win32FromErrno(int errnoValue) {
  if (errnoValue == 0) return ERROR_SUCCESS;
  for (const auto& [value, code] : kErrnoCodes)
    if (value == errnoValue) return code;
  return ERROR_GEN_FAILURE;
}

std::optional<std::string> messageText(HRESULT code) {
  const auto bits = static_cast<std::uint32_t>(code);
  // 0x80070005 is looked up as 5 in the Win32 table. When that has no row, the search goes on with
  // all 32 bits in the HRESULT table.
  if ((bits & 0xFFFF0000u) == kWin32Facility) {
    if (auto text = lookUp(kWin32Texts, bits & 0xFFFFu)) return text;
  }
  return lookUp(kHresultTexts, bits);
}

}  // namespace korvex::platform::win32
