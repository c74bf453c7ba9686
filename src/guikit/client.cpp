/*
 * Talks to the service over a Transport and keeps the state that ties one request to the next: the
 * service's boot epoch, this client's generation and the core it was given. A start or stop first
 * makes sure an epoch is known, pinging if needed, then builds its body from the current state and
 * posts it through send. send adopts the epoch found in the answer, and the caller then updates
 * generation and core from the status. That order matters, because the core is recorded under the
 * epoch just adopted.
 */
#include "guikit/client.h"

#include <charconv>
#include <utility>

namespace velaxis::guikit {

namespace {

// Upper-case digits are refused too. The fixed length of 64 is what vx_gui_ping relies on when it
// copies 65 bytes.
bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Accepts one spelling per number: "0" and "42" pass, while "", "042", "+42" and "42x" do not.
// 18446744073709551616 is one more than 64 bits hold, so from_chars reports an error and it is
// refused as well.
std::optional<std::uint64_t> parse_epoch_header(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Client::Client(Transport& transport, ClientSettings settings, SelfIdentity self)
    : transport_(transport), settings_(std::move(settings)), self_(self) {}

// A snapshot of the current epoch and generation: call it after ensure_epoch and after any step of
// generation_, or the request carries old values.
Requester Client::requester() const {
  return Requester{settings_.session_id, self_.pid, self_.start_time, generation_, epoch_};
}

vx_gui_result Client::ping(PingResult& out, std::string& error) {
  auto reply = transport_.exchange({HttpRequest::Method::get, "/ping", {}, settings_.ping_timeout});
  if (!reply) {
    error = reply.error() == TransportFailure::refused ? "nothing accepts on the service's port"
                                                       : "no reply to /ping within its time limit";
    return reply.error() == TransportFailure::refused ? VX_GUI_E_CONNECT : VX_GUI_E_TIMEOUT;
  }
  if (reply->status != 200) {
    error = "/ping answered " + std::to_string(reply->status);
    return VX_GUI_E_HTTP;
  }
  const auto epoch = reply->boot_epoch ? parse_epoch_header(*reply->boot_epoch) : std::nullopt;
  if (!epoch || !is_hex_digest(reply->body)) {
    error = "/ping's reply lacks the boot epoch or the digest";
    return VX_GUI_E_BAD_ANSWER;
  }
  // Set after both checks have passed, so a malformed reply leaves the known epoch and out
  // unchanged.
  epoch_ = *epoch;
  out = PingResult{*epoch, reply->body};
  return VX_GUI_OK;
}

// Epoch 0 means "not known yet". On failure the ping's result and text go into failed, which the
// caller returns as its own exchange.
bool Client::ensure_epoch(Exchange& failed) {
  if (epoch_ != 0) return true;
  PingResult ignored;
  failed.result = ping(ignored, failed.error);
  return failed.result == VX_GUI_OK;
}

Exchange Client::send(const std::string& target, std::string body, std::chrono::milliseconds timeout) {
  Exchange out;
  auto reply = transport_.exchange({HttpRequest::Method::post, target, std::move(body), timeout});
  if (!reply) {
    out.result = reply.error() == TransportFailure::refused ? VX_GUI_E_CONNECT : VX_GUI_E_TIMEOUT;
    out.error = reply.error() == TransportFailure::refused ? "nothing accepts on the service's port"
                                                           : "no reply to " + target + " within its time limit";
    return out;
  }
  out.http_status = reply->status;
  out.body = std::move(reply->body);
  // The body is kept for a rejected request too, so the caller can still read it, but it is not
  // decoded as an answer.
  if (out.http_status != 200) {
    out.result = VX_GUI_E_HTTP;
    out.error = target + " was rejected with " + std::to_string(out.http_status) + ": " + out.body;
    return out;
  }
  auto answer = decode_owner_answer(out.body);
  if (!answer) {
    out.result = VX_GUI_E_BAD_ANSWER;
    out.error = "the answer to " + target + " cannot be read: " + answer.error();
    return out;
  }
  // Every answer carries the current run's epoch: the next request is built against it.
  if (answer->helper_boot_epoch) epoch_ = *answer->helper_boot_epoch;
  out.answer = std::move(*answer);
  return out;
}

Exchange Client::owner_start(const std::string& path, const std::string& arg,
                             const std::optional<CoreIdentity>& stale, bool fresh) {
  // Done before the requester is built, so this request already carries the new number. It stays
  // raised even if the ping below fails.
  if (fresh) ++generation_;
  Exchange out;
  if (!ensure_epoch(out)) return out;
  // A core this process was given in an earlier run of the service is not in the slot of this
  // one: name it, so that the service reclaims it before starting another.
  std::optional<CoreIdentity> named = stale;
  // A core named by the caller takes precedence. Example: a core given under epoch 7 is named once
  // epoch_ is 8, but not while it is still 7.
  if (!named && core_ && core_epoch_ != epoch_) named = core_;
  auto body = owner_start_body(requester(), path, arg, named);
  if (!body) return Exchange{VX_GUI_E_INVALID_ARGUMENT, 0, {}, std::nullopt, "a text is not valid UTF-8"};
  out = send("/owner-start", std::move(*body), settings_.owner_start_timeout);
  if (!out.answer) return out;
  switch (status_of(out.answer->status)) {
    case VX_GUI_STATUS_STARTED:
      if (out.answer->core) {
        core_ = out.answer->core;
        core_epoch_ = epoch_;
      }
      break;
    case VX_GUI_STATUS_STALE_REJECTED:
      // Without a reason the generation was simply too old: 5 becomes 6, and a repeat goes out
      // with 6 even without fresh. With a reason, such as another session holding the same
      // generation, it stays.
      if (!out.answer->reason) ++generation_;
      break;
    default:
      break;
  }
  return out;
}

Exchange Client::owner_stop() {
  Exchange out;
  if (!ensure_epoch(out)) return out;
  auto body = owner_stop_body(requester(), core_);
  if (!body) return Exchange{VX_GUI_E_INVALID_ARGUMENT, 0, {}, std::nullopt, "a text is not valid UTF-8"};
  out = send("/owner-stop", std::move(*body), settings_.owner_stop_timeout);
  // UNKNOWN also stands for "no answer", so after a failed exchange out.result alone decides
  // below: a timeout raises the generation, a refused connection does not.
  const auto status = out.answer ? status_of(out.answer->status) : VX_GUI_STATUS_UNKNOWN;
  // The service retires the generation of every owner-stop it examined. Without an answer it may
  // have: a higher generation is never refused for being high, so move on either way.
  if (status != VX_GUI_STATUS_EPOCH_MISMATCH && out.result != VX_GUI_E_CONNECT && out.result != VX_GUI_E_HTTP) {
    ++generation_;
  }
  // These answers leave no core of ours to stop. After others, such as a failure, core_ is kept so
  // that the next stop names it again.
  if (status == VX_GUI_STATUS_STOPPED || status == VX_GUI_STATUS_NOT_RUNNING || status == VX_GUI_STATUS_RECLAIMED ||
      status == VX_GUI_STATUS_MISMATCH) {
    core_.reset();
  }
  return out;
}

}  // namespace velaxis::guikit
