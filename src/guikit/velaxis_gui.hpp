/*
 * Three of the types own a C handle and free it in their destructor: Client and Files open theirs
 * while being constructed, and Answer adopts one that a call handed out. A failed open does not
 * throw; it shows as a null handle, which ok() tests, and as the code kept in result_. The owner
 * calls of Client replace the contents of the Answer passed in, so one object can serve call after
 * call. Core owns no handle: it is a plain value, copied from C and lent back through view().
 */
#pragma once

// The Velaxis GUI kit for C++ (17 or later): owning wrappers over the C interface of
// velaxis_gui.h, nothing more. Failures are values: each call returns vx_gui_result, and what
// went wrong is error().

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velaxis_gui.h"

namespace velaxis::gui {

struct Core {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;  // creation FILETIME: keep it a 64-bit integer everywhere
  std::string canonical_path;

  static Core from(const vx_gui_core& c) { return Core{c.pid, c.start_time, c.canonical_path}; }
  // The returned struct borrows canonical_path and dangles once this Core is destroyed or its path
  // changes, so the Core must stay alive and untouched through the call that takes the view.
  vx_gui_core view() const { return vx_gui_core{pid, start_time, canonical_path.c_str()}; }
};

class Answer {
 public:
  Answer() = default;
  explicit Answer(vx_gui_answer* a) noexcept : a_(a) {}
  Answer(Answer&& o) noexcept : a_(std::exchange(o.a_, nullptr)) {}
  // Swapping leaves the old handle in o, whose destructor frees it. When o is a temporary, that
  // happens at the end of the assignment statement; self-assignment changes nothing.
  Answer& operator=(Answer&& o) noexcept {
    std::swap(a_, o.a_);
    return *this;
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { vx_gui_answer_free(a_); }

  explicit operator bool() const noexcept { return a_ != nullptr; }
  vx_gui_status status() const { return vx_gui_answer_status(a_); }
  vx_gui_reason reason() const { return vx_gui_answer_reason(a_); }
  vx_gui_next_step next_step() const { return vx_gui_answer_next_step(a_); }
  std::string status_word() const { return text(vx_gui_answer_status_word(a_)); }
  std::optional<std::string> reason_word() const { return optional_text(vx_gui_answer_reason_word(a_)); }
  std::optional<std::string> error() const { return optional_text(vx_gui_answer_error(a_)); }
  std::optional<std::string> actual_sha256() const { return optional_text(vx_gui_answer_actual_sha256(a_)); }
  unsigned http_status() const { return vx_gui_answer_http_status(a_); }
  std::string body() const { return text(vx_gui_answer_body(a_)); }
  std::optional<Core> core() const {
    vx_gui_core c{};
    if (!vx_gui_answer_core(a_, &c)) return std::nullopt;
    return Core::from(c);
  }
  std::optional<std::uint64_t> boot_epoch() const {
    std::uint64_t e = 0;
    if (!vx_gui_answer_boot_epoch(a_, &e)) return std::nullopt;
    return e;
  }
  std::optional<std::int64_t> os_error_code() const {
    std::int64_t c = 0;
    if (!vx_gui_answer_os_error_code(a_, &c)) return std::nullopt;
    return c;
  }
  std::optional<bool> idempotent() const {
    // One int carries three states: -1 gives nullopt, 0 gives false and 1 gives true. A 2 would
    // also read as false.
    const int i = vx_gui_answer_idempotent(a_);
    if (i < 0) return std::nullopt;
    return i == 1;
  }

 private:
  // Null turns into an empty string here, so a caller cannot tell the two apart. optional_text
  // keeps the difference: null is nullopt, while an empty text is an engaged optional.
  static std::string text(const char* s) { return s != nullptr ? s : ""; }
  static std::optional<std::string> optional_text(const char* s) {
    if (s == nullptr) return std::nullopt;
    return std::string(s);
  }
  vx_gui_answer* a_ = nullptr;
};

class Client {
 public:
  // Reads this process's identity; check ok() (and result()) before use.
  explicit Client(const std::string& session_id, std::uint16_t port = 0) {
    vx_gui_client_options options{};
    options.size = sizeof options;
    options.session_id = session_id.c_str();
    options.port = port;
    result_ = vx_gui_client_create(&options, &c_);
  }
  explicit Client(const vx_gui_client_options& options) { result_ = vx_gui_client_create(&options, &c_); }
  // Deleting the copies also keeps the compiler from generating moves, so the handle stays with
  // one object and is destroyed once. Hold a Client by pointer if it must change hands.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { vx_gui_client_destroy(c_); }

