// The owner-protocol records read through the same declarative machinery: nested CoreIdentity,
// optional last fields, u32/u64 ranges, declaration order for missing fields and array form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "hub/procedures/owner_params.h"

namespace velaxis::hub {
namespace {

// An open object: the seven required members are there but the closing brace is not, so a row can
// add its own tail. The four numbers differ, which makes a reader that swaps two of them fail the
// comparison.
constexpr std::string_view kStartBody =
    R"({"path":"p","arg":"a","sessionId":"s","ownerPid":1,"ownerStartTime":2,"ownerGeneration":3,)"
    R"("expectedHelperBootEpoch":4)";

// Closes the object after the tail. A tail must be empty or start with its own comma, because
// kStartBody ends right after the value 4.
std::string start_body(std::string_view more) { return std::string(kStartBody) + std::string(more) + "}"; }

// The record kStartBody must decode to, in declaration order, which is also the order of the array
// form. Just the optional last field varies, and std::nullopt is expected both for an absent and
// for a null staleCore.
OwnerStartParams start_params(std::optional<CoreIdentity> stale) {
  return OwnerStartParams{"p", "a", "s", 1, 2, 3, 4, std::move(stale)};
}

TEST(OwnerParamsReader, AcceptsOwnerStart) {
  // In memory this path is \\?\C:\core.exe. The bodies below are raw strings, so their doubled
  // backslashes are JSON escapes and decode to the same text.
  const CoreIdentity stale{7, 8, "\\\\?\\C:\\core.exe"};
  const struct {
    // Owned text, since start_body returns a temporary that a string_view would outlive.
    std::string body;
    OwnerStartParams expected;
  } cases[] = {
      {start_body(""), start_params(std::nullopt)},
      {start_body(R"(,"staleCore":null)"), start_params(std::nullopt)},
      {start_body(R"(,"staleCore":{"canonicalPath":"\\\\?\\C:\\core.exe","startTime":8,"pid":7,"x":{"y":[]}})"),
       start_params(stale)},
      {start_body(R"(,"staleCore":[7,8,"\\\\?\\C:\\core.exe"])"), start_params(stale)},
      {R"(["p","a","s",1,2,3,4])", start_params(std::nullopt)},
      {R"(["p","a","s",1,2,3,4,null])", start_params(std::nullopt)},
      {R"(["p","a","s",1,2,3,4,{"pid":7,"startTime":8,"canonicalPath":"\\\\?\\C:\\core.exe"}])", start_params(stale)},
      // Type and range only: empty texts, zero pid and zero generation are left to the caller.
      {R"({"path":"","arg":"","sessionId":"","ownerPid":0,"ownerStartTime":0,"ownerGeneration":0,)"
       R"("expectedHelperBootEpoch":0})",
       OwnerStartParams{"", "", "", 0, 0, 0, 0, std::nullopt}},
      // The ends of the ranges; "-0" is the integer zero.
      {R"({"path":"p","arg":"a","sessionId":"s","ownerPid":4294967295,"ownerStartTime":18446744073709551615,)"
       R"("ownerGeneration":18446744073709551615,"expectedHelperBootEpoch":-0})",
       OwnerStartParams{"p", "a", "s", 4294967295u, 18446744073709551615u, 18446744073709551615u, 0, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = read_owner_start_params(c.body);
    // Stops the test before *r is touched and prints the reader's own message for the failing row.
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.expected);
  }
}

// Members may come in another order than declared, and path, a field of the start record, is
// unknown here and skipped. The array form needs the five required elements; the sixth, core, may
// be left off the end.
TEST(OwnerParamsReader, AcceptsOwnerStop) {
  const auto stop = [](std::optional<CoreIdentity> core) { return OwnerStopParams{"s", 1, 2, 3, 4, std::move(core)}; };
  const struct {
    std::string_view body;
    OwnerStopParams expected;
  } cases[] = {
      {R"({"sessionId":"s","ownerPid":1,"ownerStartTime":2,"ownerGeneration":3,"expectedHelperBootEpoch":4})",
       stop(std::nullopt)},
      {R"({"core":{"pid":9,"startTime":10,"canonicalPath":"c"},"expectedHelperBootEpoch":4,"ownerGeneration":3,)"
       R"("ownerStartTime":2,"ownerPid":1,"sessionId":"s","path":"ignored"})",
       stop(CoreIdentity{9, 10, "c"})},
      {R"(["s",1,2,3,4])", stop(std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = read_owner_stop_params(c.body);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.expected);
  }
}

struct Rejected {
  std::string_view body;
  std::string_view message;
};

// How a number is written decides its type: 1.0 and 1e3 are floating point and so a wrong type,
// though their values are whole, while 4294967296, one past the u32 maximum, is an integer with an
// invalid value. Integers too large for 64 bits are echoed digit for digit. The column of a bad
// number is its last byte: {"ownerPid": takes 12 bytes and the ten digits end at 22. A null
// staleCore still counts as seen, hence the duplicate.
constexpr Rejected kOwnerStartRejected[] = {
    {R"({"ownerPid":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
    {R"({"ownerPid":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
    {R"({"ownerPid":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
    {R"({"ownerPid":1e3})", "invalid type: floating point `1e3`, expected u32 at line 1 column 15"},
    {R"({"ownerPid":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 15"},
    {R"({"ownerStartTime":18446744073709551616})",
     "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 38"},
    {R"({"ownerGeneration":-18446744073709551616})",
     "invalid value: integer `-18446744073709551616`, expected u64 at line 1 column 40"},
    {R"({"expectedHelperBootEpoch":null})", "invalid type: null, expected u64 at line 1 column 31"},
    {R"({"sessionId":7})", "invalid type: integer `7`, expected a string at line 1 column 14"},
    // Missing fields are reported in declaration order: sessionId before ownerPid.
    {R"({"path":"p","arg":"a","ownerStartTime":2,"ownerGeneration":3,"expectedHelperBootEpoch":4})",
     "missing field `sessionId` at line 1 column 89"},
    // Errors inside the nested identity make the whole body unreadable.
    {R"({"staleCore":{"pid":1,"startTime":2}})", "missing field `canonicalPath` at line 1 column 36"},
    {R"({"staleCore":{"pid":4294967296}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
    {R"({"staleCore":"x"})", "invalid type: string \"x\", expected struct CoreIdentity at line 1 column 16"},
    {R"({"staleCore":true})", "invalid type: boolean `true`, expected struct CoreIdentity at line 1 column 17"},
    {R"({"staleCore":[1,2]})", "invalid length 2, expected struct CoreIdentity with 3 elements at line 1 column 18"},
    {R"({"staleCore":null,"staleCore":null})", "duplicate field `staleCore` at line 1 column 29"},
    // Array form counts every declared field, the optional last one included.
    {R"(["p","a","s",1,2,3])", "invalid length 6, expected struct OwnerStartParams with 8 elements at line 1 column 19"},
    {R"(["p","a","s",1,2,3,4,null,0])", "trailing characters at line 1 column 27"},
    {R"("x")", "invalid type: string \"x\", expected struct OwnerStartParams at line 1 column 3"},
};

// Four elements are refused though five would do, and the message names six because core is
// declared too. In the duplicate row the error is raised while core is being read, so the outer
// record's missing sessionId never comes up.
constexpr Rejected kOwnerStopRejected[] = {
    {R"({})", "missing field `sessionId` at line 1 column 2"},
    {R"(["s",1,2,3])", "invalid length 4, expected struct OwnerStopParams with 6 elements at line 1 column 11"},
    {R"({"core":{"pid":1,"startTime":2,"canonicalPath":"c","canonicalPath":"d"}})",
     "duplicate field `canonicalPath` at line 1 column 66"},
    {R"({"core":[]})", "invalid length 0, expected struct CoreIdentity with 3 elements at line 1 column 10"},
};

TEST(OwnerParamsReader, RefusesWithMessageAndPosition) {
  for (const Rejected& c : kOwnerStartRejected) {
    SCOPED_TRACE(std::string(c.body));
    const auto r = read_owner_start_params(c.body);
    // error() is read only once the result is known to hold no value; a body accepted by mistake
    // ends the test here.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
  for (const Rejected& c : kOwnerStopRejected) {
    SCOPED_TRACE(std::string(c.body));
    const auto r = read_owner_stop_params(c.body);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace velaxis::hub
