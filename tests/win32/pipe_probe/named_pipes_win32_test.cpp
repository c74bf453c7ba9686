// The named-pipe adapter against the real system (under Wine here).

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "os/named_pipes.h"
#include "os/win32/own_account_security.h"
#include "pipe_probe/frame.h"
#include "support/bounded_wait.h"

namespace velaxis::os {
namespace {

// The process id keeps test processes running side by side apart; the suffix must differ between
// tests of one process.
std::string unique_name(const char* what) {
  return R"(\\.\pipe\VelaxisAdapterTest_)" + std::to_string(::GetCurrentProcessId()) + "_" + what;
}

std::vector<std::byte> bytes(std::string_view text) {
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  return {p, p + text.size()};
}

TEST(Win32NamedPipes, AcceptsWithoutWaitingThenEchoesAFrameBetweenTwoThreads) {
  const std::string name = unique_name("echo");
  auto server = system_named_pipes().create_instance(name, PipeInstanceKind::first);
  ASSERT_TRUE(server) << server.error().message;
  // Client and server start in this one thread, so an accept that waited here would block before
  // the client is ever opened.
  ASSERT_TRUE((*server)->set_wait_mode(PipeWaitMode::no_wait));
  EXPECT_EQ((*server)->accept().value(), PipeAccept::listening);

  auto client = system_named_pipes().open_client(name);
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_EQ((*server)->accept().value(), PipeAccept::connected);
  // The echo has to block until the client's frame arrives, so waiting is switched back on before
  // any data moves.
  ASSERT_TRUE((*server)->set_wait_mode(PipeWaitMode::wait));

  // The echo runs on a second thread while this one writes and reads as the client. It uses the
  // server by reference, so its result is collected below before the server end is reset.
  auto echoed = std::async(std::launch::async, [&] { return pipe_probe::echo_one_frame(**server); });
  const auto frame = pipe_probe::encode_frame(bytes(pipe_probe::kProbePayload));
  ASSERT_TRUE((*client)->write_all(frame));
  // The echo is expected to return header and payload unchanged, so the buffer takes the whole
  // encoded frame and not just the payload.
  std::vector<std::byte> back(frame.size());
  ASSERT_TRUE((*client)->read_exact(back));
  EXPECT_EQ(back, frame);
  EXPECT_TRUE(test::get_within(echoed, "the echo").has_value());

  // The server end gone, the client's next read fails instead of waiting.
  server->reset();
  std::byte one[1];
  auto after = (*client)->read_exact(one);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, static_cast<std::uint32_t>(ERROR_BROKEN_PIPE));
}

TEST(Win32NamedPipes, TheEchoSideRefusesAFrameOver64KiBAndTheClientSeesThePipeEnd) {
  const std::string name = unique_name("oversized");
  auto server = system_named_pipes().create_instance(name, PipeInstanceKind::first).value();
  auto client = system_named_pipes().open_client(name).value();
  ASSERT_TRUE(server->set_wait_mode(PipeWaitMode::wait));
  // One over the limit, the smallest length that must be refused. Only these four header bytes are
  // sent, so the refusal has to come from the length alone; an echo that went on to read the
  // payload would wait for bytes that never come.
  std::uint32_t length = pipe_probe::kMaxFrameLength + 1;
  std::vector<std::byte> header(4);
  std::memcpy(header.data(), &length, 4);
  ASSERT_TRUE(client->write_all(header));

  // No second thread is needed: the header is already in the pipe when the echo starts reading.
  auto echoed = pipe_probe::echo_one_frame(*server);
  ASSERT_FALSE(echoed);
  // Closing the server end is what ends the client's read below; with it still open and nothing
  // written, that read would have nothing to return.
  server.reset();
  std::byte one[1];
  EXPECT_FALSE(client->read_exact(one));
}

TEST(Win32NamedPipes, AClientThatCameAndWentIsReportedAndCanBeDisconnected) {
  const std::string name = unique_name("gone");
  auto server = system_named_pipes().create_instance(name, PipeInstanceKind::first).value();
  ASSERT_TRUE(server->set_wait_mode(PipeWaitMode::no_wait));
  // The client opens and closes before the server's first accept, so accept must tell a departed
  // client from one still connected and from none at all.
  system_named_pipes().open_client(name).value().reset();
  auto gone = server->accept();
  ASSERT_TRUE(gone) << gone.error().message;
  EXPECT_EQ(*gone, PipeAccept::client_gone);
  // The instance stays tied to the departed client until it is disconnected; only then can it
  // listen again and take the next open.
  auto disconnected = server->disconnect();
  ASSERT_TRUE(disconnected) << disconnected.error().message;
  EXPECT_EQ(*disconnected, PipeDisconnect::disconnected);
  // Ready for the next client again.
  auto ready = server->accept();
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ(*ready, PipeAccept::listening);
  auto next = system_named_pipes().open_client(name);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(server->accept().value(), PipeAccept::connected);
}

TEST(Win32NamedPipes, ANameTakenByAnotherPipeCannotBeCreatedAgain) {
  const std::string name = unique_name("squatted");
  // N.B. Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE (a second creation of a name succeeds), so
  // the squatter allows a single instance, which Wine does enforce; on Windows the first-instance
  // flag refuses the creation already. The fake pipe port covers the flag itself.
  const std::wstring wide(name.begin(), name.end());
  // Held open until after the attempt below, since the name is free again once its last instance
  // is closed.
  HANDLE squatter = ::CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  auto ours = system_named_pipes().create_instance(name, PipeInstanceKind::first);
  EXPECT_FALSE(ours);
  ::CloseHandle(squatter);
}

TEST(Win32NamedPipes, MalformedNamesAreRefusedAsInvalidNames) {
  // In turn: nothing after the prefix, a backslash inside the name, another machine's pipe, no
  // prefix at all, and a byte that is never valid UTF-8. The last is not a raw string because it
  // needs the \xFF escape.
  for (std::string_view bad : {R"(\\.\pipe\)", R"(\\.\pipe\a\b)", R"(\\server\pipe\a)", "pipe", "\\\\.\\pipe\\\xFF"}) {
    SCOPED_TRACE(bad);
    auto checked = system_named_pipes().check_name(bad);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, static_cast<std::uint32_t>(ERROR_INVALID_NAME));
    // Creation must refuse the same names by itself, without relying on the caller to have run
    // check_name first.
    EXPECT_FALSE(system_named_pipes().create_instance(bad, PipeInstanceKind::first));
  }
  EXPECT_TRUE(system_named_pipes().check_name(R"(\\.\pipe\VelaxisPipeProbe_1_0)"));
}

