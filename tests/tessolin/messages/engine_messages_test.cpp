/*
 * Pins down the engine's message table and the classes its rows refer to. A row's position is its
 * message number, and its class index leads to the flags, heading and trailer that frame the
 * message. The tests compare the whole table with fixed counts and sets, and selected rows word
 * for word, so an intended change to a message or class usually needs a change here too. A small
 * printf parser, itself tested at the end, checks that the formats use only plain directives and
 * as many of them as their parameter texts document.
 */
#include "tessolin/messages/engine_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tessolin {
namespace {

// Row 0 carries this text as well but is no placeholder: its symbol is "n/a", not empty, and it
// belongs to class 4.
constexpr std::string_view kUnused = "(Message number no longer used)";

// Numbers that never carried a message.
const std::set<int> kNumbersWithoutMessage = {117, 118, 119, 120, 121, 149, 275,
                                              321, 339, 404, 419, 533, 547, 620};

std::string_view text(const char* s) { return s == nullptr ? "<null>" : s; }

// The conversion letters of a printf format, in argument order ('%' for a
// literal percent sign is not listed), or nothing when the format holds a
// directive that glibc would not take with the arguments callers pass: an
// unknown or missing conversion, a length modifier, "*" widths, "%n".
std::optional<std::string> conversions(std::string_view format) {
  std::string letters;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    std::size_t j = i + 1;
    const std::size_t flagsStart = j;
    // Flags are skipped before the width, so the 0 in "%08x" is taken as a flag and the 8 as the
    // width.
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos)
      ++j;
    const bool hasFlags = j != flagsStart;
    const std::size_t widthStart = j;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    bool hasWidth = j != widthStart;
    if (j < format.size() && format[j] == '.') {
      // A precision is recorded as a width, which matters only for the check on %% below; "%.3f"
      // passes either way.
      hasWidth = true;
      ++j;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    }
    // The text ended before a conversion letter, as in "trailing %".
    if (j >= format.size()) return std::nullopt;
    const char c = format[j];
    if (c == '%') {
      // A literal percent sign must be written as bare %%, so "%5%" is refused.
      if (hasFlags || hasWidth) return std::nullopt;
    } else if (std::string_view("sdiuxXcfgeE").find(c) != std::string_view::npos) {
      letters += c;
    } else {
      return std::nullopt;
    }
    // Resume after the conversion letter. For "%%" this passes the second percent sign, which
    // would otherwise start a directive of its own.
    i = j;
  }
  return letters;
}

// "[a],[b]" and "[a][b]" both document two arguments.
int documentedArguments(std::string_view parameterText) {
  // Counting only the opening brackets makes the separator irrelevant: "[function call][error
  // code]" gives 2, just as it would with a comma.
  return static_cast<int>(std::count(parameterText.begin(), parameterText.end(), '['));
}

TEST(EngineMessageTable, RowNHoldsMessageN) {
  const auto rows = engineMessages();
  // Numbers run from 0 to 628. Adding a message at the end changes this count, the first number
  // not found below and the counts per class.
  ASSERT_EQ(rows.size(), 629u);
  for (std::size_t n = 0; n < rows.size(); ++n) {
    EXPECT_EQ(rows[n].number, static_cast<int>(n));
    // Addresses are compared, so the lookup must return the row inside the table and not a copy.
    EXPECT_EQ(findEngineMessage(static_cast<int>(n)), &rows[n]);
  }
  // A number outside the table gives null rather than a neighbouring row: below the start, just
  // past the last row, and far beyond it.
  EXPECT_EQ(findEngineMessage(-1), nullptr);
  EXPECT_EQ(findEngineMessage(629), nullptr);
  EXPECT_EQ(findEngineMessage(999), nullptr);
}

