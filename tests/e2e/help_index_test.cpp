// The help search index through the real thing: msi-host runs the product's
// UpdateHtDigConf on a copy of Debian's htdig.conf, pointed at the private
// Apache that serves a help page, and RebuildHtDigIndex runs Debian's htdig,
// htmerge, htnotify and htfuzzy; Debian's htsearch then finds a word that
// only that page holds. Skipped where apache2 or htdig is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "e2e/apache_server.h"
#include "e2e/engine_tree.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

const fs::path kHtDigTools = "/usr/bin";
const fs::path kHtSearch = "/usr/lib/cgi-bin/htsearch";
const fs::path kDebianConf = "/etc/htdig/htdig.conf";
// An invented word, so that a hit can come only from the page SetUp() writes.
constexpr const char* kOnlyOnThePage = "quokkafrobnication";

class HelpSearchIndex : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp() and the test body is then not run, so the checks stand before
  // anything is written or started. ASSERT_TRUE likewise keeps the body from running without a
  // server.
  void SetUp() override {
    if (const auto reason = ApacheServer::unavailableReason()) GTEST_SKIP() << *reason;
    for (const fs::path& needed : {kHtDigTools / "htdig", kHtSearch, kDebianConf})
      if (!fs::exists(needed)) GTEST_SKIP() << needed << " is missing: install Debian's htdig";
    writeFile(m_tree.help() / "index.html",
              std::string("<html><head><title>Searching</title></head><body><p>The ") +
                  kOnlyOnThePage + " of peptides is explained here.</p></body></html>\n");
    m_server = std::make_unique<ApacheServer>(m_tree);
    ASSERT_TRUE(m_server->started()) << m_server->errorLog();
  }

  fs::path conf() const { return m_tools / "htdig.conf"; }

  // Needs the started server, whose help address goes into the properties. The [Files] lines map
  // the .exe names the actions look for to Debian's programs and name the private copy of the
  // configuration. The rollback, exec and commit rows of UpdateHtDigConf share the target
  // UpdateHtDigConfDeferred and differ in their Type.
  void writeSession() const {
    const std::string tools = kHtDigTools.string();
    writeFile(m_tools / "help.session",
              "[Properties]\nProductCode={7C2F9A51-3B0E-4E8B-A1D4-5F6E7A8B9C0D}\n"
              "HTDigDir=" + m_tools.path().string() + "/\nHTDigDBDir=" + (m_tools / "db").string() +
                  "\nKORVEX_WEB_URL=" + m_server->helpUrl() +
                  "\n[Files]\nhtdig.conf=" + conf().string() + "\t3.2.0\n"
                  "htdig.exe=" + tools + "/htdig\t3.2.0\nhtmerge.exe=" + tools + "/htmerge\t3.2.0\n"
                  "htnotify.exe=" + tools + "/htnotify\t3.2.0\nhtfuzzy.exe=" + tools + "/htfuzzy\t3.2.0\n"
                  "[Table:Binary]\nName*\tData\nkorvexca\t[%KORVEX_MSI_CA_LIBRARY]\n"
                  "[Table:CustomAction]\nAction*\tType\tSource\tTarget\n"
                  "UpdateHtDigConf\t1\tkorvexca\tUpdateHtDigConf\n"
                  "UpdateHtDigConfRollback\t1281\tkorvexca\tUpdateHtDigConfDeferred\n"
                  "UpdateHtDigConfExec\t1025\tkorvexca\tUpdateHtDigConfDeferred\n"
                  "UpdateHtDigConfCommit\t1537\tkorvexca\tUpdateHtDigConfDeferred\n"
                  "RebuildHtDigIndex\t1\tkorvexca\tRebuildHtDigIndex\n"
                  "RebuildHtDigIndexExec\t1025\tkorvexca\tRebuildHtDigIndexDeferred\n");
  }

  // htsearch with the query a search form would send.
  ProgramRun search(const std::string& words) const {
    return runProgram(kHtSearch.string(), {"-c", conf().string(), "words=" + words});
  }

  // Members are destroyed in reverse order, so the server goes before the directories it works
  // with.
  EngineTree m_tree;
  TempDir m_tools;
  std::unique_ptr<ApacheServer> m_server;
};

TEST_F(HelpSearchIndex, HtSearchFindsTheHelpPageOnceTheIndexIsRebuilt) {
  // The actions edit this copy, so the system's own configuration stays as it was.
  fs::copy_file(kDebianConf, conf());
  fs::create_directories(m_tools / "db");
  writeSession();
  // One run carries out both actions in this order, since the index has to be built from the
  // configuration that the first one writes.
  const ProgramRun host = runProgram(builtProgram("KORVEX_MSI_HOST"),
                                     {(m_tools / "help.session").string(), "UpdateHtDigConf",
                                      "RebuildHtDigIndex"});
  ASSERT_EQ(host.exitCode, 0) << host.output;
  const std::string text = readFile(conf());
  // The line break in front ties the match to the start of a line, so a setting that is commented
  // out does not count.
  EXPECT_NE(text.find("\nstart_url:\t" + m_server->helpUrl() + "/\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ndatabase_dir:\t" + (m_tools / "db").string() + "\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Read only to explain a failed search in the message below.
  const std::string buildLog = readFile(m_tools / "build.log");

  const ProgramRun found = search(kOnlyOnThePage);
  EXPECT_EQ(found.exitCode, 0) << found.output;
  // start_url names the directory, so the page may be listed without index.html; the check
  // therefore asks only for the address up to the slash.
  EXPECT_NE(found.output.find(m_server->helpUrl() + "/"), std::string::npos)
      << found.output << "\nbuild.log:\n" << buildLog << "\nmsi-host:\n" << host.output
      << "\nApache:\n" << m_server->errorLog();
  // The counter-check: a word that the page lacks must not bring it up, which shows that the hit
  // above came from the word and not from a result page that lists the address whatever is asked.
  const ProgramRun absent = search("zzyzxnotthere");
  EXPECT_EQ(absent.output.find(m_server->helpUrl() + "/index.html"), std::string::npos)
      << absent.output;
}

}  // namespace
}  // namespace korvex::test
