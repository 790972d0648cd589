/*
 * Checks how IIS binding strings are split and how the site query turns a site store into ini
 * text. The splitting is tested from a table of strings. For the query, the fixture names a text
 * file in KORVEX_IIS_STORE; its helper writes a test's sites there, runs QueryIISSites and returns
 * the ini output, so a test compares either that text or the exception that came instead. The
 * variable has to be set before the query runs, and one test unsets it to reach the unregistered
 * manager.
 */
#include "installer/iis_probe/site_query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "installer/msi_support/com_error.h"
#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace iis_probe {
namespace {

struct SplitCase {
  std::u16string information, address, port, host;
};

TEST(SplitBindingInformation, SplitsAtTheLastTwoColons) {
  // The host is what follows the last colon, and the port what lies before it, back to the next
  // colon. "[::1]:80:" so keeps the colons of its IPv6 address, "808:*" has a port and a host but
  // no address, and a string without a colon is all host.
  const SplitCase cases[] = {
      {u"*:80:", u"*", u"80", u""},           {u"10.0.0.1:8080:www", u"10.0.0.1", u"8080", u"www"},
      {u"808:*", u"", u"808", u"*"},          {u"[::1]:80:", u"[::1]", u"80", u""},
      {u"localhost", u"", u"", u"localhost"}, {u"", u"", u"", u""},
  };
  for (const SplitCase& c : cases) {
    const BindingParts parts = SplitBindingInformation(c.information);
    EXPECT_EQ(parts.address, c.address) << WIDE_CHAR_PAL::toUtf8(c.information);
    EXPECT_EQ(parts.port, c.port) << WIDE_CHAR_PAL::toUtf8(c.information);
    EXPECT_EQ(parts.host, c.host) << WIDE_CHAR_PAL::toUtf8(c.information);
  }
}

// A store file named by the variable, for the duration of one test.
class SiteQuery : public testing::Test {
 protected:
  void SetUp() override { setenv("KORVEX_IIS_STORE", (m_dir / "store.txt").c_str(), 1); }
  void TearDown() override { unsetenv("KORVEX_IIS_STORE"); }

  std::string Query(const std::string& store, std::u16string_view filter = u"",
                    bool withBindings = true) {
    korvex::test::writeFile(m_dir / "store.txt", store);
    WIDE_CHAR_PAL::IniFile ini(m_utf8);
    std::set<std::u16string> queries;
    if (withBindings) queries.insert(u"site_bindings");
    QueryIISSites(ini, queries, filter, m_log);
    std::ostringstream output;
    output.imbue(m_utf8);
    ini.Write(output);
    return output.str();
  }

