// pipe-probe-load.exe: sends GET /pipe-probe to the running service 100 times, one after the
// other, and reports the latency and the service process's thread count before, at most during,
// and 2 s after the probes. Run by bench/pipe_probe.sh under Wine.

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kProbes = 100;
constexpr unsigned short kPort = 47991;

// Walks the whole process snapshot without stopping at a match, so with several matching processes
// the last one listed wins; 0 means none was found.
DWORD find_service_pid() {
  DWORD pid = 0;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // The size field must be filled in before the first Process32FirstW call, which fails otherwise.
  PROCESSENTRY32W entry{sizeof entry};
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (::_wcsicmp(entry.szExeFile, L"velaxis-helper.exe") == 0) pid = entry.th32ProcessID;
  }
  ::CloseHandle(snapshot);
  return pid;
}

int thread_count(DWORD pid) {
  int n = 0;
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // on each entry.
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{sizeof entry};
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == pid) ++n;
  }
  ::CloseHandle(snapshot);
  return n;
}

// One GET on a fresh connection; the whole reply, or empty on failure.
std::string get(const char* target) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(kPort);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(s, request.data(), static_cast<int>(request.size()), 0);
    char buffer[4096];
    // The request asks for Connection: close, so the end of the reply is the server closing (recv
    // gives 0). An error gives -1 and also ends the loop, keeping what had arrived.
    for (int n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::closesocket(s);
  return reply;
}

}  // namespace

int main() {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  const DWORD pid = find_service_pid();
  if (pid == 0) {
    std::fprintf(stderr, "velaxis-helper.exe is not running\n");
    return 1;
  }
  const int before = thread_count(pid);
  std::atomic<bool> sampling{true};
  // Starts at the idle count, so the reported maximum is never below it.
  std::atomic<int> most{before};
  std::thread sampler([&] {
    while (sampling) {
      // The separate load and store lose no update because only this thread writes the value once
      // it runs. A peak that fits between two samples goes unseen.
      most = std::max(most.load(), thread_count(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  std::vector<double> ms;
  int ok = 0;
  for (int i = 0; i < kProbes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = get("/pipe-probe");
    // Failed probes are timed too, so the latency figures cover all 100 attempts.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // The blank line ending the headers is part of the pattern, so the JSON has to open the body.
    if (reply.find("\r\n\r\n{\"ok\":true,") != std::string::npos) ++ok;
  }
  sampling = false;
  // Joined before the maximum is printed and before the locals it captured by reference go away.
  sampler.join();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int after = thread_count(pid);

  std::sort(ms.begin(), ms.end());
  std::printf("probes %d ok %d\n", kProbes, ok);
  // With 100 sorted samples the median is ms[50] and p90 is ms[90], the 51st and 91st smallest.
  std::printf("latency ms: min %.1f median %.1f p90 %.1f max %.1f\n", ms.front(), ms[ms.size() / 2],
              ms[ms.size() * 9 / 10], ms.back());
  std::printf("service threads: before %d, at most during %d, 2 s after %d\n", before, most.load(), after);
  ::WSACleanup();
  return ok == kProbes ? 0 : 1;
}
