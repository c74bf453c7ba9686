#include <string>
#include <system_error>
#include <thread>

#include "os/thread_start_error.h"
#include "os/threads.h"

namespace velaxis::os {
namespace {

class SystemThreads final : public Threads {
 public:
  Result<void> start_detached(std::string name, std::function<void()> body) override {
    try {
      std::thread([name = std::move(name), body = std::move(body)] {
        if (!name.empty()) set_current_thread_name(name);
        body();
      }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(thread_start_error(e));
    }
    return {};
  }
};

}  // namespace

Threads& system_threads() {
  static SystemThreads threads;
  return threads;
}

}  // namespace velaxis::os