  korvex::test::TempDir m_dir;
  ProbeLog m_log;
  std::locale m_utf8 = WIDE_CHAR_PAL::withUtf8Conversion(std::locale::classic());
};

TEST_F(SiteQuery, TwoSitesAreListedInStoreOrderAndWrittenByLowerCasedName) {
  // Keys sort by their lower-cased text too: "SiteBinding[0]" stands before "SiteBindingCount"
  // because '[' (0x5B) is below 'c' (0x63), though above 'C' (0x43). A site without bindings still
  // gets its count of 0.
  EXPECT_EQ(Query("[site zeta]\nbinding=http *:80:\n[site Alpha]\n"),
            "[MACHINE/WEBROOT/APPHOST]\n"
            "Sites=zeta\tAlpha\n"
            "\n"
            "[MACHINE/WEBROOT/APPHOST/Alpha]\n"
            "SiteBindingCount=0\n"
            "SiteName=Alpha\n"
            "\n"
            "[MACHINE/WEBROOT/APPHOST/zeta]\n"
            "SiteBinding[0]@Address=*\n"
            "SiteBinding[0]@Host=\n"
            "SiteBinding[0]@Port=80\n"
            "SiteBinding[0]@Protocol=http\n"
            "SiteBindingCount=1\n"
            "SiteName=zeta\n");
}

TEST_F(SiteQuery, WithoutTheQueryOnlyNamesAreWritten) {
  EXPECT_EQ(Query("[site A]\nbinding=http *:80:\n", u"", false),
            "[MACHINE/WEBROOT/APPHOST]\nSites=A\n\n[MACHINE/WEBROOT/APPHOST/A]\nSiteName=A\n");
}

TEST_F(SiteQuery, TheFilterIgnoresCase) {
  EXPECT_EQ(Query("[site Other]\n[site Default Web Site]\n", u"default web site", false),
            "[MACHINE/WEBROOT/APPHOST]\nSites=Default Web Site\n\n"
            "[MACHINE/WEBROOT/APPHOST/Default Web Site]\nSiteName=Default Web Site\n");
  EXPECT_EQ(Query("[site Other]\n", u"none"), "[MACHINE/WEBROOT/APPHOST]\nSites=\n");
}

TEST_F(SiteQuery, BindingsAreNumberedInStoreOrder) {
  std::string store = "[site S]\n";
  for (int i = 0; i < 11; ++i) store += "binding=http *:" + std::to_string(8000 + i) + ":\n";
  const std::string file = Query(store);
  // The order in the file is textual, so [10] precedes [1]: after the common "SiteBinding[1" come
  // '0' (0x30) and ']' (0x5D). The index itself follows the store, as binding 10 has port 8000 +
  // 10.
  EXPECT_NE(file.find("SiteBinding[10]@Port=8010\nSiteBinding[10]@Protocol=http\n"
                      "SiteBinding[1]@Address=*\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("SiteBindingCount=11\n"), std::string::npos);
}

// The two names fail with different exception types: the trailing blank as a bad value of the ini
// library, the slash as an invalid site name. Section names use the slash between their levels.
TEST_F(SiteQuery, BadSiteNamesFailTheQuery) {
  try {
    Query("[site Trailing ]\n");
    ADD_FAILURE();
  } catch (const WIDE_CHAR_PAL::IniFileError& error) {
    EXPECT_EQ(error.getText(), u"Bad parameter value");
  }
  try {
    Query("[site a/b]\n");
    ADD_FAILURE();
  } catch (const msiu::MSIError& error) {
    EXPECT_EQ(error.GetText(), u"Invalid IIS site name: a/b");
    EXPECT_EQ(static_cast<std::uint32_t>(error.GetHResult()), 0x80070057u);
  }
}

TEST_F(SiteQuery, AFailureOfTheStoreEndsTheQueryWithItsHresult) {
  // The store holds a site with a binding so that the calls for items and their properties are
  // reached and can fail.
  for (const char* call : {"CreateAdminManager", "GetAdminSection", "get_Count", "get_Item",
                           "GetPropertyByName", "get_ChildElements"}) {
    try {
      Query(std::string("[site S]\nbinding=http *:80:\n[fail]\n") + call + "=0x80070005\n");
      ADD_FAILURE() << call;
    } catch (const msiu::ComError& error) {
      EXPECT_EQ(static_cast<std::uint32_t>(error.Error()), 0x80070005u) << call;
    }
  }
}

TEST_F(SiteQuery, WithoutAStoreTheManagerIsNotRegistered) {
  unsetenv("KORVEX_IIS_STORE");
  WIDE_CHAR_PAL::IniFile ini(m_utf8);
  try {
    QueryIISSites(ini, {}, u"", m_log);
    ADD_FAILURE();
  } catch (const msiu::ComError& error) {
    EXPECT_EQ(static_cast<std::uint32_t>(error.Error()), 0x80040154u);
  }
}

TEST_F(SiteQuery, AMalformedStoreNamesItsLine) {
  try {
    Query("[site S]\nbinding\n");
    ADD_FAILURE();
  } catch (const msiu::ComError& error) {
    // 0x8007000D is the Win32 error ERROR_INVALID_DATA (13) as an HRESULT. Lines count from one.
    EXPECT_EQ(static_cast<std::uint32_t>(error.Error()), 0x8007000Du);
    EXPECT_EQ(error.Description(), u"line 2: no = in the line");
  }
}

}  // namespace
}  // namespace iis_probe
