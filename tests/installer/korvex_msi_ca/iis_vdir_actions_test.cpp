// KorvexIISConfig and its deferred entry on an IIS store file: the virtual
// directory's CGI time-out and the Perl extension, through msi-host and by
// calling the entry with CustomActionData of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "installer/korvex_msi_ca/product_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// Holds only the node header and its class, so the extension lines that Store() puts straight
// after it still belong to the web service node.
constexpr const char* kService = "[node IIS://localhost/w3svc]\nclass=IIsWebService\n";
// The leading number is the allowed flag the tests watch: Perl starts at 0 and has to become 1,
// while the daemon's line starts at 1 and has to disappear.
constexpr const char* kExtensions =
    "WebSvcExtRestrictionList=0,/usr/bin/perl,1,Perl,Perl CGI\n"
    "WebSvcExtRestrictionList=1,/opt/korvex/x-cgi/kx-daemonget.exe,1,Korvex,Korvex daemon\n";
// ServerComment is what the entry's third item is matched with; the node's number 1 then turns up
// in the virtual directory's path.
constexpr const char* kSite = "[node IIS://localhost/w3svc/1]\nclass=IIsWebServer\nServerComment=Default Web Site\n";

// Each test writes a store file, runs the action or calls the entry directly, then checks the
// result code, the log and the store as read back from disk. The base's SetUp() has to run first
// because the store's path lies under m_work.
class KorvexIISConfig : public ProductActions {
 protected:
  void SetUp() override {
    ProductActions::SetUp();
    ASSERT_EQ(::setenv("KORVEX_IIS_STORE", store().c_str(), 1), 0);
  }
  // The variable belongs to the whole test process, so it is removed before another fixture can
  // pick up this store.
  void TearDown() override { ::unsetenv("KORVEX_IIS_STORE"); }
  std::string store() const { return (m_work / "store.ini").string(); }
  // The store with the web service (its extension lines, or others), the
  // site and the engine's virtual directory with its own lines.
  void Store(const std::string& directory, const std::string& service = kExtensions,
             const std::string& extra = "") {
    // Order matters, since a line belongs to the last header above it. The directory's own lines
    // must follow its header, and extra comes last because it may open a section of its own, such
    // as [fail].
    writeFile(store(), kService + service + kSite + "[node IIS://localhost/w3svc/1/ROOT/korvex]\n" + directory +
                           extra);
  }
  // Builds the five items the entry expects: component state, IIS version, site name, virtual
  // directory and program directory. The defaults describe a component being installed on a
  // version that has extension lists, so a test passes only the item it varies.
  unsigned Entry(const std::string& state = "3", const std::string& version = "1000") {
    return callEntry("KorvexIISConfigDeferred", 1025,
                     state + "|" + version + "|Default Web Site|korvex|/opt/korvex/x-cgi/");
  }
  std::string StoreText() const { return readFile(store()); }
};

// The middle field is the program the entry looks up in the extension list. It equals the path in
// kExtensions, which is why that line is the one switched on.
constexpr const char* kPerlMap = "ScriptMaps=.pl,/usr/bin/perl,5\n";

