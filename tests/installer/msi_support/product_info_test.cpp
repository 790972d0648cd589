/*
 * Checks what the installer library reports about products, source lists and services when the
 * session answers from fixture text. Each test opens a session whose sections hold the wanted
 * answers, then calls the library inside a named action, so that a thrown error shows up as a
 * failed action with a log line. Values that should come back are compared directly, refusals
 * through the last line logged.
 */
#include "installer/msi_support/product_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "installer/msi_support/service_utils.h"
#include "installer/msi_support/session_test_fixture.h"
#include "support/temp_dir.h"

namespace msiu::test {
namespace {

constexpr char kProduct[] = "{0C0FFEE0-0000-4000-8000-000000000001}";

class ProductInfo : public SessionTest {
 protected:
  // Replaces the session opened by SetUp with one that has only the product code and the given
  // lines of the [Product] section. A line left out is a property the product does not have.
  void OpenProduct(const std::string& product) {
    Open(std::string("[Properties]\nProductCode=") + kProduct + "\n[Product]\n" + product);
  }
  // For the cases that must succeed: a failing lookup is reported here and leaves 0 as the
  // context.
  int Context() {
    int context = 0;
    EXPECT_EQ(Run(u"Context", [&] { context = GetProductContext(GetProductCode()); }), 0u);
    return context;
  }
};

TEST_F(ProductInfo, ContextFollowsTheAssignmentTypeAndThenElevation) {
  // Per machine: the elevation is not asked (it would say otherwise).
  OpenProduct("AssignmentType=1\nElevated=0\n");
  EXPECT_EQ(Context(), MSIINSTALLCONTEXT_MACHINE);
  OpenProduct("AssignmentType=0\nElevated=1\n");
  EXPECT_EQ(Context(), MSIINSTALLCONTEXT_USERMANAGED);
  // With no Elevated line the product counts as not elevated, which gives the unmanaged context. A
  // missing AssignmentType, tried next, is an error instead.
  OpenProduct("AssignmentType=0\n");
  EXPECT_EQ(Context(), MSIINSTALLCONTEXT_USERUNMANAGED);
  OpenProduct("");
  EXPECT_EQ(Run(u"Context", [&] { GetProductContext(GetProductCode()); }), kActionFailed);
  EXPECT_NE(LastActionLine().find("Failed to get property \"AssignmentType\" for product: "),
            std::string::npos);
}

TEST_F(ProductInfo, StateOfThisProductAnotherAndAnInvalidCode) {
  OpenProduct("State=5\n");
  int state = 0;
  EXPECT_EQ(Run(u"State", [&] { state = GetProductState(Utf16(kProduct)); }), 0u);
  EXPECT_EQ(state, 5);
  EXPECT_EQ(Run(u"State", [&] { state = GetProductState(u"{0C0FFEE0-0000-4000-8000-000000000002}"); }), 0u);
  // A well-formed code the session doesn't know gives the state -1 and no error; a malformed one
  // throws and fails the action.
  EXPECT_EQ(state, -1);
  EXPECT_EQ(Run(u"State", [&] { GetProductState(u"not a code"); }), kActionFailed);
  EXPECT_EQ(LastActionLine(), "State:  Failed to get install state for product: not a code  (0x80070057)");
}

TEST_F(ProductInfo, SourceListReadsWritesAndRefusals) {
  // Refuse=write affects writing alone: the read still gives "m", while the write fails with
  // 0x80070005, access denied.
  Open(std::string("[Properties]\nProductCode=") + kProduct + "\n[SourceList]\nLastUsedType=m\nRefuse=write\n");
  std::u16string type;
  EXPECT_EQ(Run(u"Source", [&] { type = GetSourceListInfo(Utf16(kProduct), 4, u"LastUsedType", 0); }), 0u);
  EXPECT_EQ(type, u"m");
  EXPECT_EQ(Run(u"Source", [&] { SetSourceListInfo(Utf16(kProduct), 4, u"MediaPackagePath", u"/media/x/", 0); }),
            kActionFailed);
  EXPECT_EQ(LastActionLine(), std::string("Source:  Failed to set source list info \"MediaPackagePath\" with "
                                          "value \"/media/x/\" for product: ") + kProduct + "  (0x80070005)");
}

class Services : public SessionTest {
 protected:
  void SetUp() override {
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before Open names it to the session.
    std::ofstream(m_dir / "services") << "korvex-monitor auto running\ntomcat9 disabled stopped\n";
    Open("[System]\nServices=" + (m_dir / "services").string() + "\n");
  }
  korvex::test::TempDir m_dir;
};

// A missing service is logged and answered with false, but does not fail the action. The codes are
// Win32 errors: 1058 for a disabled service, 1060 (0x424) for one that doesn't exist.
// Korvex-Monitor differs in case from the entry in the file and is still found.
TEST_F(Services, EnabledDisabledAndMissing) {
  struct Case {
    const char16_t* service;
    bool enabled;
    std::uint32_t error;
    const char* logged;
  } cases[] = {
      {u"tomcat9", false, 1058, nullptr},
      {u"apache2", false, 1060,
       "Service:  Failed to get configuration for service \"apache2\" from the SCM. (0x424)"},
      {u"Korvex-Monitor", true, 0, nullptr},
  };
  for (const Case& c : cases) {
    m_log.clear();
    // Both variables start with values the call must not leave behind, so a result that was never
    // written fails the checks.
    bool enabled = !c.enabled;
    std::uint32_t error = 99;
    EXPECT_EQ(Run(u"Service", [&] { enabled = IsServiceEnabled(c.service, &error); }), 0u);
    EXPECT_EQ(enabled, c.enabled) << Utf8(c.service);
    EXPECT_EQ(error, c.error) << Utf8(c.service);
    if (c.logged) {
      EXPECT_EQ(LastActionLine(), c.logged);
    } else {
      // The front line is read only when the check fails, and then the log has one.
      EXPECT_TRUE(m_log.empty()) << m_log.front();
    }
  }
}

}  // namespace
}  // namespace msiu::test
