/*
 * Tests the reading and changing of IIS metabase nodes against a text file that plays the
 * metabase. The environment variable KORVEX_IIS_STORE names the file, and SetUp fills it with a
 * base set of nodes. A test can add nodes or a fail section through Store before it calls the
 * code. A key repeated under one node makes a property with several values. Errors arrive as
 * MSIError, whose text names the failed step and the path and whose HRESULT gives the cause.
 */
#include "installer/msi_support/iis_metabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "installer/msi_support/msi_error.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace msiu {
namespace {

// A metabase of one web service with two sites, in a store file named by
// the variable for the duration of one test.
class IisMetabase : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KORVEX_IIS_STORE", m_store.c_str(), 1);
    Store("");
  }
  // The variable is seen by the whole process, so it is removed to keep later tests from finding a
  // store whose folder is gone.
  void TearDown() override { unsetenv("KORVEX_IIS_STORE"); }

  // Rewrites the whole file, so the extra text of an earlier call is gone while the base nodes are
  // always there. Site 2 holds the awkward values: blanks around fields, an empty script map and
  // one without an executable.
  void Store(const std::string& extra) {
    korvex::test::writeFile(m_store,
                            "[node IIS://localhost/w3svc]\n"
                            "class=IIsWebService\n"
                            "[node IIS://localhost/w3svc/Filters]\n"
                            "class=IIsFilters\n"
                            "[node IIS://localhost/w3svc/1]\n"
                            "class=IIsWebServer\n"
                            "ServerComment=Other Site\n"
                            "ServerBindings=:80:\n"
                            "[node IIS://localhost/w3svc/2]\n"
                            "class=IIsWebServer\n"
                            "ServerComment=default web site\n"
                            "ServerBindings= 10.0.0.1 : 8080 : www \n"
                            "ServerBindings=:81:\n"
                            "SecureBindings=:443:\n"
                            "[node IIS://localhost/w3svc/2/ROOT]\n"
                            "class=IIsWebVirtualDir\n"
                            "ScriptMaps=.asp,C:\\asp.dll,5\n"
                            "ScriptMaps=\n"
                            "ScriptMaps= .pl , C:\\Perl\\bin\\perl.exe \"%s\" %s ,5,GET,HEAD\n"
                            "ScriptMaps=.cgi\n" +
                                extra);
  }

  // Returns the error by value, so a test can check both its text and its code. If nothing is
  // thrown, the test is marked as failed and an empty error is returned only to satisfy the return
  // type.
  template <typename Call>
  MSIError Failure(const Call& call) {
    try {
      call();
    } catch (const MSIError& error) {
      return error;
    }
    ADD_FAILURE() << "no MSIError";
    return MSIError(0, u"");
  }

  korvex::test::TempDir m_dir;
  // Built from m_dir, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  std::string m_store = (m_dir / "store.txt").string();
};

TEST_F(IisMetabase, FindsASiteByItsDescriptionIgnoringCase) {
  std::u16string siteId;
  // The id is the last part of the site's path. The Filters node lies beside the sites but has
  // another class and no description, so the search must pass over it without an error.
  EXPECT_TRUE(FindIISSiteIdByName(u"IIS://localhost/w3svc", u"Default Web Site", siteId));
  EXPECT_EQ(siteId, u"2");
  // No match is an ordinary false, not an error. An error is kept for a path that is no web
  // service, such as the site below.
  EXPECT_FALSE(FindIISSiteIdByName(u"IIS://localhost/W3SVC", u"Missing", siteId));
  const MSIError error =
      Failure([&] { FindIISSiteIdByName(u"IIS://localhost/w3svc/1", u"x", siteId); });
  EXPECT_EQ(error.GetText(), u"Not a valid web service path: IIS://localhost/w3svc/1");
  EXPECT_EQ(static_cast<std::uint32_t>(error.GetHResult()), 0x80070057u);
}

