#ifndef VELAXIS_GUI_H
#define VELAXIS_GUI_H

/* The Velaxis GUI kit: what a GUI needs to drive VelaxisHelperService, behind a C interface so
 * that a GUI in any language can call it (velaxis_gui.hpp wraps it for C++). docs/gui-kit.md
 * describes it with a complete example; docs/protocol.md is the protocol it speaks.
 *
 * Two objects:
 *   vx_gui_client  the owner protocol: this process's identity (pid and creation FILETIME, read
 *                  once), the boot epoch (learnt from /ping and from every answer), the owner
 *                  generation, and the core the last "started" answer gave. Requests go to
 *                  127.0.0.1 with a time limit per route.
 *   vx_gui_files   the GUI's files under ProgramData\Velaxis: the liveness lock, held without
 *                  sharing, and the proxy-owner marker, written atomically and renewed.
 *
 * Every text is UTF-8 and NUL-terminated. Every function that can fail returns a vx_gui_result;
 * the object's vx_gui_*_error() then says why, in English, until its next call. Out-parameters
 * are left alone on failure. An object is used by one thread at a time. Strings an answer hands
 * out live as long as the answer. */

#include <stddef.h>
#include <stdint.h>

/* velaxis_gui.dll exports these functions; define VX_GUI_DLL when linking against it. The static
 * library needs neither. */
#if defined(_WIN32) && defined(VX_GUI_BUILDING_DLL)
#define VX_GUI_API __declspec(dllexport)
#elif defined(_WIN32) && defined(VX_GUI_DLL)
#define VX_GUI_API __declspec(dllimport)
#else
#define VX_GUI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vx_gui_result {
  VX_GUI_OK = 0,
  VX_GUI_E_INVALID_ARGUMENT = 1, /* a NULL where a value is needed, text that is not UTF-8 */
  VX_GUI_E_CONNECT = 2,          /* nothing accepts on the port: the service is not running */
  VX_GUI_E_TIMEOUT = 3,          /* no whole reply within the route's time limit */
  VX_GUI_E_HTTP = 4,             /* a reply other than 200 (a rejection): see the answer */
  VX_GUI_E_BAD_ANSWER = 5,       /* a 200 reply that is not an answer the kit can read */
  VX_GUI_E_OS = 6,               /* the system refused (files, identity): see the error text */
  VX_GUI_E_LOCK_HELD = 7,        /* another process already holds this user's lock */
  VX_GUI_E_REPARSE_POINT = 8,    /* a link or junction stands where a file or folder belongs */
  VX_GUI_E_NO_MEMORY = 9
} vx_gui_result;

/* The "status" of an owner answer. UNKNOWN: a word this kit does not know (a newer service);
 * vx_gui_answer_status_word() has it. */
typedef enum vx_gui_status {
  VX_GUI_STATUS_UNKNOWN = 0,
  VX_GUI_STATUS_STARTED,
  VX_GUI_STATUS_BUSY,
  VX_GUI_STATUS_STALE_REJECTED,
  VX_GUI_STATUS_EPOCH_MISMATCH,
  VX_GUI_STATUS_FAILED_SLOT_OCCUPIED,
  VX_GUI_STATUS_FAILED_SLOT_EMPTY,
  VX_GUI_STATUS_STOPPED,
  VX_GUI_STATUS_FAILED,
  VX_GUI_STATUS_NOT_RUNNING,
  VX_GUI_STATUS_RECLAIMED,
  VX_GUI_STATUS_MISMATCH,
  VX_GUI_STATUS_NOT_PERMITTED
} vx_gui_status;

/* The "reason" of an owner answer. NONE: no reason member, or null. UNKNOWN: a word this kit
 * does not know; vx_gui_answer_reason_word() has it. */
typedef enum vx_gui_reason {
  VX_GUI_REASON_NONE = 0,
  VX_GUI_REASON_UNKNOWN,
  VX_GUI_REASON_REQUESTER_NOT_ALIVE,
  VX_GUI_REASON_HASH_DEADLINE_EXCEEDED,
  VX_GUI_REASON_HASH_IO_ERROR,
  VX_GUI_REASON_HASH_MISMATCH,
  VX_GUI_REASON_SAME_GENERATION_DIFFERENT_SESSION,
  VX_GUI_REASON_TERMINATE_NOT_CONFIRMED,
  VX_GUI_REASON_NOT_OUR_CORE,
  VX_GUI_REASON_UNVERIFIABLE,
  VX_GUI_REASON_EXIT_NOT_CONFIRMED,
  VX_GUI_REASON_SPAWN_FAILED,
  VX_GUI_REASON_SPAWN_IDENTITY_UNAVAILABLE,
  VX_GUI_REASON_HELPER_TASK_JOIN_FAILED,
  VX_GUI_REASON_RECLAIMED,
  VX_GUI_REASON_NOT_FOUND,
  VX_GUI_REASON_PEER_UNKNOWN,
  VX_GUI_REASON_OTHER_USER,
  VX_GUI_REASON_GENERATION_OUT_OF_RANGE
} vx_gui_reason;

