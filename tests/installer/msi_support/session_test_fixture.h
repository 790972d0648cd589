// A session opened from fixture text for the tests of the installer
// library, with the log kept in memory and actions run through the frame.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/msi_support/custom_action.h"
#include "platform/installer_session/session_host.h"

namespace msiu::test {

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

  MSIHANDLE m_session = 0;
  std::vector<std::string> m_log;
};

}  // namespace msiu::test
