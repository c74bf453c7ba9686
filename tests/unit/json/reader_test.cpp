// The reader's refusals, pinned with their exact texts and positions (line from 1, column = bytes
// of the line consumed when the problem was found, the offending byte included), on the smallest
// record, StartParams.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "hub/procedures/start_params.h"

namespace velaxis::hub {
namespace {

struct Rejected {
  std::string_view body;
  std::string_view message;
};

// Record-level refusals.
constexpr Rejected kRecordErrors[] = {
    {R"({})", "missing field `path` at line 1 column 2"},
    {R"({"path":"a"})", "missing field `arg` at line 1 column 12"},
    {R"({"arg":"b"})", "missing field `path` at line 1 column 11"},
    // Reported on the second key, before its value is looked at; equal values do not help.
    {R"({"path":"a","path":"a","arg":"b"})", "duplicate field `path` at line 1 column 18"},
    {R"({"arg":"b","path":"a","arg":7})", "duplicate field `arg` at line 1 column 27"},
    {R"(["a"])", "invalid length 1, expected struct StartParams with 2 elements at line 1 column 5"},
    {R"([])", "invalid length 0, expected struct StartParams with 2 elements at line 1 column 2"},
    // An element beyond the last field is refused where it starts.
    {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
    {R"(["a","b",])", "trailing comma at line 1 column 10"},
    {R"("x")", "invalid type: string \"x\", expected struct StartParams at line 1 column 3"},
    {R"(7)", "invalid type: integer `7`, expected struct StartParams at line 1 column 1"},
    {R"(null)", "invalid type: null, expected struct StartParams at line 1 column 4"},
    // Type errors name the value as read; containers are named at their opening bracket.
    {R"({"path":5,"arg":"b"})", "invalid type: integer `5`, expected a string at line 1 column 9"},
    {R"({"path":-1.5e3})", "invalid type: floating point `-1.5e3`, expected a string at line 1 column 14"},
    {R"({"path":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
    {R"({"path":false})", "invalid type: boolean `false`, expected a string at line 1 column 13"},
    {R"({"path":null})", "invalid type: null, expected a string at line 1 column 12"},
    {R"({"path":{"x":1}})", "invalid type: map, expected a string at line 1 column 9"},
    {R"({"path":[]})", "invalid type: sequence, expected a string at line 1 column 9"},
    {R"([1,"b"])", "invalid type: integer `1`, expected a string at line 1 column 2"},
    // A syntax error inside the offending value wins over the type error.
    {R"({"path":tru})", "expected ident at line 1 column 12"},
};

// Syntax refusals, met anywhere in the text (in known and in skipped members alike).
constexpr Rejected kSyntaxErrors[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"  \n ", "EOF while parsing a value at line 2 column 1"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {R"({"path")", "EOF while parsing an object at line 1 column 7"},
    {R"({"path":)", "EOF while parsing a value at line 1 column 8"},
    {R"({"path":"a")", "EOF while parsing an object at line 1 column 11"},
    {R"({"path":"a",)", "EOF while parsing a value at line 1 column 12"},
    {R"({"path":"a)", "EOF while parsing a string at line 1 column 10"},
    {R"({"x":[1,2)", "EOF while parsing a list at line 1 column 9"},
    {R"(["a")", "EOF while parsing a list at line 1 column 4"},
    {R"({"x":})", "expected value at line 1 column 6"},
    {R"({"x":+1})", "expected value at line 1 column 6"},
    {R"({"path" "a"})", "expected `:` at line 1 column 9"},
    {R"({"path":"a" "arg":"b"})", "expected `,` or `}` at line 1 column 13"},
    {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
    {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
    {R"({"path":"a","arg":"b" "c"})", "expected `,` or `}` at line 1 column 23"},
    {R"({1:2})", "key must be a string at line 1 column 2"},
    {R"({,})", "key must be a string at line 1 column 2"},
    {R"({"path":"a","arg":"b",})", "trailing comma at line 1 column 23"},
    {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
    {R"({"path":"a","arg":"b"} x)", "trailing characters at line 1 column 24"},
    {R"({"path":"a","arg":"b"}{})", "trailing characters at line 1 column 23"},
    {R"({"x":nul})", "expected ident at line 1 column 9"},
    {R"({"x":nul)", "EOF while parsing a value at line 1 column 8"},
    // Numbers follow the grammar: no leading zeros, digits after '-', '.' and the exponent.
    {R"({"x":01})", "invalid number at line 1 column 7"},
    {R"({"x":-})", "invalid number at line 1 column 7"},
    {R"({"x":1.})", "invalid number at line 1 column 8"},
    {R"({"x":1e+})", "invalid number at line 1 column 9"},
    {R"({"x":.5})", "expected value at line 1 column 6"},
    {R"({"x":1.5.})", "expected `,` or `}` at line 1 column 9"},
    // Strings: escapes, control characters, UTF-16 surrogates, UTF-8.
    {R"({"path":"a\qb"})", "invalid escape at line 1 column 12"},
    {R"({"path":"\u12G4"})", "invalid escape at line 1 column 14"},
    {"{\"path\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"{\"x\":\"\n\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {R"({"path":"\uD83D"})", "lone leading surrogate in hex escape at line 1 column 16"},
    {R"({"path":"\uD83D\n"})", "lone leading surrogate in hex escape at line 1 column 17"},
    {R"({"path":"\uD83D\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
    {R"({"path":"\uDE00"})", "lone trailing surrogate in hex escape at line 1 column 15"},
    {R"({"x":"\uD83D\uDE00\uDE00"})", "lone trailing surrogate in hex escape at line 1 column 24"},
    {"{\"path\":\"\xC3\"}", "invalid unicode code point at line 1 column 11"},
    {"{\"path\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 10"},
    {"{\"path\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 12"},
    {"{\"path\":\"\xF4\x90\x80\x80\"}", "invalid unicode code point at line 1 column 13"},
    {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    // Lines count '\n' only; a '\r' before it is an ordinary byte of the previous line.
    {"{\r\n  \"path\": \"a\",\r\n  \"path\": 1\r\n}", "duplicate field `path` at line 3 column 8"},
    {"{\n\"path\":\"a\",\n\"arg\":\"b\"\n}\n\n x", "trailing characters at line 6 column 2"},
};

TEST(JsonReader, RefusesWithMessageAndPosition) {
  auto check = [](const auto& cases) {
    for (const Rejected& c : cases) {
      SCOPED_TRACE(std::string(c.body));
      const auto r = read_start_params(c.body);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.message);
    }
  };
  check(kRecordErrors);
  check(kSyntaxErrors);
}

TEST(JsonReader, ErrorCarriesLineAndColumn) {
  const auto r = read_start_params("{\n  \"path\": \"a\"\n}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line, 3u);
  EXPECT_EQ(r.error().column, 1u);
  EXPECT_EQ(r.error().message, "missing field `arg` at line 3 column 1");
}

struct Accepted {
  std::string_view body;
  StartParams expected;
};

const Accepted kAccepted[] = {
    {R"({"path":"a","arg":"b"})", {"a", "b"}},
    {R"({"arg":"b","path":"a"})", {"a", "b"}},
    {" \t\r\n[\"a\" , \"b\"] \n", {"a", "b"}},
    {R"({"path":"","arg":""})", {"", ""}},
    // Unknown members are skipped whatever they hold, and may repeat.
    {R"({"x":{"path":1,"y":[[],{},null,true,false,-0.5E-3,"\""]},"path":"a","x":2,"arg":"b","z":[]})", {"a", "b"}},
    {R"({"PATH":1,"path ":2,"path":"a","arg":"b"})", {"a", "b"}},
    // Keys are compared decoded.
    {R"({"p\u0061th":"a","arg":"b"})", {"a", "b"}},
    // Escapes decode to UTF-8; a surrogate pair is one character; UTF-8 passes through.
    {R"({"path":"C:\\core\/x\"\b\f\n\r\t","arg":"\u00e9\u20AC\uD83D\uDE00"})",
     {"C:\\core/x\"\b\f\n\r\t", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}},
    {"{\"path\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\",\"arg\":\"\\u0000\"}",
     {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F", std::string("\0", 1)}},
};

TEST(JsonReader, AcceptsBothFormsAndSkipsUnknownMembers) {
  for (const Accepted& c : kAccepted) {
    SCOPED_TRACE(std::string(c.body));
    const auto r = read_start_params(c.body);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.expected);
  }
}

// Nesting is bounded so that a hostile body cannot exhaust the stack: the record itself is one
// level, and a skipped member may nest 127 more.
TEST(JsonReader, BoundsNesting) {
  const auto nested = [](std::size_t levels) {
    return R"({"path":"a","arg":"b","x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(read_start_params(nested(127)).has_value());

  const auto deep = read_start_params(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column " + std::to_string(26 + 128));

  // Objects and arrays count alike.
  std::string mixed = R"({"x":)";
  for (int i = 0; i < 64; ++i) mixed += R"({"a":[)";
  const auto alternating = read_start_params(mixed);
  ASSERT_FALSE(alternating.has_value());
  EXPECT_EQ(alternating.error().message, "recursion limit exceeded at line 1 column " + std::to_string(5 + 63 * 6 + 6));

  // Far deeper than any stack would take if the reader recursed without a bound.
  const auto hostile = read_start_params(R"({"x":)" + std::string(1'000'000, '['));
  ASSERT_FALSE(hostile.has_value());
  EXPECT_EQ(hostile.error().message, "recursion limit exceeded at line 1 column " + std::to_string(5 + 128));
}

}  // namespace
}  // namespace velaxis::hub