/* What a GUI does next, by answer (docs/protocol.md, "What to do on each answer"). */
typedef enum vx_gui_next_step {
  VX_GUI_NEXT_DONE = 0,         /* the request did what was asked */
  VX_GUI_NEXT_RETRY_NOW,        /* the kit has learnt what was wrong (the epoch): send again */
  VX_GUI_NEXT_RETRY_LATER,      /* a passing state: send the same request again after a pause */
  VX_GUI_NEXT_NEW_GENERATION,   /* this generation is spent: the kit has moved on; send again */
  VX_GUI_NEXT_OTHER_OWNER,      /* another GUI process or session owns the core: leave it */
  VX_GUI_NEXT_GIVE_UP           /* sending it again will not help: tell the user */
} vx_gui_next_step;

/* A core process as the service names it. canonical_path is UTF-8 and belongs to whatever
 * handed the identity out. */
typedef struct vx_gui_core {
  uint32_t pid;
  uint64_t start_time; /* creation FILETIME, 100-ns units since 1601-01-01 UTC */
  const char* canonical_path;
} vx_gui_core;

/* ---- the owner protocol ------------------------------------------------------------------ */

typedef struct vx_gui_client vx_gui_client;
typedef struct vx_gui_answer vx_gui_answer;

typedef struct vx_gui_client_options {
  size_t size;             /* sizeof(vx_gui_client_options): lets later kits add members */
  const char* session_id;  /* the GUI session's identifier; the same for one session; required */
  uint16_t port;           /* 0: 47991 */
  uint32_t ping_timeout_ms;        /* 0: VX_GUI_PING_TIMEOUT_MS */
  uint32_t owner_start_timeout_ms; /* 0: VX_GUI_OWNER_START_TIMEOUT_MS */
  uint32_t owner_stop_timeout_ms;  /* 0: VX_GUI_OWNER_STOP_TIMEOUT_MS */
} vx_gui_client_options;

/* Time limits per route: the service answers /ping at once; /owner-start works within 2.4 s
 * but may then still terminate a new core it cannot identify (up to 1.5 s) and waits for a free
 * worker first; /owner-stop works within 1.6 s. */
#define VX_GUI_PING_TIMEOUT_MS 2000u
#define VX_GUI_OWNER_START_TIMEOUT_MS 10000u
#define VX_GUI_OWNER_STOP_TIMEOUT_MS 6000u

/* owner_start flags */
#define VX_GUI_START_FRESH 1u /* a fresh core: the next generation, so the service replaces ours */

/* Reads this process's identity (GetProcessTimes(GetCurrentProcess(), ...)). */
VX_GUI_API vx_gui_result vx_gui_client_create(const vx_gui_client_options* options, vx_gui_client** out);
VX_GUI_API void vx_gui_client_destroy(vx_gui_client* client);
VX_GUI_API const char* vx_gui_client_error(const vx_gui_client* client);

/* GET /ping: learns the boot epoch; `digest` (optional, 65 bytes) receives the expected core
 * digest, 64 hex digits and a NUL. */
VX_GUI_API vx_gui_result vx_gui_ping(vx_gui_client* client, uint64_t* epoch, char digest[65]);

/* POST /owner-start for the executable `path` with its one argument `arg`. `stale` names a core
 * this GUI left running in an earlier run of the service (a GUI restarted from its saved state
 * passes it); NULL lets the kit name the core of its last "started" answer when that answer came
 * from an earlier run. Pings first when no epoch is known yet. On VX_GUI_OK, VX_GUI_E_HTTP and
 * VX_GUI_E_BAD_ANSWER, *answer receives the answer (free it with vx_gui_answer_free). */
VX_GUI_API vx_gui_result vx_gui_owner_start(vx_gui_client* client, const char* path, const char* arg, const vx_gui_core* stale,
                                 unsigned flags, vx_gui_answer** answer);

/* POST /owner-stop, naming the core of the last "started" answer as `core` (used by the service
 * only when its slot is empty, i.e. after a restart). Moves to the next generation: the service
 * retires the one it was sent with. */
VX_GUI_API vx_gui_result vx_gui_owner_stop(vx_gui_client* client, vx_gui_answer** answer);

VX_GUI_API uint32_t vx_gui_client_pid(const vx_gui_client* client);
VX_GUI_API uint64_t vx_gui_client_start_time(const vx_gui_client* client);
VX_GUI_API uint64_t vx_gui_client_epoch(const vx_gui_client* client); /* 0: not learnt yet */
VX_GUI_API uint64_t vx_gui_client_generation(const vx_gui_client* client);
/* The core of the last "started" answer; 0 when there is none (or it was stopped). */
VX_GUI_API int vx_gui_client_core(const vx_gui_client* client, vx_gui_core* core);

