/*
 * Supplies the registries the shared cases run on: a fake on every build and, on Windows, the real
 * one beneath HKEY_USERS. A case names keys relative to its world, and key() turns such a name
 * into the full subkey, so the setup calls and the registry under test reach the same place. The
 * Windows world prepares its keys with direct Win32 calls instead of the adapter under test. It
 * also remembers the links it made, because its destructor must remove those before the rest of
 * the tree.
 */
#ifdef _WIN32
#include <windows.h>
#include <winternl.h>

#include "os/utf8.h"
#include "support/win32/current_user_sid.h"
#endif

#include <gtest/gtest.h>

#include <atomic>

#include "fakes/fake_registry.h"
#include "support/registry_world.h"

namespace velaxis::test {
namespace {

class FakeRegistryWorld final : public RegistryWorld {
 public:
  // The root key is added at once, so that a case can open the empty name without making a key
  // first.
  FakeRegistryWorld() { registry_.add_key(key("")); }
  os::Registry& registry() override { return registry_; }
  std::string key(std::string_view name) const override {
    // With this root, key("gone") is "S-1-5-21-7-7-7-1001\Software\Velaxis-conformance\gone".
    const std::string root = "S-1-5-21-7-7-7-1001\\Software\\Velaxis-conformance";
    return name.empty() ? root : root + "\\" + std::string(name);
  }
  void make_key(std::string_view name) override { registry_.add_key(key(name)); }
  void set(std::string_view name, const std::string& value_name, const os::RegistryValue& value) override {
    registry_.set(key(name), value_name, value);
  }
  void delete_key(std::string_view name) override { registry_.remove_key(key(name)); }
  // The target is dropped: the fake only marks the key as a link, which is enough for cases that
  // expect a refusal and never follow it.
  std::string make_link(std::string_view name, std::string_view) override {
    registry_.mark_link(key(name));
    return {};
  }

 private:
  fakes::FakeRegistry registry_;
};

#ifdef _WIN32
std::wstring wide(const std::string& text) { return os::utf8_to_wide(text).value(); }

// A scratch key of this user's hive, deleted with everything beneath it afterwards.
class SystemRegistryWorld final : public RegistryWorld {
 public:
  SystemRegistryWorld() {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test processes apart and the counter keeps worlds within one
    // process apart: the second world of process 4120 ends in "-4120-2". root_ must be set before
    // make_key, which reads it through key().
    root_ = current_user_sid() + "\\Software\\Velaxis-conformance-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    make_key("");
  }
  ~SystemRegistryWorld() override {
    for (const auto& link : links_) delete_link(link);
    ::RegDeleteTreeW(HKEY_USERS, wide(root_).c_str());
    ::RegDeleteKeyW(HKEY_USERS, wide(root_).c_str());
  }

  os::Registry& registry() override { return os::system_registry(); }
  std::string key(std::string_view name) const override {
    return name.empty() ? root_ : root_ + "\\" + std::string(name);
  }

  void make_key(std::string_view name) override {
    HKEY made = nullptr;
    // Missing parents are created too, so "target\\below" makes both keys, and a key that already
    // exists is simply opened.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_USERS, wide(key(name)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made,
                                nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(made);
  }

  void set(std::string_view name, const std::string& value_name, const os::RegistryValue& value) override {
    HKEY at = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_USERS, wide(key(name)).c_str(), 0, KEY_SET_VALUE, &at), ERROR_SUCCESS);
    // The size is exactly the bytes given, with no NUL added, which the case on unterminated text
    // relies on.
    EXPECT_EQ(::RegSetValueExW(at, wide(value_name).c_str(), 0, value.type,
                               reinterpret_cast<const BYTE*>(value.data.data()), static_cast<DWORD>(value.data.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(at);
  }

  void delete_key(std::string_view name) override {
    // RegDeleteKeyW refuses a key that has subkeys, so `name` must be a leaf. Handles already open
    // on it stay open but answer that the key is deleted.
    ASSERT_EQ(::RegDeleteKeyW(HKEY_USERS, wide(key(name)).c_str()), ERROR_SUCCESS);
  }

  std::string make_link(std::string_view name, std::string_view target) override {
    HKEY link = nullptr;
    const LSTATUS made =
        ::RegCreateKeyExW(HKEY_USERS, wide(key(name)).c_str(), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                          KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr);
    if (made != ERROR_SUCCESS) return "no registry link can be made here (error " + std::to_string(made) + ")";
    // Noted before the target is set, so the destructor removes the link key even if the next step
    // fails.
    links_.emplace_back(name);
    // A link's target is an absolute kernel path, in which HKEY_USERS is \Registry\User. It is
    // stored without its terminating NUL, hence size() alone in the byte count.
    const std::wstring to = L"\\Registry\\User\\" + wide(key(target));
    const LSTATUS set = ::RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(to.data()),
                                         static_cast<DWORD>(to.size() * sizeof(wchar_t)));
    ::RegCloseKey(link);
    if (set != ERROR_SUCCESS) return "a registry link's target cannot be set here (error " + std::to_string(set) + ")";
    return {};
  }

 private:
  // A link is deleted through a handle on the link itself: any other delete reaches its target.
  void delete_link(const std::string& name) {
    using NtDeleteKeyFn = NTSTATUS(NTAPI*)(HANDLE);
    const auto nt_delete_key =
        reinterpret_cast<NtDeleteKeyFn>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey"));
    HKEY link = nullptr;
    if (nt_delete_key == nullptr ||
        ::RegOpenKeyExW(HKEY_USERS, wide(key(name)).c_str(), REG_OPTION_OPEN_LINK, DELETE, &link) != ERROR_SUCCESS) {
      return;
    }
    nt_delete_key(link);
    ::RegCloseKey(link);
  }

  std::string root_;
  std::vector<std::string> links_;
};
#endif

}  // namespace

std::vector<RegistryWorldMaker> registry_worlds() {
  // Only the factories are built here; a world, and with it any scratch key, comes into being when
  // a case calls make.
  std::vector<RegistryWorldMaker> worlds{{"Fake", true, [] { return std::unique_ptr<RegistryWorld>(new FakeRegistryWorld); }}};
#ifdef _WIN32
  worlds.push_back({"Win32", false, [] { return std::unique_ptr<RegistryWorld>(new SystemRegistryWorld); }});
#endif
  return worlds;
}

}  // namespace velaxis::test
