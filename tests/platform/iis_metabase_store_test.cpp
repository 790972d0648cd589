/*
 * Exercises metabase nodes against a text store file that an environment variable points to. The
 * fixture writes a fresh store before each test, and nodes are opened from it by path. Edits
 * collect in the opened node and reach the file on setInfo, so the tests reopen a node to see what
 * was really stored.
 */
#include "platform/iis_metabase_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform::iis {
namespace {

class MetabaseStore : public testing::Test {
 protected:
  void SetUp() override {
    // Set before any node is opened, since the variable is how the code under test finds this
    // store.
    setenv(kStoreVariable, m_path.c_str(), 1);
    test::writeFile(m_path,
                    "# a comment\n"
                    "[site Default Web Site]\n"
                    "binding=http *:80:\n"
                    "\n"
                    "[node IIS://localhost/w3svc]\n"
                    "class=IIsWebService\n"
                    "WebSvcExtRestrictionList=0,/usr/bin/perl,1,Perl,Perl CGI\n"
                    "[node IIS://localhost/w3svc/1]\n"
                    "class=IIsWebServer\n"
                    "ServerBindings=:80:\n"
                    "ServerComment=Default Web Site\n"
                    "ServerBindings=:81:\n");
  }
  void TearDown() override { unsetenv(kStoreVariable); }

  MetabaseNode Open(const std::string& path) {
    MetabaseNode node;
    std::string problem;
    EXPECT_EQ(MetabaseNode::open(path, node, problem), 0) << problem;
    return node;
  }

  test::TempDir m_dir;
  // Built from m_dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string m_path = (m_dir / "store.txt").string();
};

TEST_F(MetabaseStore, PutChangesTheNodeAndSetInfoWritesItKeepingTheOtherBlocks) {
  MetabaseNode site = Open("IIS://localhost/w3svc/1");
  EXPECT_EQ(site.put("ServerBindings", {":8080:", ":8081:"}), 0);
  EXPECT_EQ(site.put("Path", {"/srv/www"}), 0);
  std::vector<std::string> values;
  // A second node opened now still lacks Path, which shows that put alone leaves the store
  // untouched.
  EXPECT_EQ(Open("IIS://localhost/w3svc/1").getEx("Path", values), win32::E_ADS_PROPERTY_NOT_FOUND);
  EXPECT_EQ(site.setInfo(), 0);
  // The two ServerBindings lines, apart in the input, come out together where the first one stood,
  // and the new Path goes last in its block. The leading comment line is not kept, and a blank
  // line ends each block.
  EXPECT_EQ(test::readFile(m_path),
            "[site Default Web Site]\n"
            "binding=http *:80:\n"
            "\n"
            "[node IIS://localhost/w3svc]\n"
            "class=IIsWebService\n"
            "WebSvcExtRestrictionList=0,/usr/bin/perl,1,Perl,Perl CGI\n"
            "\n"
            "[node IIS://localhost/w3svc/1]\n"
            "class=IIsWebServer\n"
            "ServerBindings=:8080:\n"
            "ServerBindings=:8081:\n"
            "ServerComment=Default Web Site\n"
            "Path=/srv/www\n"
            "\n");
}

TEST_F(MetabaseStore, RefusesWhatTheFileCouldNotGiveBack) {
  MetabaseNode site = Open("IIS://localhost/w3svc/1");
  // The store holds one name=value pair per line, so a line break in a value or an equals sign in
  // a name would read back as something else.
  EXPECT_EQ(site.put("Path", {"a\nb"}), win32::E_INVALIDARG);
  EXPECT_EQ(site.put("a=b", {"x"}), win32::E_INVALIDARG);
}

TEST_F(MetabaseStore, DeletesAnExtensionFile) {
  MetabaseNode service = Open("IIS://localhost/w3svc");
  EXPECT_EQ(service.deleteExtensionFile("/usr/bin/perl"), 0);
  EXPECT_EQ(service.deleteExtensionFile("/usr/bin/perl"),
            win32::hresultFromWin32(win32::ERROR_FILE_NOT_FOUND));
  // The list held a single extension, so deleting it leaves no property at all. The reopened node
  // sees this without a setInfo call in the test.
  std::vector<std::string> values;
  EXPECT_EQ(Open("IIS://localhost/w3svc").getEx(kExtensionListProperty, values),
            win32::E_ADS_PROPERTY_NOT_FOUND);
}

TEST_F(MetabaseStore, GetGivesTheFirstValueAndMissingNodesArePathNotFound) {
  std::string value;
  // Scheme and host are written in another case than in the store and still match. Of the two
  // bindings, :80: and :81:, get returns the first.
  EXPECT_EQ(Open("iis://LOCALHOST/w3svc/1").get("ServerBindings", value), 0);
  EXPECT_EQ(value, ":80:");
  MetabaseNode node;
  std::string problem;
  EXPECT_EQ(MetabaseNode::open("IIS://localhost/w3svc/2", node, problem),
            static_cast<HRESULT>(0x80070003u));
}

}  // namespace
}  // namespace korvex::platform::iis
