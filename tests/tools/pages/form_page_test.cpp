#include "pages/form_page.h"
#include "pages/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/test_data.h"

namespace korvex::pages {
namespace {

constexpr const char* kEngineFields[] = {
#define FORM_FIELD(slot, identifier, name) name,
#include "nph_korvex/params/form_fields.def"
};

// The meanings beside the engine's table name exactly its fields, and the
// committed reference is what the tables make now.
TEST(FormPage, FieldReferenceCoversTheEnginesTableAndIsCurrent) {
  EXPECT_EQ(unmatchedFieldNotes(), std::vector<std::string>{});
  EXPECT_EQ(test::readFile(test::sourceTreePath("docs/search-form-fields.md")),
            formFieldReference())
      << "run: korvex-form --fields > docs/search-form-fields.md";
}

// A form posts only fields the engine reads, and each kind its own.
TEST(FormPage, FormsPostOnlyTheEnginesFields) {
  for (const SearchKind kind :
       {SearchKind::kMsms, SearchKind::kFingerprint, SearchKind::kSequenceQuery}) {
    const std::vector<std::string> names = postedFieldNames(kind);
    for (const std::string& name : names) {
      EXPECT_NE(std::find(std::begin(kEngineFields), std::end(kEngineFields), name),
                std::end(kEngineFields))
          << searchWord(kind) << " posts " << name;
    }
    const bool hasFile = std::find(names.begin(), names.end(), "FILE") != names.end();
    const bool hasQuery = std::find(names.begin(), names.end(), "QUE") != names.end();
    EXPECT_EQ(hasFile, kind != SearchKind::kSequenceQuery) << searchWord(kind);
    EXPECT_EQ(hasQuery, kind != SearchKind::kMsms) << searchWord(kind);
  }
}

// Choices come from the installation and reach the page escaped; a
// database the monitor has not made ready cannot be chosen.
TEST(FormPage, SelectorsShowTheInstallationsChoices) {
  FormChoices choices;
  choices.databases = {{"Ready<DB>", "AA", true}, {"Pending", "NA", false}};
  choices.enzymes = {"Trypsin", "Lys-C"};
  choices.modifications = {"Oxidation (M)", "\"Quoted\" (C)"};
  choices.instruments = {"ESI-TRAP"};
  choices.formats = {"Korvex generic"};
  const std::string html = searchFormHtml(SearchKind::kMsms, choices);
  EXPECT_NE(html.find("action=\"nph-korvex?1\""), std::string::npos);
  EXPECT_NE(html.find("enctype=\"multipart/form-data\""), std::string::npos);
  EXPECT_NE(html.find("value=\"Ready&lt;DB&gt;\" selected"), std::string::npos) << html;
  EXPECT_NE(html.find("value=\"Pending\" disabled"), std::string::npos);
  EXPECT_NE(html.find("value=\"Lys-C\""), std::string::npos);
  EXPECT_NE(html.find("&quot;Quoted&quot; (C)"), std::string::npos);
  EXPECT_EQ(html.find("TAXONOMY"), std::string::npos);  // no taxonomy choices installed
  // Without crosslinking methods nothing touches the decoy box.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("id=\"DECOY\" name=\"DECOY\" value=\"1\" checked"), std::string::npos);
  EXPECT_NE(searchFormHtml(SearchKind::kMsms, choices, "s 1")
                .find("action=\"nph-korvex?1+--sessionID+s%201\""),
            std::string::npos);
}

// With crosslinking methods the MS/MS form says why a crosslinking search
// has no decoys, and loads the script that clears the decoy box while a
// method is chosen (the browser test runs it); no method is the default.
TEST(FormPage, CrosslinkingMethodsComeWithTheDecoyNoteAndScript) {
  FormChoices choices;
  choices.crosslinking = {"DSS"};
  const std::string html = searchFormHtml(SearchKind::kMsms, choices);
  EXPECT_NE(html.find("<option value=\"None\" selected>"), std::string::npos) << html;
  EXPECT_NE(html.find("A crosslinking search has no decoy search"), std::string::npos);
  EXPECT_NE(html.find("<script src=\"../search_form.js\" defer></script>"), std::string::npos);
  const std::string script = test::readFile(test::sourceTreePath("html/search_form.js"));
  EXPECT_NE(script.find("getElementById('CROSSLINKING')"), std::string::npos);
  // The pages' policy lets the page load its own script, and no other.
  std::ostringstream page;
  writePage(page, Status::kOk, "t", html);
  EXPECT_NE(page.str().find("script-src 'self';"), std::string::npos);
}

}  // namespace
}  // namespace korvex::pages
