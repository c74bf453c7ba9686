#include <exception>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "watchdog/periods.h"
#include "watchdog/reason_words.h"
#include "watchdog/watchdog.h"

namespace velaxis::watchdog {

void Watchdog::clean_up(const Clean& verdict, std::string_view label) {
  // On failure the Observation stays, so a later round may try again.
  if (!around_.clear_proxy(verdict, label)) return;
  observations_.remove(verdict.sid);
  // Whichever user it was recorded for: nothing is left to confirm after a clean-up.
  pending_.clear();
}

boost::asio::awaitable<void> Watchdog::renew_observation(std::string_view sid) {
  // N.B. Awaited into a variable: GCC 12 miscompiles co_await inside a condition.
  std::optional<Observation> seen = co_await around_.read_owner_marker(sid);
  // Nothing read leaves an earlier Observation as it was.
  if (seen) observations_.record(sid, std::move(*seen));
}

boost::asio::awaitable<void> Watchdog::run_round(PassKind kind) {
  const CheckVerdict verdict = co_await check_proxy_residue(kind);
  if (const auto* clean = std::get_if<Clean>(&verdict)) {
    clean_up(*clean, "direct");
    co_return;
  }
  if (const auto* bail = std::get_if<Bail>(&verdict)) {
    // The ordinary idle states, never logged.
    if (bail->reason == reason::kProxyDisabled || bail->reason == reason::kNoConsoleUser) co_return;
    std::string message = "bail(";
    message += pass_kind_name(kind);
    message += "): ";
    message += bail->reason;
    log_.write(message);
    co_return;
  }
  std::string message = "pending(";
  message += pass_kind_name(kind);
  message += "): residue suspected, awaiting ";
  message += std::to_string(periods_.confirmation_window.count());
  message += "s confirmation";
  log_.write(message);
  if (kind == PassKind::shutdown) co_return;
  co_await around_.wait(periods_.confirmation_window);
  const CheckVerdict second = co_await check_proxy_residue(kind);
  if (const auto* clean = std::get_if<Clean>(&second)) clean_up(*clean, "after-confirmation");
}

boost::asio::awaitable<void> Watchdog::watchdog_loop() {
  co_await around_.wait(periods_.first_round_delay);
  PassKind kind = PassKind::startup;
  for (;;) {
    // A round that fails (memory exhausted in a reader) is over; the loop goes on.
    try {
      co_await run_round(kind);
    } catch (const std::exception&) {
    }
    kind = PassKind::periodic;
    // Counted from the end of the previous round.
    co_await around_.wait(periods_.round_gap);
  }
}

boost::asio::awaitable<void> Watchdog::shutdown_pass() {
  if (const std::optional<std::string> sid = around_.console_user_sid()) {
    const LockState state = co_await around_.probe_gui_lock(*sid);
    if (state == LockState::held) co_await renew_observation(*sid);
  }
  co_await run_round(PassKind::shutdown);
}

boost::asio::awaitable<void> wait_on_timer(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace velaxis::watchdog