TEST(EngineMessageClasses, FlagsOfEveryClass) {
  // The index is the class number. The flags are written as numbers, so a changed value of a
  // CLASS_ constant fails here even where the names still agree. For example, class 4 has 0xa,
  // which the test of notable messages spells as CLASS_FATAL | CLASS_MAIL.
  constexpr std::array<std::uint32_t, 22> kFlags = {0x2,  0x11, 0x11, 0x2,   0xa,  0x2,  0xc,  0xa,
                                                    0xa,  0x2,  0x49, 0x4,   0x1,  0x61, 0x64, 0xa4,
                                                    0x84, 0x2,  0x1,  0x121, 0x22, 0x2};
  const auto classes = engineMessageClasses();
  // The sizes must agree before the loop, which indexes both arrays with the same number.
  ASSERT_EQ(classes.size(), kFlags.size());
  for (std::size_t c = 0; c < kFlags.size(); ++c)
    EXPECT_EQ(classes[c].flags, kFlags[c]) << "class " << c;
}

TEST(EngineMessageClasses, HeadingsAndTrailers) {
  struct Case {
    int messageClass;
    const char* heading;
    const char* trailer;
  };
  // A null pointer means that the class has no such line at all. Either line can be missing alone:
  // class 5 has only a heading, class 21 only a trailer.
  const Case kCases[] = {
      {0,
       "<BR>Sorry, your search could not be performed due to the following mistake entering data.",
       "Please press the back button on your browser, correct the fault and retry the search."},
      {1, "Warning:", "Your search is continuing..."},
      {2, nullptr, nullptr},
      {4, "The following serious system error has occurred:",
       "The Korvex administrator has been mailed, please try again"},
      {5, "The following serious system error has occurred:", nullptr},
      {7, "The following serious error has occurred.",
       "The Korvex administrator has been mailed - please try again later"},
      {9, "The following error has occurred getting your search details:",
       "Have you tried the <A HREF=\"browser.pl\">browser compatibility</A> test page?"},
      {10, nullptr, nullptr},
      {19, nullptr, nullptr},
      {20, "The following serious system error has occurred:", nullptr},
      {21, nullptr, "Please try again in a few minutes"},
  };
  const auto classes = engineMessageClasses();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.messageClass);
    EXPECT_EQ(text(classes[c.messageClass].heading), text(c.heading));
    EXPECT_EQ(text(classes[c.messageClass].trailer), text(c.trailer));
  }
  // Classes that frame nothing on the page are the ones never shown there or
  // shown bare.
  for (std::size_t c = 0; c < classes.size(); ++c) {
    // The rule holds in one direction only. Class 2 has neither heading nor trailer, yet it shares
    // its flags, 0x11, with class 1, which has both, so it cannot be marked CLASS_NOT_SHOWN.
    if (classes[c].flags & CLASS_NOT_SHOWN) {
      EXPECT_EQ(classes[c].heading, nullptr) << "class " << c;
      EXPECT_EQ(classes[c].trailer, nullptr) << "class " << c;
    }
  }
}

TEST(EngineMessageTable, MessagesPerClass) {
  // The counts add up to 615, which is the 629 rows less the 14 numbers without a message. Moving
  // a message to another class changes two entries.
  constexpr std::array<int, 22> kCounts = {175, 70, 2,  14, 9,  14, 39, 32, 5, 2, 119,
                                           26,  2,  23, 13, 20, 34, 3,  9,  1, 1, 2};
  std::array<int, 22> counts{};
  for (const EngineMessage& m : engineMessages()) {
    // These are ASSERTs because the class is used as an index into counts just below.
    ASSERT_GE(m.messageClass, 0);
    ASSERT_LT(m.messageClass, 22);
    // Row 0 is not in the set, so it counts towards class 4.
    if (!kNumbersWithoutMessage.contains(m.number)) ++counts[m.messageClass];
  }
  EXPECT_EQ(counts, kCounts);
}

TEST(EngineMessageTable, NumbersWithoutMessageAreInertPlaceholders) {
  for (const EngineMessage& m : engineMessages()) {
    const bool placeholder = std::string_view(m.symbol).empty();
    // Comparing the two conditions catches both mistakes: a listed number that has gained a
    // symbol, and a real message that has lost its own.
    EXPECT_EQ(placeholder, kNumbersWithoutMessage.contains(m.number)) << m.number;
    if (placeholder) {
      SCOPED_TRACE(m.number);
      EXPECT_EQ(m.format, kUnused);
      EXPECT_EQ(engineMessageClassOf(m).flags, CLASS_NOT_SHOWN);
      EXPECT_FALSE(m.onceOnly);
      EXPECT_FALSE(m.noTextReturn);
    }
  }
}

