// The HTTP port read from a Tomcat instance's server.xml, and the Java
// library path added to its service's options.
#include "installer/shared_msi_ca/tomcat_server_config.h"

#include <gtest/gtest.h>

#include "installer/shared_msi_ca/tomcat_service.h"

namespace shared_msi_ca {
namespace {

// No text here uses port 8080, so an expected 8080 means that no connector qualified and the
// function fell back to its default. To qualify, an element must be self-closing, stand outside a
// comment, give a quoted port other than 0 and name HTTP/1.1 after protocol.
TEST(TomcatServerConfig, TheFirstHttpConnectorsPortAttribute) {
  struct Case {
    const char* name;
    const char* text;
    int port;
  } cases[] = {
      {"stock",
       R"(<Server port="8005" shutdown="SHUTDOWN"><Service name="Catalina">)"
       R"(<Connector port="8081" protocol="HTTP/1.1" connectionTimeout="20000" redirectPort="8443" />)"
       R"(<Connector port="8009" protocol="AJP/1.3" redirectPort="8443" /></Service></Server>)",
       8081},
      {"commented out",
       R"(<!-- <Connector port="8081" protocol="HTTP/1.1" /> -->)"
       R"(<Connector port="8009" protocol="AJP/1.3" />)",
       8080},
      {"lines joined", "<Connector\n  port=\"8082\"\n  protocol=\"HTTP/1.1\"\n/>", 8082},
      {"unclosed comment",
       R"(<Connector port="8083" protocol="HTTP/1.1" /><!-- <Connector port="1")", 8083},
      {"not self-closing", R"(<Connector port="8084" protocol="HTTP/1.1"></Connector>)", 8080},
      {"HTTP/1.1 before protocol", R"(<Connector name="HTTP/1.1" port="8085" protocol="x" />)",
       8080},
      {"port 0 moves on",
       R"(<Connector port="0" protocol="HTTP/1.1" /><Connector port="8086" protocol="HTTP/1.1" />)",
       8086},
      {"redirectPort first", R"(<Connector redirectPort="8443" port="8087" protocol="HTTP/1.1" />)",
       8087},
      {"blanks and sign", R"(<Connector port = " +8088x" protocol="HTTP/1.1" />)", 8088},
      {"no quote", R"(<Connector port=8089 protocol="HTTP/1.1" />)", 8080},
      {"none", "<Server/>", 8080},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The function gets its text with the newlines already taken out. In the "lines joined" case
    // the indenting blanks stay and still part the attributes.
    std::erase(text, '\n');
    EXPECT_EQ(FindTomcatHttpPort(text), c.port) << c.name;
  }
}

TEST(TomcatServiceOptions, TheLibraryPathGoesFirstOnTheEntryOrLast) {
  struct Case {
    std::vector<std::u16string> options;
    // False means that a;b was already there as whole entries, at the front or further in. The
    // entry bc only starts like b, so a;bc does not count and gets a;b put before it.
    bool added;
    std::vector<std::u16string> result;
  } cases[] = {
      {{u"-Xrs", u"-Dx=1"}, true, {u"-Xrs", u"-Dx=1", u"-Djava.library.path=a;b"}},
      {{u"-Djava.library.path="}, true, {u"-Djava.library.path=a;b"}},
      {{u"-Djava.library.path=x", u"-Djava.library.path=y"},
       true,
       {u"-Djava.library.path=a;b;x", u"-Djava.library.path=y"}},
      {{u"-Djava.library.path=x;a;b"}, false, {u"-Djava.library.path=x;a;b"}},
      {{u"-Djava.library.path=a;b;x"}, false, {u"-Djava.library.path=a;b;x"}},
      {{u"-Djava.library.path=a;bc"}, true, {u"-Djava.library.path=a;b;a;bc"}},
  };
  for (Case& c : cases) {
    // The list is edited in place, so the next check reads the same vector. With two library path
    // options only the first one changes.
    EXPECT_EQ(AddJavaLibraryPath(c.options, u"a;b"), c.added);
    EXPECT_EQ(c.options, c.result);
  }
}

}  // namespace
}  // namespace shared_msi_ca
