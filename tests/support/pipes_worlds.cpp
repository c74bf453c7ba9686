/*
 * Supplies the layers that the pipe cases are run over: the fake in every build, and the system's
 * own pipes as well on Windows. A fake world owns its pipes, while system worlds share one layer,
 * so fresh names come from a counter common to the whole process.
 */
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>

#include "fakes/fake_named_pipes.h"
#include "support/pipes_world.h"

namespace velaxis::test {
namespace {

std::string unique_name() {
  // The counter separates names within a process and the process id separates test programs
  // running side by side: process 4711 gets names ending in 4711-1, then 4711-2.
  static std::atomic<int> counter{0};
#ifdef _WIN32
  const auto pid = ::GetCurrentProcessId();
#else
  const int pid = 0;  // the fake's names are its own
#endif
  return R"(\\.\pipe\velaxis-conformance-)" + std::to_string(pid) + "-" + std::to_string(++counter);
}

class FakePipesWorld final : public PipesWorld {
 public:
  os::NamedPipes& pipes() override { return pipes_; }
  std::string fresh_name() override { return unique_name(); }
  std::string why_first_instance_is_not_enforced() const override { return {}; }

 private:
  fakes::FakeNamedPipes pipes_;
};

#ifdef _WIN32
class SystemPipesWorld final : public PipesWorld {
 public:
  os::NamedPipes& pipes() override { return os::system_named_pipes(); }
  std::string fresh_name() override { return unique_name(); }
  std::string why_first_instance_is_not_enforced() const override {
    // Only Wine's ntdll exports this function. The module is loaded in every Windows process, so
    // its handle can be looked up without loading it.
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
      return "Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE: a second first instance of a name is created";
    }
    return {};
  }
};
#endif

}  // namespace

std::vector<PipesWorldMaker> pipes_worlds() {
  std::vector<PipesWorldMaker> worlds{{"Fake", true, [] { return std::unique_ptr<PipesWorld>(new FakePipesWorld); }}};
#ifdef _WIN32
  worlds.push_back({"Win32", false, [] { return std::unique_ptr<PipesWorld>(new SystemPipesWorld); }});
#endif
  return worlds;
}

}  // namespace velaxis::test
