/*
 * Turns query text into a Query in two stages: tokenize cuts the text into a token list, and
 * QueryParser walks that list once, from left to right, without backtracking. The small helpers
 * keyword and symbol consume a token only when it matches, which is how optional clauses are
 * tried. Both stages report bad text by throwing QuerySyntaxError, which parseQuery turns into an
 * empty result. Whether the table and columns exist is not checked here.
 */
#include "platform/installer_session/installer_query.h"

#include <locale>

#include "pal/pal_string.h"

namespace korvex::installer_session {

namespace pal = WIDE_CHAR_PAL;

namespace {

struct QuerySyntaxError {};

// Name is a back-ticked word and Text a single-quoted value. They are kept apart from Word so that
// a quoted `WHERE` is taken as a name and never as a keyword.
struct Token {
  enum class Kind { Word, Name, Text, Integer, Symbol, End };
  Kind kind;
  std::u16string text;
};

bool isWordCharacter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'.';
}

std::vector<Token> tokenize(std::u16string_view text) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    const char16_t c = text[at];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++at;
    } else if (c == u'`' || c == u'\'') {
      const std::size_t close = text.find(c, at + 1);
      if (close == std::u16string_view::npos) throw QuerySyntaxError{};
      tokens.push_back({c == u'`' ? Token::Kind::Name : Token::Kind::Text,
                        std::u16string(text.substr(at + 1, close - at - 1))});
      at = close + 1;
    } else if (c == u'<' && at + 1 < text.size() && text[at + 1] == u'>') {
      tokens.push_back({Token::Kind::Symbol, u"<>"});
      at += 2;
    } else if (c == u'*' || c == u',' || c == u'=' || c == u'?') {
      tokens.push_back({Token::Kind::Symbol, std::u16string(1, c)});
      ++at;
    } else if (isWordCharacter(c) || c == u'-') {
      // The first character is taken unconditionally, so a minus sign can only lead: "1-2" becomes
      // the two integers "1" and "-2".
      const std::size_t start = at++;
      while (at < text.size() && isWordCharacter(text[at])) ++at;
      std::u16string word(text.substr(start, at - start));
      const bool number = word.find_first_not_of(u"-0123456789") == std::u16string::npos;
      tokens.push_back({number ? Token::Kind::Integer : Token::Kind::Word, std::move(word)});
    } else {
      throw QuerySyntaxError{};
    }
  }
  tokens.push_back({Token::Kind::End, {}});
  return tokens;
}

class QueryParser {
 public:
  explicit QueryParser(std::u16string_view text) : m_tokens(tokenize(text)) {}

  Query parse() {
    Query query;
    expectKeyword(u"SELECT");
    keyword(u"DISTINCT");
    if (!symbol(u"*")) query.columns = nameList();
    expectKeyword(u"FROM");
    query.table = name();
    if (keyword(u"WHERE")) {
      do query.tests.push_back(test());
      while (keyword(u"AND"));
    }
    if (keyword(u"ORDER")) {
      expectKeyword(u"BY");
      query.orderBy = nameList();
    }
    // Without this check anything left over, such as a second table name, would be silently
    // ignored.
    if (current().kind != Token::Kind::End) throw QuerySyntaxError{};
    return query;
  }

 private:
  QueryTest test() {
    QueryTest test;
    test.column = name();
    if (keyword(u"IS")) {
      test.kind = keyword(u"NOT") ? QueryTest::Kind::IsNotNull : QueryTest::Kind::IsNull;
      expectKeyword(u"NULL");
      return test;
    }
    if (symbol(u"=")) {
      test.kind = QueryTest::Kind::Equal;
    } else if (symbol(u"<>")) {
      test.kind = QueryTest::Kind::NotEqual;
    } else {
      throw QuerySyntaxError{};
    }
    if (symbol(u"?")) {
      // Markers are numbered in the order they appear: in "A = ? AND B = 'x' AND C = ?" the tests
      // get parameters 1, 0 and 2.
      test.parameter = ++m_parameters;
    } else if (current().kind == Token::Kind::Text || current().kind == Token::Kind::Integer) {
      test.value = next().text;
      // Empty text becomes a null value, so a test against '' matches cells that are null.
      if (test.value->empty()) test.value.reset();
    } else {
      throw QuerySyntaxError{};
    }
    return test;
  }

  std::vector<std::u16string> nameList() {
    std::vector<std::u16string> names{name()};
    while (symbol(u",")) names.push_back(name());
    return names;
  }

  std::u16string name() {
    if (current().kind != Token::Kind::Name && current().kind != Token::Kind::Word)
      throw QuerySyntaxError{};
    return next().text;
  }

  bool keyword(std::u16string_view word) {
    if (current().kind != Token::Kind::Word ||
        pal::compareNoCase(current().text, word, std::locale::classic()) != 0)
      return false;
    ++m_at;
    return true;
  }

  void expectKeyword(std::u16string_view word) {
    if (!keyword(word)) throw QuerySyntaxError{};
  }

  bool symbol(std::u16string_view text) {
    if (current().kind != Token::Kind::Symbol || current().text != text) return false;
    ++m_at;
    return true;
  }

  // The index stays in range because the End token is never consumed: each helper checks for
  // another kind of token before it advances.
  const Token& current() const { return m_tokens[m_at]; }
  const Token& next() { return m_tokens[m_at++]; }

  std::vector<Token> m_tokens;
  std::size_t m_at = 0;
  int m_parameters = 0;
};

}  // namespace

std::optional<Query> parseQuery(std::u16string_view text) {
  try {
    return QueryParser(text).parse();
  } catch (const QuerySyntaxError&) {
    return std::nullopt;
  }
}

}  // namespace korvex::installer_session