TEST_F(KorvexIISConfig, TheDeferredEntryRaisesTheTimeoutAndAllowsPerl) {
  Store(std::string("CGITimeout=300\n") + kPerlMap);
  // Here the immediate action composes the CustomActionData from the properties, so this run also
  // covers the hand-over that Entry() bypasses.
  const ActionRun run = this->run({"IISVersion=1000", "KORVEX_IIS_WEB_SITE_NAME=Default Web Site",
                                   "KORVEX_IIS_WEB_VDIR=korvex", "KorvexIISConfig"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(run.logged("KorvexIISConfigDeferred:  Checking that CGITimeout has a minimum value of: 86400")) << run.log;
  EXPECT_TRUE(run.logged("KorvexIISConfigDeferred:  Replacing previous CGITimeout value: 300")) << run.log;
  EXPECT_TRUE(run.logged("KorvexIISConfigDeferred:  Enabling Perl CGI web service extension: /usr/bin/perl")) << run.log;
  const std::string text = StoreText();
  // 300 is below the minimum of 86400 seconds, one day, so it is replaced by the minimum itself.
  EXPECT_NE(text.find("CGITimeout=86400\n"), std::string::npos) << text;
  // Only the flag changes from 0 to 1; the remaining fields of the line must come through as they
  // were.
  EXPECT_NE(text.find("WebSvcExtRestrictionList=1,/usr/bin/perl,1,Perl,Perl CGI\n"), std::string::npos) << text;
}

TEST_F(KorvexIISConfig, TheEntryNeedsFiveItems) {
  // One item too few and one too many: the count must be exactly five, so a surplus item is
  // refused and not ignored. No store is written, as the check fails on the data alone.
  for (const char* data : {"3|1000|Default Web Site|korvex", "3|1000|Default Web Site|korvex|/x/|extra"}) {
    EXPECT_EQ(callEntry("KorvexIISConfigDeferred", 1025, data), 1603u) << data;
    EXPECT_TRUE(entryLogged("KorvexIISConfigDeferred:  Missing or incomplete CA data  (0x80070057)")) << data;
  }
}

TEST_F(KorvexIISConfig, AComponentNotBeingInstalledTouchesNothing) {
  // Both values would be changed by an installing run, so an identical store shows that state 2
  // stopped the entry before any write.
  Store(std::string("CGITimeout=300\n") + kPerlMap);
  const std::string before = StoreText();
  EXPECT_EQ(Entry("2"), 0u);
  EXPECT_EQ(StoreText(), before);
}

TEST_F(KorvexIISConfig, ADayOrMoreStaysAndAMissingTimeoutIsWritten) {
  // 90000 is above 86400: the entry enforces a minimum, not a fixed value, and a longer time-out
  // survives.
  Store(std::string("CGITimeout=90000\n") + kPerlMap);
  EXPECT_EQ(Entry(), 0u);
  EXPECT_NE(StoreText().find("CGITimeout=90000\n"), std::string::npos);
  EXPECT_FALSE(entryLogged("KorvexIISConfigDeferred:  Replacing previous CGITimeout value: 90000"));

  // With no CGITimeout line the previous value counts as 0, which is below the minimum, so the
  // same replacement path writes 86400.
  Store(kPerlMap);
  EXPECT_EQ(Entry(), 0u);
  EXPECT_TRUE(entryLogged("KorvexIISConfigDeferred:  Replacing previous CGITimeout value: 0"));
  EXPECT_NE(StoreText().find("CGITimeout=86400\n"), std::string::npos);
}

TEST_F(KorvexIISConfig, AFailedWriteFailsTheEntry) {
  // The [fail] section makes the store's Put return 0x80070005. The time-out of 300 is needed to
  // provoke a write at all, and the code must reappear in the logged message.
  Store(std::string("CGITimeout=300\n") + kPerlMap, kExtensions, "[fail]\nPut=0x80070005\n");
  EXPECT_EQ(Entry(), 1603u);
  EXPECT_TRUE(entryLogged("KorvexIISConfigDeferred:  Failed to set \"CGITimeout\" property at: "
                          "IIS://localhost/w3svc/1/ROOT/korvex  (0x80070005)"));
}

TEST_F(KorvexIISConfig, WithoutAnExtensionListNoExtensionIsConfigured) {
  const std::string skipped =
      "KorvexIISConfigDeferred:  No \"WebSvcExtRestrictionList\" property found - not configuring any IIS "
      "service extensions.";
  // Three ways to have no usable list: the property is absent, the version is 501 although the
  // lines are there, or reading it fails with 0x80005006. Each ends in success with the same
  // message.
  const struct {
    std::string service;
    std::string extra;
    std::string version;
  } cases[] = {
      {"", "", "1000"},
      {kExtensions, "", "501"},
      {kExtensions, "[fail]\nGetEx=0x80005006\n", "1000"},
  };
  for (const auto& c : cases) {
    Store(std::string("CGITimeout=300\n") + kPerlMap, c.service, c.extra);
    EXPECT_EQ(Entry("3", c.version), 0u) << c.version;
    EXPECT_TRUE(entryLogged(skipped)) << c.version;
    EXPECT_EQ(StoreText().find("WebSvcExtRestrictionList=1,/usr/bin/perl"), std::string::npos);
  }
}

TEST_F(KorvexIISConfig, TheWebServiceAndThePerlMappingMustBeThere) {
  // The time-out and the Perl mapping are already right, so the node's class is the only thing
  // left that can fail the entry.
  writeFile(store(), std::string("[node IIS://localhost/w3svc]\nclass=IIsFtpService\n") + kExtensions + kSite +
                         "[node IIS://localhost/w3svc/1/ROOT/korvex]\nCGITimeout=86400\n" + kPerlMap);
  EXPECT_EQ(Entry(), 1603u);
  // A node that is not the web service offers no IISWebService; the site
  // search already refuses it.
  EXPECT_TRUE(entryLogged("KorvexIISConfigDeferred:  Not a valid web service path: IIS://localhost/w3svc  (0x80070057)"));

  // The .pl mapping exists but names no program, which counts as no mapping. The time-out already
  // meets the minimum, so it plays no part in the failure.
  Store("CGITimeout=86400\nScriptMaps=.pl,,5\n");
  EXPECT_EQ(Entry(), 1603u);
  EXPECT_TRUE(entryLogged("KorvexIISConfigDeferred:  No Perl CGI script mapping found at: "
                          "IIS://localhost/w3svc/1/ROOT/korvex  (0x80070057)"));
}

TEST_F(KorvexIISConfig, TheOldDaemonsRecordIsDeletedAndItsAbsenceIsNoError) {
  Store(std::string("CGITimeout=86400\n") + kPerlMap);
  EXPECT_EQ(Entry(), 0u);
  EXPECT_TRUE(entryLogged("KorvexIISConfigDeferred:  Removing old IIS web service extension: kx-daemonget.exe"));
  EXPECT_EQ(StoreText().find("kx-daemonget.exe"), std::string::npos);
  // The first call removed the record, so this second one runs on a store without it and must
  // still return 0.
  EXPECT_EQ(Entry(), 0u);
}

TEST_F(KorvexIISConfig, AnUnknownSiteFails) {
  // The store ends after the web service node, so the search by site name has nothing to match.
  writeFile(store(), std::string(kService) + kExtensions);
  EXPECT_EQ(Entry(), 1603u);
  EXPECT_TRUE(entryLogged("KorvexIISConfigDeferred:  Site not found  (0x80070003)"));
}

}  // namespace
}  // namespace korvex::test
