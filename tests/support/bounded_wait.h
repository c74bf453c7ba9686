#pragma once

// A test that waits for the product to do something must not wait for ever: a fault that keeps
// the product from doing it would hang the binary, and the run would show no failure at all.
// These waits give up after kSafetyNet and throw BoundedWaitExpired, which the test framework
// reports as a failure of the test in which it was thrown (with the text below). The limit is
// a safety net far beyond any wait a passing test makes, never a way to order events.
//
// Header only, and free of the test framework, so the fakes use it too.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace velaxis::test {

inline constexpr std::chrono::seconds kSafetyNet{20};

// The exception carries a last resort: once thrown, the test unwinds, and a product thread still
// stuck (one an async future's destructor joins) would hang that unwinding too. If the exception
// is not done with (caught and destroyed) within a further kSafetyNet, the binary ends with the
// same text instead.
class BoundedWaitExpired : public std::runtime_error {
 public:
  explicit BoundedWaitExpired(const std::string& what) : std::runtime_error(what), disarm_(arm(what)) {}

 private:
  struct Alarm {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  struct Disarm {
    std::shared_ptr<Alarm> alarm;
    ~Disarm() {
      std::lock_guard lock(alarm->mutex);
      alarm->done = true;
      alarm->changed.notify_all();
    }
  };

  static std::shared_ptr<Disarm> arm(const std::string& what) {
    auto alarm = std::make_shared<Alarm>();
    std::thread([alarm, what] {
      std::unique_lock lock(alarm->mutex);
      if (alarm->changed.wait_for(lock, kSafetyNet, [&] { return alarm->done; })) return;
      std::fprintf(stderr, "%s; the test is still stuck %lld s after, ending the binary\n", what.c_str(),
                   static_cast<long long>(kSafetyNet.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }).detach();
    return std::make_shared<Disarm>(Disarm{alarm});
  }

  std::shared_ptr<Disarm> disarm_;  // shared by the copies of the exception; the last one disarms
};

[[noreturn]] inline void wait_expired(std::string_view what, std::source_location where,
                                     std::chrono::milliseconds waited = kSafetyNet) {
  throw BoundedWaitExpired("waited " + std::to_string(waited.count()) + " ms for " + std::string(what) + " (" +
                           where.file_name() + ":" + std::to_string(where.line()) + "), and it never came");
}

// Waits on `changed` (with `lock` held) until `done()` holds, at most `limit`.
template <class Lock, class Done>
void wait_until_within(std::condition_variable& changed, Lock& lock, Done done, std::chrono::milliseconds limit,
                       std::string_view what, std::source_location where = std::source_location::current()) {
  if (!changed.wait_for(lock, limit, std::move(done))) wait_expired(what, where, limit);
}

// Waits on `changed` (with `lock` held) until `done()` holds.
template <class Lock, class Done>
void wait_until(std::condition_variable& changed, Lock& lock, Done done, std::string_view what,
                std::source_location where = std::source_location::current()) {
  wait_until_within(changed, lock, std::move(done), kSafetyNet, what, where);
}

// Waits for anything with wait_for(duration) answering an optional (a one-shot notification)
// and answers its value.
template <class Shot>
auto wait_shot(const Shot& shot, std::string_view what, std::source_location where = std::source_location::current()) {
  auto value = shot.wait_for(kSafetyNet);
  if (!value) wait_expired(what, where);
  return *std::move(value);
}

// Waits for a future (or shared future) and answers what get() does.
template <class Future>
decltype(auto) get_within(Future&& future, std::string_view what,
                          std::source_location where = std::source_location::current()) {
  if (future.wait_for(kSafetyNet) != std::future_status::ready) wait_expired(what, where);
  return std::forward<Future>(future).get();
}

// Waits for a future without taking its value.
template <class Future>
void wait_within(const Future& future, std::string_view what,
                 std::source_location where = std::source_location::current()) {
  if (future.wait_for(kSafetyNet) != std::future_status::ready) wait_expired(what, where);
}

}  // namespace velaxis::test
