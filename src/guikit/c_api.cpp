// The C interface: thin shells over Client and GuiFiles. Nothing here throws across the
// boundary: allocation failures become VX_GUI_E_NO_MEMORY.

#include <cstring>
#include <memory>
#include <new>

#include "guikit/client.h"
#include "guikit/gui_files.h"
#include "guikit/loopback_transport.h"
#include "guikit/platform.h"
#include "guikit/velaxis_gui.h"
#include "os/clock.h"
#include "os/files.h"

using namespace velaxis::guikit;

// The members are destroyed in reverse order, so client goes before the transport it was built on.
// Keep transport declared first.
struct vx_gui_client {
  std::unique_ptr<Transport> transport;
  std::unique_ptr<Client> client;
  std::string error;
};

// Owns the whole exchange. The text pointers that the vx_gui_answer_ functions return point into
// it and end with vx_gui_answer_free.
struct vx_gui_answer {
  Exchange exchange;
};

struct vx_gui_files {
  std::unique_ptr<GuiFiles> files;
  std::string error;
};

namespace {

// Zero stands for "not set", so a caller cannot ask for a limit of 0 ms: given 0 with fallback
// 3000 yields 3000 ms, given 250 yields 250 ms.
std::chrono::milliseconds or_default(std::uint32_t given, std::uint32_t fallback) {
  return std::chrono::milliseconds(given != 0 ? given : fallback);
}

// Borrows the path instead of copying it: the view is valid while core lives and its
// canonical_path is unchanged.
vx_gui_core core_view(const CoreIdentity& core) {
  return vx_gui_core{core.pid, core.start_time, core.canonical_path.c_str()};
}

const char* text_or_null(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// The gate for the accessors that read a decoded member. It gives null for a null handle and also
// for an exchange without a decoded answer, such as a reply with a status other than 200, so each
// of them needs one check and a fallback.
const OwnerAnswer* decoded(const vx_gui_answer* answer) {
  return answer != nullptr && answer->exchange.answer ? &*answer->exchange.answer : nullptr;
}

// Hands the exchange out as an answer whenever a reply arrived.
vx_gui_result hand_out(vx_gui_client* client, Exchange exchange, vx_gui_answer** answer) {
  // Taken out first because exchange is moved into the new answer below, while the result is still
  // needed for the return.
  const auto result = exchange.result;
  client->error = exchange.error;
  // For other results, such as a refused connection or a timeout, *answer keeps what the caller
  // had in it. Set it to null before the call if it will be freed regardless of the result.
  if (result == VX_GUI_OK || result == VX_GUI_E_HTTP || result == VX_GUI_E_BAD_ANSWER) {
    *answer = new (std::nothrow) vx_gui_answer{std::move(exchange)};
    if (*answer == nullptr) return VX_GUI_E_NO_MEMORY;
  }
  return result;
}

}  // namespace

extern "C" {

// Hands out the client as the very last step. Until then made owns everything, so a failure or an
// exception frees the parts and leaves *out untouched. Port 0 selects kHelperPort, and a time
// limit of 0 selects its default.
vx_gui_result vx_gui_client_create(const vx_gui_client_options* options, vx_gui_client** out) {
  // A size below that of this build's struct is refused, since later fields would be read past the
  // caller's object. A larger one is accepted and its extra fields are ignored.
  if (options == nullptr || out == nullptr || options->session_id == nullptr ||
      options->size < sizeof(vx_gui_client_options)) {
    return VX_GUI_E_INVALID_ARGUMENT;
  }
  try {
    // The process's own identity goes into each request's requester, so no client can be made
    // without it.
    auto self = read_self_identity();
    if (!self) return VX_GUI_E_OS;
    auto made = std::make_unique<vx_gui_client>();
    made->transport = make_loopback_transport(options->port != 0 ? options->port : kHelperPort);
    ClientSettings settings{options->session_id, or_default(options->ping_timeout_ms, VX_GUI_PING_TIMEOUT_MS),
                            or_default(options->owner_start_timeout_ms, VX_GUI_OWNER_START_TIMEOUT_MS),
                            or_default(options->owner_stop_timeout_ms, VX_GUI_OWNER_STOP_TIMEOUT_MS)};
    made->client = std::make_unique<Client>(*made->transport, std::move(settings), *self);
    *out = made.release();
    return VX_GUI_OK;
  } catch (const std::bad_alloc&) {
    return VX_GUI_E_NO_MEMORY;
  }
}

void vx_gui_client_destroy(vx_gui_client* client) { delete client; }

// Points into the client's own string: copy the text before the next call on this client, which
// may replace it.
const char* vx_gui_client_error(const vx_gui_client* client) { return client != nullptr ? client->error.c_str() : ""; }

// Both outputs are optional and are written only after a successful ping. On failure they keep
// their values and the text is in vx_gui_client_error.
vx_gui_result vx_gui_ping(vx_gui_client* client, uint64_t* epoch, char digest[65]) {
  if (client == nullptr) return VX_GUI_E_INVALID_ARGUMENT;
  try {
    PingResult ping;
    const auto result = client->client->ping(ping, client->error);
    if (result != VX_GUI_OK) return result;
    if (epoch != nullptr) *epoch = ping.epoch;
    // Client::ping accepts a digest of exactly 64 characters, so 65 bytes copy it together with
    // its terminating zero.
    if (digest != nullptr) std::memcpy(digest, ping.digest.c_str(), 65);
    return VX_GUI_OK;
  } catch (const std::bad_alloc&) {
    return VX_GUI_E_NO_MEMORY;
  }
}

// stale may be null, but if given it needs a path. Without it, Client::owner_start may still name
// the core it kept from an earlier run of the service.
vx_gui_result vx_gui_owner_start(vx_gui_client* client, const char* path, const char* arg, const vx_gui_core* stale,
                                 unsigned flags, vx_gui_answer** answer) {
  if (client == nullptr || path == nullptr || arg == nullptr || answer == nullptr ||
      (stale != nullptr && stale->canonical_path == nullptr)) {
    return VX_GUI_E_INVALID_ARGUMENT;
  }
  try {
    std::optional<CoreIdentity> named;
    if (stale != nullptr) named = CoreIdentity{stale->pid, stale->start_time, stale->canonical_path};
    // VX_GUI_START_FRESH is the one flag looked at, other bits have no effect. It moves to a new
    // generation before the request is built.
    return hand_out(client, client->client->owner_start(path, arg, named, (flags & VX_GUI_START_FRESH) != 0), answer);
  } catch (const std::bad_alloc&) {
    return VX_GUI_E_NO_MEMORY;
  }
}

vx_gui_result vx_gui_owner_stop(vx_gui_client* client, vx_gui_answer** answer) {
  if (client == nullptr || answer == nullptr) return VX_GUI_E_INVALID_ARGUMENT;
  try {
    return hand_out(client, client->client->owner_stop(), answer);
  } catch (const std::bad_alloc&) {
    return VX_GUI_E_NO_MEMORY;
  }
}

// This getter and the ones and setters down to vx_gui_client_set_generation dereference client
// without a check, so they need a live handle, unlike the calls above that return
// VX_GUI_E_INVALID_ARGUMENT for null.
uint32_t vx_gui_client_pid(const vx_gui_client* client) { return client->client->self().pid; }
uint64_t vx_gui_client_start_time(const vx_gui_client* client) { return client->client->self().start_time; }
uint64_t vx_gui_client_epoch(const vx_gui_client* client) { return client->client->epoch(); }
uint64_t vx_gui_client_generation(const vx_gui_client* client) { return client->client->generation(); }

// Returns 1 and fills *core if a core is kept, otherwise 0 with *core untouched. The path belongs
// to the client and goes stale when a later start, stop or vx_gui_client_set_core changes the kept
// core.
int vx_gui_client_core(const vx_gui_client* client, vx_gui_core* core) {
  const auto& kept = client->client->core();
  if (!kept || core == nullptr) return 0;
  *core = core_view(*kept);
  return 1;
}

void vx_gui_client_set_identity(vx_gui_client* client, uint32_t pid, uint64_t start_time) {
  client->client->set_identity({pid, start_time});
}
// A null core, or one without a path, stands for "no core" and is passed on as nullopt.
void vx_gui_client_set_core(vx_gui_client* client, const vx_gui_core* core) {
  if (core == nullptr || core->canonical_path == nullptr) {
    client->client->restore_core(std::nullopt);
  } else {
    client->client->restore_core(CoreIdentity{core->pid, core->start_time, core->canonical_path});
  }
}
void vx_gui_client_set_epoch(vx_gui_client* client, uint64_t epoch) { client->client->set_epoch(epoch); }
void vx_gui_client_set_generation(vx_gui_client* client, uint64_t generation) {
  client->client->set_generation(generation);
}

// UNKNOWN has two meanings here: no decoded answer, or a status word that is not in the table.
// vx_gui_answer_status_word tells them apart, as it returns null just in the first case.
vx_gui_status vx_gui_answer_status(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  return a != nullptr ? status_of(a->status) : VX_GUI_STATUS_UNKNOWN;
}
const char* vx_gui_answer_status_word(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  return a != nullptr ? a->status.c_str() : nullptr;
}
// NONE likewise covers both an answer without a reason and no decoded answer at all.
vx_gui_reason vx_gui_answer_reason(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  return a != nullptr ? reason_of(a->reason) : VX_GUI_REASON_NONE;
}
const char* vx_gui_answer_reason_word(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  return a != nullptr ? text_or_null(a->reason) : nullptr;
}
// Without a decoded answer there is nothing to judge, so the step is to give up. After a timeout
// no answer is handed out, and the caller decides from the call's result.
vx_gui_next_step vx_gui_answer_next_step(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  return a != nullptr ? next_step(*a) : VX_GUI_NEXT_GIVE_UP;
}
// Reads the exchange directly, not through decoded(), as does vx_gui_answer_body: status and body
// matter most when the body could not be decoded.
unsigned vx_gui_answer_http_status(const vx_gui_answer* answer) {
  return answer != nullptr ? answer->exchange.http_status : 0;
}
const char* vx_gui_answer_body(const vx_gui_answer* answer) {
  return answer != nullptr ? answer->exchange.body.c_str() : nullptr;
}
int vx_gui_answer_boot_epoch(const vx_gui_answer* answer, uint64_t* epoch) {
  const auto* a = decoded(answer);
  if (a == nullptr || !a->helper_boot_epoch || epoch == nullptr) return 0;
  *epoch = *a->helper_boot_epoch;
  return 1;
}
int vx_gui_answer_core(const vx_gui_answer* answer, vx_gui_core* core) {
  const auto* a = decoded(answer);
  if (a == nullptr || !a->core || core == nullptr) return 0;
  *core = core_view(*a->core);
  return 1;
}
// Three-valued: 1 for true, 0 for false, -1 if the member is absent or no answer was decoded.
// Testing it as a plain boolean would take -1 for true.
int vx_gui_answer_idempotent(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  if (a == nullptr || !a->idempotent) return -1;
  return *a->idempotent ? 1 : 0;
}
const char* vx_gui_answer_session_id(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  return a != nullptr ? text_or_null(a->session_id) : nullptr;
}
const char* vx_gui_answer_error(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  return a != nullptr ? text_or_null(a->error) : nullptr;
}
// The return value says whether a code was present, since any number, 0 included, could be the
// code itself.
int vx_gui_answer_os_error_code(const vx_gui_answer* answer, int64_t* code) {
  const auto* a = decoded(answer);
  if (a == nullptr || !a->os_error_code || code == nullptr) return 0;
  *code = *a->os_error_code;
  return 1;
}
const char* vx_gui_answer_actual_sha256(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  return a != nullptr ? text_or_null(a->actual_sha256) : nullptr;
}
const char* vx_gui_answer_stale_core_disposition(const vx_gui_answer* answer) {
  const auto* a = decoded(answer);
  return a != nullptr ? text_or_null(a->stale_core_disposition) : nullptr;
}
void vx_gui_answer_free(vx_gui_answer* answer) { delete answer; }

// Each null argument is looked up from the system, each given one is used as it stands. On failure
// no handle is handed out, so the result code is all the caller learns.
vx_gui_result vx_gui_files_open(const char* program_data, const char* sid, vx_gui_files** out) {
  if (out == nullptr) return VX_GUI_E_INVALID_ARGUMENT;
  try {
    auto made = std::make_unique<vx_gui_files>();
    GuiFilesPlace place;
    if (program_data != nullptr) {
      place.program_data = program_data;
    } else {
      auto known = known_program_data();
      if (!known) return VX_GUI_E_OS;
      place.program_data = std::move(*known);
    }
    if (sid != nullptr) {
      place.sid = sid;
    } else {
      auto own = own_user_sid();
      if (!own) return VX_GUI_E_OS;
      place.sid = std::move(*own);
    }
    auto self = read_self_identity();
    if (!self) return VX_GUI_E_OS;
    place.pid = self->pid;
    // place is moved from here, so its folder, sid and pid must all be filled in before this line.
    made->files = std::make_unique<GuiFiles>(velaxis::os::system_files(), velaxis::os::system_clock(), std::move(place));
    *out = made.release();
    return VX_GUI_OK;
  } catch (const std::bad_alloc&) {
    return VX_GUI_E_NO_MEMORY;
  }
}

void vx_gui_files_close(vx_gui_files* files) { delete files; }

const char* vx_gui_files_error(const vx_gui_files* files) { return files != nullptr ? files->error.c_str() : ""; }

// The result comes from GuiFiles, which receives the handle's error string to write to;
// vx_gui_files_error then reads it. The marker functions below work the same way.
vx_gui_result vx_gui_lock_acquire(vx_gui_files* files) {
  if (files == nullptr) return VX_GUI_E_INVALID_ARGUMENT;
  try {
    return files->files->acquire_lock(files->error);
  } catch (const std::bad_alloc&) {
    return VX_GUI_E_NO_MEMORY;
  }
}

// Null is ignored, so cleanup code can call this even if vx_gui_files_open failed and left a null
// handle.
void vx_gui_lock_release(vx_gui_files* files) {
  if (files != nullptr) files->files->release_lock();
}

vx_gui_result vx_gui_marker_write(vx_gui_files* files, const char* proxy_server, const char* host, uint16_t port) {
  if (files == nullptr || proxy_server == nullptr || host == nullptr) return VX_GUI_E_INVALID_ARGUMENT;
  try {
    return files->files->write_marker(proxy_server, host, port, files->error);
  } catch (const std::bad_alloc&) {
    return VX_GUI_E_NO_MEMORY;
  }
}

vx_gui_result vx_gui_marker_renew_if_due(vx_gui_files* files) {
  if (files == nullptr) return VX_GUI_E_INVALID_ARGUMENT;
  try {
    return files->files->renew_marker_if_due(files->error);
  } catch (const std::bad_alloc&) {
    return VX_GUI_E_NO_MEMORY;
  }
}

vx_gui_result vx_gui_marker_delete(vx_gui_files* files) {
  if (files == nullptr) return VX_GUI_E_INVALID_ARGUMENT;
  try {
    return files->files->delete_marker(files->error);
  } catch (const std::bad_alloc&) {
    return VX_GUI_E_NO_MEMORY;
  }
}

}  // extern "C"
