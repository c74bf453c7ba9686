/*
 * Outcomes leave the queue in the order they were added, one per exchange, and the test reads the
 * recorded requests afterwards. Neither container is locked, so calls must not overlap.
 */
#pragma once

// A transport that answers from a script and keeps every request it was given.

#include <deque>
#include <string>
#include <vector>

#include "guikit/transport.h"

namespace velaxis::guikit::testing {

class FakeTransport final : public Transport {
 public:
  std::expected<HttpReply, TransportFailure> exchange(const HttpRequest& request) override {
    requests.push_back(request);
    // The request is recorded before this check, so a call beyond the script still shows in
    // requests.
    if (replies.empty()) return std::unexpected(TransportFailure::refused);
    auto next = std::move(replies.front());
    replies.pop_front();
    return next;
  }

  void answer(std::string body, unsigned status = 200) { replies.push_back(HttpReply{status, std::nullopt, std::move(body)}); }
  void ping(std::string epoch_header) {
    replies.push_back(HttpReply{200, std::move(epoch_header), std::string(64, 'c')});
  }
  void fail(TransportFailure failure) { replies.push_back(std::unexpected(failure)); }

  std::deque<std::expected<HttpReply, TransportFailure>> replies;
  std::vector<HttpRequest> requests;
};

}  // namespace velaxis::guikit::testing