TEST_F(IisMetabase, ReadsTheFirstBindingOfASite) {
  std::u16string address, port, host;
  // The text :80: splits at its colons into an empty address, port 80 and an empty host. The last
  // argument chooses between the plain and the secure bindings.
  GetIISSiteBinding(u"IIS://localhost/w3svc/1", address, port, host, false);
  EXPECT_EQ(address, u"");
  EXPECT_EQ(port, u"80");
  EXPECT_EQ(host, u"");
  GetIISSiteBinding(u"IIS://localhost/w3svc/2", address, port, host, false);
  // Blanks around the three fields are trimmed, and the second binding, :81:, is ignored.
  EXPECT_EQ(address + u"|" + port + u"|" + host, u"10.0.0.1|8080|www");
  GetIISSiteBinding(u"IIS://localhost/w3svc/2", address, port, host, true);
  EXPECT_EQ(port, u"443");
}

TEST_F(IisMetabase, RefusesBindingsItCannotSplit) {
  std::u16string address, port, host;
  // The first case has one colon where two are needed. In the second the first value is empty, and
  // the valid one after it does not help. The rest are a node of the wrong class, a site without
  // the property and a node that does not exist, each with its own text.
  const struct {
    std::string node;
    std::u16string text;
    std::uint32_t result;
  } cases[] = {
      {"[node IIS://h/w3svc/9]\nclass=IIsWebServer\nServerBindings=10.0.0.1:8080\n",
       u"Malformed web server binding \"10.0.0.1:8080\" for: IIS://h/w3svc/9", 0x80070057u},
      {"[node IIS://h/w3svc/9]\nclass=IIsWebServer\nServerBindings=\nServerBindings=:80:\n",
       u"Web server binding entry is empty for: IIS://h/w3svc/9", 0x80070057u},
      {"[node IIS://h/w3svc/9]\nclass=IIsWebVirtualDir\n",
       u"Not a valid web site path: IIS://h/w3svc/9", 0x80070057u},
      {"[node IIS://h/w3svc/9]\nclass=IIsWebServer\n",
       u"Failed to get ServerBindings property for: IIS://h/w3svc/9", 0x8000500Du},
      {"", u"Unable to fetch IIS metabase node: IIS://h/w3svc/9", 0x80070003u},
  };
  for (const auto& c : cases) {
    // Each call replaces the node of the previous case, so site 9 is described by the current case
    // alone.
    Store(c.node);
    const MSIError error =
        Failure([&] { GetIISSiteBinding(u"IIS://h/w3svc/9", address, port, host, false); });
    EXPECT_EQ(error.GetText(), c.text);
    EXPECT_EQ(static_cast<std::uint32_t>(error.GetHResult()), c.result);
  }
}

TEST_F(IisMetabase, ScriptMapOfAnExtension) {
  const std::u16string root = u"IIS://localhost/w3svc/2/ROOT";
  // The executable is the second field between commas, trimmed but with its arguments kept. The
  // extension is compared without regard to case, and the empty entry before it is skipped.
  EXPECT_EQ(GetIISScriptMapExecutable(root, u".PL"), u"C:\\Perl\\bin\\perl.exe \"%s\" %s");
  // An extension listed without an executable gives the same empty text as one that is not listed,
  // so callers cannot tell the two apart. Only a node without the property raises an error.
  EXPECT_EQ(GetIISScriptMapExecutable(root, u".cgi"), u"");
  EXPECT_EQ(GetIISScriptMapExecutable(root, u".php"), u"");
  const MSIError error =
      Failure([] { GetIISScriptMapExecutable(u"IIS://localhost/w3svc", u".pl"); });
  EXPECT_EQ(error.GetText(), u"Failed to get ScriptMaps property for: IIS://localhost/w3svc");
}

