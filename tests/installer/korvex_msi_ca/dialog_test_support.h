// The cluster dialogs run in this process on a session whose dialog script
// the test writes, with their message boxes collected.
#pragma once

#include <string>
#include <vector>

#include "installer/msi_support/dialog_impl.h"
#include "installer/msi_support/message_box.h"
#include "installer/msi_support/session_test_fixture.h"

namespace korvexca::test {

class DialogTest : public msiu::test::SessionTest {
 protected:
  void TearDown() override {
    msiu::SetMessageBoxHandler(nullptr);
    SessionTest::TearDown();
  }

  // Runs the dialog as the action "Cluster" on the script lines.
  int RunDialog(msiu::DialogImpl& dialog, const std::vector<std::string>& lines) {
    std::string fixture = "[Dialogs]\n";
    for (const std::string& line : lines) fixture += "Cluster=" + line + "\n";
    Open(fixture);
    m_boxes.clear();
    msiu::SetMessageBoxHandler([this](const msiu::MessageBoxRequest& box) {
      m_boxes.push_back(box);
      return 1;
    });
    int result = 0;
    Run(u"Cluster", [&] { result = dialog.DoModal(nullptr); });
    return result;
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : m_boxes) texts.push_back(msiu::test::Utf8(box.text));
    return texts;
  }

  std::vector<msiu::MessageBoxRequest> m_boxes;
};

}  // namespace korvexca::test