/* Restores the core a GUI saved before it was restarted (a new process of the same GUI), or
 * forgets the kept core (NULL). A restored core counts as one from an earlier run: the next
 * owner-start names it as the stale core, and owner-stop names it as the core. */
VX_GUI_API void vx_gui_client_set_core(vx_gui_client* client, const vx_gui_core* core);

/* For tests and simulators only: present another identity, epoch or generation. A GUI never
 * needs these. */
VX_GUI_API void vx_gui_client_set_identity(vx_gui_client* client, uint32_t pid, uint64_t start_time);
VX_GUI_API void vx_gui_client_set_epoch(vx_gui_client* client, uint64_t epoch);
VX_GUI_API void vx_gui_client_set_generation(vx_gui_client* client, uint64_t generation);

/* The answer, decoded. Strings are NULL when the member is absent or null. */
VX_GUI_API vx_gui_status vx_gui_answer_status(const vx_gui_answer* answer);
VX_GUI_API const char* vx_gui_answer_status_word(const vx_gui_answer* answer);
VX_GUI_API vx_gui_reason vx_gui_answer_reason(const vx_gui_answer* answer);
VX_GUI_API const char* vx_gui_answer_reason_word(const vx_gui_answer* answer);
VX_GUI_API vx_gui_next_step vx_gui_answer_next_step(const vx_gui_answer* answer);
VX_GUI_API unsigned vx_gui_answer_http_status(const vx_gui_answer* answer);
VX_GUI_API const char* vx_gui_answer_body(const vx_gui_answer* answer); /* the reply body as received */
VX_GUI_API int vx_gui_answer_boot_epoch(const vx_gui_answer* answer, uint64_t* epoch);
VX_GUI_API int vx_gui_answer_core(const vx_gui_answer* answer, vx_gui_core* core);
VX_GUI_API int vx_gui_answer_idempotent(const vx_gui_answer* answer); /* 1, 0, or -1 when absent */
VX_GUI_API const char* vx_gui_answer_session_id(const vx_gui_answer* answer);
VX_GUI_API const char* vx_gui_answer_error(const vx_gui_answer* answer);
VX_GUI_API int vx_gui_answer_os_error_code(const vx_gui_answer* answer, int64_t* code);
VX_GUI_API const char* vx_gui_answer_actual_sha256(const vx_gui_answer* answer);
VX_GUI_API const char* vx_gui_answer_stale_core_disposition(const vx_gui_answer* answer);
VX_GUI_API void vx_gui_answer_free(vx_gui_answer* answer);

/* ---- the GUI's files --------------------------------------------------------------------- */

typedef struct vx_gui_files vx_gui_files;

/* `program_data`: the folder the service knows as ProgramData; NULL asks the system for
 * FOLDERID_ProgramData. `sid`: the user's SID in string form; NULL takes this process's user. */
VX_GUI_API vx_gui_result vx_gui_files_open(const char* program_data, const char* sid, vx_gui_files** out);
/* Releases the lock; deletes nothing (a clean exit deletes the marker first). */
VX_GUI_API void vx_gui_files_close(vx_gui_files* files);
VX_GUI_API const char* vx_gui_files_error(const vx_gui_files* files);

/* Creates sessions\<SID> if needed and opens app_alive.lock in it without sharing, for as long
 * as the GUI runs. VX_GUI_E_LOCK_HELD: another GUI of this user runs. */
VX_GUI_API vx_gui_result vx_gui_lock_acquire(vx_gui_files* files);
VX_GUI_API void vx_gui_lock_release(vx_gui_files* files);

/* Writes proxy_owner.json (schema 2, set_at now, this process's pid) to a temporary file and
 * moves it over the marker: a reader sees the old marker or the new one, never part of one.
 * `proxy_server` is the exact ProxyServer text the GUI wrote; `host` a loopback host. */
VX_GUI_API vx_gui_result vx_gui_marker_write(vx_gui_files* files, const char* proxy_server, const char* host, uint16_t port);
/* Rewrites the marker this object wrote when it is a day old (the service ignores one older
 * than 7 days); call it from a timer, hourly say. Nothing to do is VX_GUI_OK. */
VX_GUI_API vx_gui_result vx_gui_marker_renew_if_due(vx_gui_files* files);
/* Deletes the marker this object wrote (a clean exit, after restoring the proxy). */
VX_GUI_API vx_gui_result vx_gui_marker_delete(vx_gui_files* files);

#ifdef __cplusplus
}
#endif

#endif /* VELAXIS_GUI_H */
