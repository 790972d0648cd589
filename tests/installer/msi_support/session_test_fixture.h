// A session opened from fixture text for the tests of the installer
// library, with the log kept in memory and actions run through the frame.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/msi_support/custom_action.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/installer_session/session_host.h"

namespace msiu::test {

inline std::string Utf8(std::u16string_view text) { return WIDE_CHAR_PAL::toUtf8(text); }
inline std::u16string Utf16(std::string_view text) { return WIDE_CHAR_PAL::fromUtf8(text); }

class SessionTest : public testing::Test {
 protected:
  // Properties, features, components, a Directory and a ServiceControl table.
  static const char kFixture[];

  void SetUp() override { Open(kFixture); }
  void TearDown() override { korvex::installer_session::closeSession(); }

  void Open(const std::string& fixtureText);
  // Runs body in the frame as the action name, as the host would (message
  // boxes take the action's answers); gives the frame's code.
  unsigned Run(const std::u16string& name, const std::function<void()>& body);
  // Runs body as a deferred script entry of the given type with data.
  unsigned RunEntry(std::uint32_t type, const std::u16string& data,
                    const std::function<void()>& body);

  // The last line an action logged, after the host's message-box answers.
  std::string LastActionLine() const {
    for (auto line = m_log.rbegin(); line != m_log.rend(); ++line)
      if (!line->starts_with("Message box answer:")) return *line;
    return {};
  }

  MSIHANDLE m_session = 0;
  std::vector<std::string> m_log;
};

}  // namespace msiu::test
