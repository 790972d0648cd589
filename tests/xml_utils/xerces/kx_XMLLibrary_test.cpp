/*
 * Follows the XML library through two start and stop cycles by creating and destroying documents
 * and reading the shared instance's counters between the steps. The library must start with the
 * first document, stay up while one is left and stop with the last.
 */
#include "xml_utils/xerces/kx_XMLLibrary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xml_utils/xerces/kx_XercesDocument.h"

namespace kxparser_internal {
namespace {

TEST(XmlLibraryTest, StartsWithTheFirstUserAndEndsWithTheLast) {
  kx_XMLLibrary& library = kx_XMLLibrary::instance();
  // The user counts below are absolute, so no other user may be alive in the process here.
  ASSERT_EQ(library.users(), 0);
  // Earlier starts and stops are taken as the base, since the instance is shared by the whole
  // process.
  const int initialisations = library.initialisations();
  const int terminations = library.terminations();
  kx_XmlMessageRecord messages;

  auto first = std::make_unique<kx_XercesDocument>(&messages, false, false);
  auto second = std::make_unique<kx_XercesDocument>(&messages, false, false);
  EXPECT_TRUE(library.initialised());
  EXPECT_EQ(library.users(), 2);
  EXPECT_EQ(library.initialisations(), initialisations + 1);

  // One user is left after this, so the library must still be up.
  second.reset();
  EXPECT_TRUE(library.initialised());
  first.reset();
  EXPECT_FALSE(library.initialised());
  EXPECT_EQ(library.users(), 0);
  EXPECT_EQ(library.terminations(), terminations + 1);

  {
    kx_XercesDocument third(&messages, false, false);
    EXPECT_TRUE(library.initialised());
    // The library works again after a restart.
    EXPECT_FALSE(third.createDocument("root", nullptr).isNull());
    std::string text;
    EXPECT_EQ(third.toText("doc", text), "");
    EXPECT_NE(text.find("<root/>"), std::string::npos) << text;
  }
  EXPECT_EQ(library.initialisations(), initialisations + 2);
  EXPECT_EQ(library.terminations(), terminations + 2);
  EXPECT_TRUE(messages.isOk());
}

}  // namespace
}  // namespace kxparser_internal