// The user SID of this process's token.
std::vector<BYTE> own_user_sid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // The first query has no buffer and is expected to fail; it only reports the size needed, which
  // the second query then fills.
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
  ::CloseHandle(token);
  // TOKEN_USER holds a pointer to the SID, which lies further on in the same buffer.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const auto* sid = static_cast<const BYTE*>(user->User.Sid);
  // Copied out, because the SID's bytes go away with the local buffer on return.
  return {sid, sid + ::GetLengthSid(user->User.Sid)};
}

// Owner and DACL of a descriptor: the owner is our user, and the protected DACL holds one entry,
// allowing everything to our user only.
void expect_own_account_only(PSECURITY_DESCRIPTOR descriptor) {
  std::vector<BYTE> user = own_user_sid();
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(::EqualSid(owner, user.data()));
  BOOL present = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  // A descriptor with no DACL present would also let everyone in, so this comes before the pointer
  // check.
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);  // a null DACL would grant everyone everything
  // Exactly one entry: a second could grant access to another account.
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  // The SID is stored inline at the end of the entry and SidStart is its first DWORD, so that
  // field's address serves as the SID pointer.
  EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), user.data()));
}

TEST(Win32PipeSecurity, TheDescriptorGrantsOnlyTheProcessAccount) {
  auto descriptor = win32::own_account_only_descriptor();
  ASSERT_TRUE(descriptor) << descriptor.error().message;
  expect_own_account_only(descriptor->get());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor->get(), &control, &revision));
  // The helper does not look at the control bits, so protection against inherited entries is
  // checked here.
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
}

TEST(Win32PipeSecurity, ACreatedInstanceCarriesThatDescriptor) {
  const std::string name = unique_name("security");
  auto server = system_named_pipes().create_instance(name, PipeInstanceKind::first).value();
  // Widening char by char is right only because unique_name yields plain ASCII here.
  const std::wstring wide(name.begin(), name.end());
  // READ_CONTROL is the right that reading the owner and DACL through this handle requires. The
  // open itself succeeds because the client runs under the same account as the server.
  HANDLE client = ::CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << ::GetLastError();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Only the whole descriptor is asked for, not pointers into it; the system allocates it, and the
  // caller releases it with LocalFree.
  const DWORD got = ::GetSecurityInfo(client, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &descriptor);
  ASSERT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS));
  // A fatal assertion in the helper returns from the helper only, so the descriptor and handle are
  // still released below.
  expect_own_account_only(descriptor);
  ::LocalFree(descriptor);
  ::CloseHandle(client);
}

}  // namespace
}  // namespace velaxis::os
