/*
 * Checks the JSON text produced along three routes: write for an Object built at run time,
 * write_record for a struct described by a Record specialization, and direct calls on a Writer.
 * Objects come out sorted by name, records in declared order. Invalid UTF-8 and unpaired brackets
 * are reported in the result of write or finish, not by the call that causes them. The last test
 * feeds written text back to read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "hub/procedures/owner_params.h"
#include "json/read.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace velaxis::json {
namespace {

// A fixed record shaped like the probe result: booleans, optional texts, declared order that is
// not alphabetical.
struct Probe {
  bool ok = false;
  bool listener_ok = false;
  // An empty optional is written as null rather than left out, so the text has the same five names
  // in every case.
  std::optional<std::string> error_layer;
  std::optional<std::string> error;
  std::string pipe_name;
};

}  // namespace

// An explicit specialization has to stand in a namespace that encloses the primary template, so
// the unnamed namespace is closed before it and opened again below.
template <>
struct Record<Probe> {
  static constexpr std::string_view name = "Probe";
  // Tuple order is output order: moving an entry changes the text write_record gives.
  static constexpr auto fields = std::tuple{
      field("ok", &Probe::ok),
      field("listener_ok", &Probe::listener_ok),
      field("error_layer", &Probe::error_layer),
      field("error", &Probe::error),
      field("pipe_name", &Probe::pipe_name),
  };
};

namespace {

TEST(JsonWriter, ValueObjectsComeOutInByteOrderOfNames) {
  Object answer;
  // Byte order decides the output: Z (0x5A) comes before c (0x63), and 0xC3 after both. The
  // largest u64 must keep all its digits, which a detour through double would lose.
  answer.set("status", "failed")
      .set("reason", nullptr)
      .set("helperBootEpoch", std::uint64_t{18446744073709551615u})
      .set("core", hub::core_identity_json({7, 133'000'000'000'000'000u, "\\\\?\\C:\\core.exe"}))
      .set("\xC3\xA9", true)
      .set("Zeta", std::int64_t{-5})
      .set("status", "started");  // setting a name again replaces its value
  // The last name is passed through as UTF-8 and sorts after every ASCII name.
  EXPECT_EQ(write(answer).value(),
            std::string(R"({"Zeta":-5,"core":{"canonicalPath":"\\\\?\\C:\\core.exe","pid":7,"startTime":133000000000000000},)"
                        R"("helperBootEpoch":18446744073709551615,"reason":null,"status":"started",")") +
                "\xC3\xA9\":true}");

  const Object built{{"b", false}, {"a", std::optional<int>{}}, {"c", Object{}}};
  EXPECT_EQ(write(built).value(), R"({"a":null,"b":false,"c":{}})");
}

TEST(JsonWriter, EscapesByJsonRules) {
  const Object o{{"k\"\\", std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f \xE2\x82\xAC\0", 16)}};
  EXPECT_EQ(write(o).value(), std::string(R"({"k\"\\":"\"\\/\b\f\n\r\t\u0001\u001f)") + "\x7f \xE2\x82\xAC" +
                                  R"(\u0000"})");
}

TEST(JsonWriter, TextThatIsNotUtf8MakesTheDocumentUnwritable) {
  // Bad bytes in three places: a value, a name, and a value one object deeper. A stray 0xFF, an
  // overlong form and an encoded surrogate all give the same message.
  for (const Object& o : {Object{{"path", "C:\\\xFF.exe"}}, Object{{"\xC0\xAF", 1}},
                          Object{{"outer", Object{{"inner", "\xED\xA0\x80"}}}}}) {
    const auto r = write(o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "string is not valid UTF-8");
  }
}

TEST(JsonWriter, FixedRecordsKeepDeclaredOrder) {
  EXPECT_EQ(write_record(Probe{true, true, std::nullopt, std::nullopt, "\\\\.\\pipe\\VelaxisPipeProbe_1_0"}).value(),
            R"({"ok":true,"listener_ok":true,"error_layer":null,"error":null,"pipe_name":"\\\\.\\pipe\\VelaxisPipeProbe_1_0"})");
  EXPECT_EQ(write_record(Probe{false, false, "busy", "probe already running", ""}).value(),
            R"({"ok":false,"listener_ok":false,"error_layer":"busy","error":"probe already running","pipe_name":""})");
  EXPECT_EQ(write_record(owner_protocol::CoreIdentityRecord{1, 2, "c"}).value(), R"({"pid":1,"startTime":2,"canonicalPath":"c"})");
}

// Commas part the values of an array, whatever they are, and nothing else; nesting either way.
TEST(JsonWriter, ArraysPartTheirValuesWithCommas) {
  struct Case {
    const char* what;
    std::function<void(Writer&)> write;
    const char* text;
  };
  const Case cases[] = {
      {"empty", [](Writer& w) { w.begin_array().end_array(); }, "[]"},
      {"one number", [](Writer& w) { w.begin_array().number(5000).end_array(); }, "[5000]"},
      {"every kind of value",
       [](Writer& w) {
         w.begin_array().number(1).string("a").boolean(false).null().object(Object{{"k", 1}}).value(Value("v"));
         // The first end_array closes the empty inner array, the second the outer one.
         w.begin_array().end_array().end_array();
       },
       R"([1,"a",false,null,{"k":1},"v",[]])"},
      {"arrays in arrays",
       [](Writer& w) { w.begin_array().begin_array().number(1).end_array().begin_array().number(2).end_array().end_array(); },
       "[[1],[2]]"},
      {"objects in an array",
       [](Writer& w) {
         w.begin_array().begin_object().key("a").number(1).end_object();
         w.begin_object().key("b").begin_array().string("x").string("y").end_array().end_object().end_array();
       },
       R"([{"a":1},{"b":["x","y"]}])"},
      {"an array among members",
       [](Writer& w) {
         // A key takes no comma before its value, yet the next key needs one although an array has
         // just closed: the state of the object has to survive the nesting.
         w.begin_object().key("lines").begin_array().string("one").string("two").end_array();
         w.key("next").begin_array().end_array().key("last").number(0).end_object();
       },
       R"({"lines":["one","two"],"next":[],"last":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w;
    c.write(w);
    // finish is called on an rvalue and uses the writer up, so each case gets its own.
    EXPECT_EQ(std::move(w).finish().value(), c.text);
  }
}

TEST(JsonWriter, BracketsThatDoNotPairMakeTheDocumentUnwritable) {
  struct Case {
    const char* what;
    std::function<void(Writer&)> write;
    const char* message;
  };
  // The writer holds the error until finish. With an object open inside an open array, the message
  // names the inner one.
  const Case cases[] = {
      {"array left open", [](Writer& w) { w.begin_object().key("a").begin_array(); }, "array left open"},
      {"object left open in an array", [](Writer& w) { w.begin_array().begin_object(); }, "object left open"},
      {"array closed as an object", [](Writer& w) { w.begin_array().end_object(); }, "object closed that was not open"},
      {"object closed as an array", [](Writer& w) { w.begin_object().end_array(); }, "array closed that was not open"},
      {"array never opened", [](Writer& w) { w.end_array(); }, "array closed that was not open"},
      {"object never opened", [](Writer& w) { w.end_object(); }, "object closed that was not open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w;
    c.write(w);
    const auto r = std::move(w).finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

// What the writer produces the reader takes back unchanged, awkward texts included.
TEST(JsonWriter, RoundTripsThroughTheReader) {
  // Length 10 covers the embedded NUL: six single bytes, then the four of the emoji. The numbers
  // sit at the ends of their ranges or next to them.
  const hub::OwnerStartParams p{"C:\\Program Files\\core \"x\".exe",
                                std::string("-c\n\t\x01\0\xF0\x9F\x98\x80", 10),
                                "\xC3\xA9t\xC3\xA9",
                                4294967295u,
                                18446744073709551615u,
                                0,
                                1,
                                hub::CoreIdentity{0, 18446744073709551615u, "\\\\?\\C:\\x"}};
  const auto text = write_record(p);
  ASSERT_TRUE(text.has_value());
  const auto back = read<hub::OwnerStartParams>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace velaxis::json
