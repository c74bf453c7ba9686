#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "os/threads.h"

namespace velaxis::os {
namespace {

class SystemThreads final : public Threads {
 public:
  Result<void> start_detached(std::string name, std::function<void()> body) override {
    try {
      std::thread([name = std::move(name), body = std::move(body)] {
        set_current_thread_name(name);
        body();
      }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(e.code().value())));
    }
    return {};
  }
};

}  // namespace

Threads& system_threads() {
  static SystemThreads threads;
  return threads;
}

void set_current_thread_name(std::string_view name) {
  // Linux keeps at most 15 bytes and refuses longer names outright: cut the name instead.
  std::string text(name.substr(0, 15));
  (void)::pthread_setname_np(::pthread_self(), text.c_str());
}

}  // namespace velaxis::os
