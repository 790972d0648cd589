#include "installer/msi_support/iis_paths.h"

#include <gtest/gtest.h>

#include "installer/msi_support/com_error.h"
#include "installer/msi_support/msi_error.h"

namespace msiu {
namespace {

TEST(IisPaths, MetabasePathsOfServiceSiteAndVirtualDirectory) {
  EXPECT_EQ(GetIISW3SvcPath(u"localhost"), u"IIS://localhost/w3svc");
  EXPECT_EQ(GetIISSitePath(u"1", u"localhost"), u"IIS://localhost/w3svc/1");
  EXPECT_EQ(GetIISVDirPath(u"1", u"", u"localhost"), u"IIS://localhost/w3svc/1/ROOT");
  EXPECT_EQ(GetIISVDirPath(u"1", u"korvex", u"localhost"), u"IIS://localhost/w3svc/1/ROOT/korvex");
}

TEST(IisPaths, JoinADsPathPutsOneSlashBetween) {
  EXPECT_EQ(atlutils::JoinADsPath(u"IIS://h/w3svc", u"1"), u"IIS://h/w3svc/1");
  EXPECT_EQ(atlutils::JoinADsPath(u"IIS://h/w3svc/", u"/1"), u"IIS://h/w3svc/1");
  // An empty part on either side is an error, not a path with one part missing.
  for (const auto& [first, second] : {std::pair{u"", u"1"}, std::pair{u"a", u""}}) {
    try {
      atlutils::JoinADsPath(first, second);
      ADD_FAILURE();
    } catch (const ComError& error) {
      EXPECT_EQ(static_cast<std::uint32_t>(error.Error()), 0x80070057u);
    }
  }
}

TEST(IisPaths, ConfigurationPathOfASite) {
  EXPECT_EQ(GetIISSiteConfigPath(u"Default Web Site", u""),
            u"MACHINE/WEBROOT/APPHOST/Default Web Site");
  // Both leading slashes of the virtual path are dropped, and one is put between it and the site
  // name.
  EXPECT_EQ(GetIISSiteConfigPath(u"S", u"//korvex/cgi"), u"MACHINE/WEBROOT/APPHOST/S/korvex/cgi");
}

TEST(IisPaths, RefusedNames) {
  const struct {
    std::function<void()> call;
    std::u16string text;
  } cases[] = {
      {[] { GetIISW3SvcPath(u"a/b"); }, u"IIS host name invalid: a/b"},
      {[] { GetIISSiteConfigPath(u"", u""); }, u"Invalid IIS site name: "},
      {[] { GetIISSiteConfigPath(u"a/b", u""); }, u"Invalid IIS site name: a/b"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call did not throw.
      ADD_FAILURE();
    } catch (const MSIError& error) {
      EXPECT_EQ(error.GetText(), c.text);
      EXPECT_EQ(static_cast<std::uint32_t>(error.GetHResult()), 0x80070057u);
    }
  }
}

}  // namespace
}  // namespace msiu
