/*
 * Pins the conversions among errno values, Win32 codes and HRESULTs, and which codes have a
 * message text.
 */
#include "platform/win32_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvex::platform::win32 {
namespace {

TEST(HresultFromWin32, KeepsZeroAndNegativesAndMarksTheRest) {
  EXPECT_EQ(hresultFromWin32(0), 0);
  EXPECT_EQ(hresultFromWin32(0x80004005u), E_FAIL);
  EXPECT_EQ(hresultFromWin32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  // Only the low 16 bits survive under the 0x80070000 marking: 0x12345 leaves 0x2345, giving
  // 0x80072345.
  EXPECT_EQ(static_cast<std::uint32_t>(hresultFromWin32(0x12345)), 0x80072345u);
}

TEST(Win32FromErrno, MapsTheFileErrors) {
  const std::pair<int, std::uint32_t> cases[] = {
      {0, 0},        {ENOENT, 2},   {ENOTDIR, 3}, {EACCES, 5},
      {EEXIST, 80},  {ENOSPC, 112}, {EINVAL, 87}, {ENOTEMPTY, 145},
      {EHOSTDOWN, ERROR_GEN_FAILURE},
  };
  for (const auto& [value, code] : cases) EXPECT_EQ(win32FromErrno(value), code) << value;
}

TEST(MessageText, ComesFromTheWin32OrHresultTable) {
  EXPECT_EQ(messageText(E_ACCESSDENIED), "Access is denied.");
  EXPECT_EQ(messageText(E_FAIL), "Unspecified error");
  EXPECT_EQ(messageText(E_OUTOFMEMORY), "Memory ran out before the operation could finish.");
  // A code without a text gives an empty result, also when it is a marked Win32 code such as
  // 0x2345.
  EXPECT_FALSE(messageText(static_cast<HRESULT>(0x80040205u)));
  EXPECT_FALSE(messageText(static_cast<HRESULT>(0x80072345u)));
}

}  // namespace
}  // namespace korvex::platform::win32
