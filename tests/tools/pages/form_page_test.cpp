#include "pages/form_page.h"

#include <gtest/gtest.h>

#include <algorithm>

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
  EXPECT_NE(searchFormHtml(SearchKind::kMsms, choices, "s 1")
                .find("action=\"nph-korvex?1+--sessionID+s%201\""),
            std::string::npos);
}

}  // namespace
}  // namespace korvex::pages