TEST_F(IisMetabase, ListsTheChildrenOfANode) {
  std::vector<MetabaseNode> nodes;
  ListIISChildNodes(u"IIS://localhost/w3svc", nodes);
  std::vector<std::string> paths;
  for (const MetabaseNode& node : nodes) {
    std::string path;
    EXPECT_EQ(node.adsPath(path), 0);
    paths.push_back(path);
  }
  // Only direct children are listed, in the order of the store, so the ROOT node below site 2 is
  // missing.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"IIS://localhost/w3svc/Filters", "IIS://localhost/w3svc/1",
                                      "IIS://localhost/w3svc/2"}));
  // A fail section makes the named metabase call return the given code, which here breaks the
  // enumeration of a node that is otherwise valid.
  Store("[fail]\n_NewEnum=0x80070005\n");
  const MSIError error = Failure([&] { ListIISChildNodes(u"IIS://localhost/w3svc", nodes); });
  EXPECT_EQ(error.GetText(), u"Unable to enumerate IIS metabase container: IIS://localhost/w3svc");
  EXPECT_EQ(static_cast<std::uint32_t>(error.GetHResult()), 0x80070005u);
}

TEST_F(IisMetabase, InjectedFailuresNameTheStepThatFailed) {
  std::u16string siteId;
  Store("[fail]\nGet=0x80070005\n");
  // The path in the text is site 1, though Filters comes before it in the store: the description
  // is read only from nodes that are sites.
  EXPECT_EQ(Failure([&] { FindIISSiteIdByName(u"IIS://localhost/w3svc", u"x", siteId); }).GetText(),
            u"Failed to get ServerComment property for: IIS://localhost/w3svc/1");
  Store("[fail]\nget_Class=0x80070005\n");
  // The class of the service itself is checked before its children are looked at, so the error
  // names the service.
  EXPECT_EQ(Failure([&] { FindIISSiteIdByName(u"IIS://localhost/w3svc", u"x", siteId); }).GetText(),
            u"Failed to get Class property for: IIS://localhost/w3svc");
}

TEST_F(IisMetabase, WithoutAStoreNoNodeCanBeFetched) {
  unsetenv("KORVEX_IIS_STORE");
  const MSIError error = Failure([] { GetIISMetabaseNode(u"IIS://localhost/w3svc"); });
  // This is the COM code for a class that is not registered, the same answer a machine without IIS
  // would give.
  EXPECT_EQ(static_cast<std::uint32_t>(error.GetHResult()), 0x80040154u);
}

TEST_F(IisMetabase, AddsAndEnablesExtensionFilesOfTheWebService) {
  MetabaseNode service = GetIISMetabaseNode(u"IIS://localhost/w3svc");
  AddWebSvcExtensionFile(service, u"/usr/bin/perl", u"Perl", u"Perl CGI", false, true);
  // Adding the same file twice is an error, so the list read back below holds one entry.
  EXPECT_EQ(Failure([&] {
              AddWebSvcExtensionFile(service, u"/usr/bin/perl", u"Perl", u"Perl CGI", false, true);
            }).GetText(),
            u"IISWebService::AddExtensionFile() failed for: /usr/bin/perl");
  EnableWebSvcExtensionFile(service, u"/usr/bin/perl");
  // Written to the store: a node opened afresh sees it.
  std::vector<std::string> entries;
  EXPECT_EQ(GetIISMetabaseNode(u"IIS://localhost/w3svc").getEx("WebSvcExtRestrictionList", entries),
            0);
  EXPECT_EQ(entries, std::vector<std::string>{"1,/usr/bin/perl,1,Perl,Perl CGI"});
  // Enabling does not add: a file that is not in the list fails with the Windows code for "file
  // not found".
  EXPECT_EQ(Failure([&] { EnableWebSvcExtensionFile(service, u"/missing"); }).GetHResult(),
            static_cast<HRESULT>(0x80070002u));
  MetabaseNode site = GetIISMetabaseNode(u"IIS://localhost/w3svc/1");
  // The list belongs to the web service, so a site node is refused even for a file that was added
  // before.
  EXPECT_EQ(Failure([&] { EnableWebSvcExtensionFile(site, u"/usr/bin/perl"); }).GetHResult(),
            static_cast<HRESULT>(0x80005006u));
}

}  // namespace
}  // namespace msiu