  bool ok() const noexcept { return c_ != nullptr; }
  vx_gui_result result() const noexcept { return result_; }
  // After a failed create there is no handle to ask, so this is empty and only result() tells what
  // happened.
  std::string error() const { return c_ != nullptr ? vx_gui_client_error(c_) : ""; }

  vx_gui_result ping(std::uint64_t* epoch = nullptr) { return vx_gui_ping(c_, epoch, nullptr); }

  // `answer` is set whenever a reply came (a 200 answer, a rejection, an unreadable answer).
  vx_gui_result owner_start(const std::string& path, const std::string& arg, Answer& answer,
                            const std::optional<Core>& stale = std::nullopt, unsigned flags = 0) {
    vx_gui_answer* a = nullptr;
    vx_gui_core view{};
    // The view borrows from stale, which outlives the call. Without stale the C side gets a null
    // pointer, not a zeroed core.
    if (stale) view = stale->view();
    const auto r = vx_gui_owner_start(c_, path.c_str(), arg.c_str(), stale ? &view : nullptr, flags, &a);
    // Assigned whatever r says: if the call left a null, answer becomes empty, so a reply from an
    // earlier call cannot pass for this one's.
    answer = Answer(a);
    return r;
  }
  vx_gui_result owner_stop(Answer& answer) {
    vx_gui_answer* a = nullptr;
    const auto r = vx_gui_owner_stop(c_, &a);
    answer = Answer(a);
    return r;
  }

  std::uint32_t pid() const { return vx_gui_client_pid(c_); }
  std::uint64_t start_time() const { return vx_gui_client_start_time(c_); }
  std::uint64_t epoch() const { return vx_gui_client_epoch(c_); }
  std::uint64_t generation() const { return vx_gui_client_generation(c_); }
  std::optional<Core> core() const {
    vx_gui_core c{};
    if (!vx_gui_client_core(c_, &c)) return std::nullopt;
    return Core::from(c);
  }
  void set_core(const std::optional<Core>& core) {
    vx_gui_core view{};
    if (core) view = core->view();
    vx_gui_client_set_core(c_, core ? &view : nullptr);
  }
  vx_gui_client* get() noexcept { return c_; }

 private:
  vx_gui_client* c_ = nullptr;
  vx_gui_result result_ = VX_GUI_OK;
};

class Files {
 public:
  // Empty texts: FOLDERID_ProgramData and this process's user.
  explicit Files(const std::string& program_data = {}, const std::string& sid = {}) {
    // Empty strings are passed as null, so an omitted argument and an empty one mean the same.
    result_ = vx_gui_files_open(program_data.empty() ? nullptr : program_data.c_str(),
                                sid.empty() ? nullptr : sid.c_str(), &f_);
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files() { vx_gui_files_close(f_); }

  bool ok() const noexcept { return f_ != nullptr; }
  vx_gui_result result() const noexcept { return result_; }
  std::string error() const { return f_ != nullptr ? vx_gui_files_error(f_) : ""; }

  vx_gui_result acquire_lock() { return vx_gui_lock_acquire(f_); }
  void release_lock() { vx_gui_lock_release(f_); }
  vx_gui_result write_marker(const std::string& proxy_server, const std::string& host, std::uint16_t port) {
    return vx_gui_marker_write(f_, proxy_server.c_str(), host.c_str(), port);
  }
  vx_gui_result renew_marker_if_due() { return vx_gui_marker_renew_if_due(f_); }
  vx_gui_result delete_marker() { return vx_gui_marker_delete(f_); }

 private:
  vx_gui_files* f_ = nullptr;
  vx_gui_result result_ = VX_GUI_OK;
};

}  // namespace velaxis::gui