TEST(EngineMessageTable, RowFlags) {
  // Whole sets are compared, so a flag set on a further row fails just like one that was lost.
  std::set<int> onceOnly;
  std::set<int> noTextReturn;
  for (const EngineMessage& m : engineMessages()) {
    if (m.onceOnly) onceOnly.insert(m.number);
    if (m.noTextReturn) noTextReturn.insert(m.number);
  }
  EXPECT_EQ(onceOnly, (std::set<int>{252}));
  EXPECT_EQ(noTextReturn, (std::set<int>{274, 391, 471, 556, 611}));
}

TEST(EngineMessageTable, SymbolsAreUnique) {
  std::set<std::string_view> seen;
  for (const EngineMessage& m : engineMessages()) {
    const std::string_view symbol = m.symbol;
    // The placeholders share the empty symbol and would count as duplicates.
    if (symbol.empty()) continue;
    // The second member is false when the symbol was already in the set.
    EXPECT_TRUE(seen.insert(symbol).second) << symbol;
    if (m.number != 0) {
      EXPECT_TRUE(symbol.starts_with("ERR_")) << m.number;
    }
  }
  EXPECT_EQ(std::string_view(engineMessages()[0].symbol), "n/a");
}

TEST(EngineMessageTable, SelectedRows) {
  struct Case {
    int number;
    int messageClass;
    const char* symbol;
    const char* format;
    const char* parameterText;
    const char* helpText;
  };
  // The texts must match to the last character, including the double space in 363 and the trailing
  // spaces in 234 and 450. Adjacent literals are joined by the compiler, so the pieces of 450 that
  // end in "</" and begin with "a>" form one closing tag.
  const Case kCases[] = {
      {0, 4, "n/a", "(Message number no longer used)", "", ""},
      {4, 6, "ERR_COMPILE_PATT", "", "", ""},
      {12, 3, "ERR_OPEN_FILE", "Can't open %s for \"%s\". Error %s",
       "[filename],[reading/writing],[error message]",
       "Check to see if the file specified has been removed, or access to it has been denied."},
      {81, 13, "ERR_MONITOR_STATE_CHANGE", "%s%-8s%s %s to %s", "", ""},
      {234, 15, "ERR_IPC_DEBUG", "Debug IPC %s ", "", ""},
      {252, 1, "ERR_SEQUENCE_TOO_LONG_WARN",
       "%d sequences ignored because length greater than maximum configured", "[number]",
       "This error is reported to the user for each search on the database. See errors 238 and 239 "
       "above"},
      {267, 18, "ERR_FAIL_LOCK_FILE", "Failed to lock file %s - error: %s",
       "[file name],[error message from operating system]",
       "The error message from the operating system should describe the cause"},
      {307, 13, "ERR_SUCCESS_UPDATE_REGISTRY",
       "Updated registry key %s\\%s=%s on remote computer %s", "", ""},
      {363, 21, "ERR_OVER_MAX_SEARCHES_PER_USR",
       "The maximum number of searches per user (%d) has been exceeded.  The most complete search "
       "is %d%% complete.",
       "", ""},
      {381, 19, "ERR_ADVERT_OK", "%s", "", ""},
      {432, 4, "ERR_FAILED_TO_ALLOCATE_MEMORY", "Out of memory - (malloc/calloc/new)", "", ""},
      {450, 18, "ERR_SESSION_NO_KILL_PRIVILGE",
       "You don't have sufficient privileges to change this search. Please <a "
       "href=\"../cgi/login.pl?action=logout&display=login_prompt&referer=%s&sessionID=%s\">login</"
       "a> as a user "
       "with sufficient rights or ",
       "", ""},
      {454, 0, "ERR_TASKID_INVALID",
       "Cannot use taskID %.0f. Perhaps it is being used by another search. %s", "", ""},
      {509, 7, "ERR_MUTEX_FAILED", "Mutex error (%s) - error code: %u",
       "[function call][error code]", "Low level mutex error. Please contact Tessolin"},
      {604, 11, "ERR_MAIL_CMC_NOT_SUPPORTED", "CMC is not supported any more to send mails.", "",
       "Please configure an alternative method like Mapi or SendMail."},
      {615, 1, "ERR_ERROR_FROM_NODE", "%s", "[text]",
       "Error from the node displayed on the master."},
      {628, 1, "ERR_DECOY_PEP_RAND_CUTTING_SITES",
       "Decoy sequence type is set to DecoyTypeSpecific 4. This version of Korvex may introduce "
       "cutting sites in "
       "decoy peptides.",
       "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.number);
    const EngineMessage& m = engineMessages()[c.number];
    EXPECT_EQ(m.messageClass, c.messageClass);
    EXPECT_STREQ(m.symbol, c.symbol);
    EXPECT_STREQ(m.format, c.format);
    EXPECT_STREQ(m.parameterText, c.parameterText);
    EXPECT_STREQ(m.helpText, c.helpText);
  }
}

TEST(EngineMessageTable, ClassesOfNotableMessages) {
  const auto& outOfMemory = engineMessageClassOf(engineMessages()[432]);
  // The flags are compared as a whole, so an extra flag on this class fails too. The two checks on
  // row 381 further down test single bits and allow others.
  EXPECT_EQ(outOfMemory.flags, CLASS_FATAL | CLASS_MAIL);
  EXPECT_STREQ(outOfMemory.heading, "The following serious system error has occurred:");

  // A node's error is shown on the master as a warning.
  EXPECT_EQ(engineMessageClassOf(engineMessages()[615]).flags, CLASS_WARNING | CLASS_COLLECT);

  const auto& bare = engineMessageClassOf(engineMessages()[381]);
  EXPECT_TRUE(bare.flags & CLASS_NO_NUMBER);
  EXPECT_TRUE(bare.flags & CLASS_NO_ERROR_LOG);
}

TEST(EngineMessageTable, FormatsAreValidOnGlibc) {
  for (const EngineMessage& m : engineMessages()) {
    SCOPED_TRACE(m.number);
    const std::string_view format = m.format;
    // The parser below refuses this prefix as well; the separate check makes the cause plain in
    // the test output.
    EXPECT_EQ(format.find("%I64"), std::string_view::npos);
    const auto letters = conversions(format);
    // An ASSERT, since letters is dereferenced below; the first row with a bad format therefore
    // ends the test.
    ASSERT_TRUE(letters.has_value()) << format;
    if (format == kUnused) {
      EXPECT_TRUE(letters->empty());
    }
    // An empty parameter text means undocumented, not without arguments: row 81 has five
    // directives and none documented. Where there is a text the counts must agree, as in row 509
    // with %s and %u against two brackets.
    if (*m.parameterText != '\0') {
      EXPECT_EQ(static_cast<int>(letters->size()), documentedArguments(m.parameterText)) << format;
    }
  }
}

TEST(EngineMessageTable, FormatCheckerRejectsNonPortableDirectives) {
  struct Case {
    const char* format;
    const char* letters;  // null: rejected
  };
  // The long format yields nine letters from ten directives, because %% adds none. An empty string
  // means accepted without arguments, which differs from null.
  const Case kCases[] = {
      {"plain", ""},    {"%s%-8s%d%%%u%c%g%.3f%.0f%08x", "ssducgffx"},
      {"%ld", nullptr}, {"%I64d", nullptr},
      {"%n", nullptr},  {"%d%, next", nullptr},
      {"%*d", nullptr}, {"trailing %", nullptr},
      {"%5%", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    const auto letters = conversions(c.format);
    if (c.letters == nullptr) {
      EXPECT_FALSE(letters.has_value());
    } else {
      ASSERT_TRUE(letters.has_value());
      EXPECT_EQ(*letters, c.letters);
    }
  }
}

}  // namespace
}  // namespace tessolin
