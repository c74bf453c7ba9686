// The console user under Wine: session 1 and the prefix's user. The failure paths (no session
// at the console, a refused token) cannot be staged here, since Wine's WTSQueryUserToken
// succeeds for any session; the watchdog's unit tests cover them through the fake session.
#include <gtest/gtest.h>

#include "os/console_session.h"
#include "support/win32/current_user_sid.h"

namespace velaxis {
namespace {

TEST(ConsoleSessionWin32, TheConsoleUserIsThePrefixUser) {
  const auto sid = os::system_console_session().active_user_sid();
  ASSERT_TRUE(sid.has_value());
  EXPECT_TRUE(sid->starts_with("S-1-5-21-")) << *sid;
  // Under Wine the service, the tests and the console user are the same account.
  EXPECT_EQ(*sid, test::current_user_sid());
}

}  // namespace
}  // namespace velaxis
