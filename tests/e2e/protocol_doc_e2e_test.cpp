// The worked examples of docs/protocol.md, sent to the real service under Wine's SCM: each
// example-request block goes out as written and the reply must match the example-reply block
// after it, so the document cannot drift from what the service answers. Between them,
// example-step blocks start and end the GUI stand-ins the requests name and restart the service,
// and names a reply binds are sent back by later requests.

#include "e2e/service_harness.h"
#include "support/win32/gui_stand_in.h"
#include "support/wine_path.h"
#include "test_core_path.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace velaxis::e2e {
namespace {

using test::GuiStandIn;

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

std::string protocol_doc_path() { return velaxis::test::wine_path(VELAXIS_PROTOCOL_DOC); }

std::string gui_sim_exe() { return velaxis::test::wine_path(VELAXIS_GUI_SIM_EXE); }

// An exchange (a request and the reply it must get) or a list of steps, one per line.
struct Example {
  std::size_t line = 0;  // where the first block starts, for messages
  bool steps = false;
  std::vector<std::string> request;  // or the steps
  std::vector<std::string> reply;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A fence of the given kind opens a block; a bare fence closes it. A request block without its
// reply block right after it is kept with an empty reply, which then fails to match; a step block
// stands alone.
std::vector<Example> read_examples(const std::vector<std::string>& lines) {
  std::vector<Example> examples;
  std::vector<std::string>* block = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (block != nullptr) {
      if (line == "```") {
        block = nullptr;
      } else {
        block->push_back(line);
      }
    } else if (line == "```example-request" || line == "```example-step") {
      examples.push_back(Example{i + 1, line == "```example-step", {}, {}});
      block = &examples.back().request;
    } else if (line == "```example-reply" && !examples.empty() && !examples.back().steps &&
               examples.back().reply.empty()) {
      block = &examples.back().reply;
    }
  }
  return examples;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The values a name in double braces stands for: the run's epoch and digest, the core's path,
// each GUI stand-in's "<name>.pid" and "<name>.startTime", and what earlier replies bound.
using Bindings = std::map<std::string, std::string>;

// Fills every {{name}} of a request but {{length}}; the names it cannot fill are returned.
std::vector<std::string> fill(std::string& text, const Bindings& bindings) {
  std::vector<std::string> unknown;
  std::string out;
  std::size_t at = 0;
  for (auto open = text.find("{{"); open != std::string::npos; open = text.find("{{", at)) {
    const auto close = text.find("}}", open);
    if (close == std::string::npos) break;
    const auto name = text.substr(open + 2, close - open - 2);
    out += text.substr(at, open - at);
    if (const auto found = bindings.find(name); found != bindings.end()) {
      out += found->second;
    } else {
      if (name != "length") unknown.push_back(name);
      out += text.substr(open, close + 2 - open);
    }
    at = close + 2;
  }
  text = out + text.substr(at);
  return unknown;
}

// The text as the content of a JSON string.
std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The head lines end with CR LF and a blank line; the body is the rest, lines joined with LF.
struct Message {
  std::string head;
  std::string body;
};

Message assemble(const std::vector<std::string>& lines) {
  Message message;
  std::size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) message.head += lines[i] + "\r\n";
  message.head += "\r\n";
  for (std::size_t first = ++i; i < lines.size(); ++i) {
    if (i > first) message.body += '\n';
    message.body += lines[i];
  }
  return message;
}

// A pattern: literal pieces and the two kinds of wildcard. A bound name is literal text; a
// within-line wildcard with a name other than "length" binds what it matched.
struct Piece {
  enum class Kind { literal, within_line, anything } kind;
  std::string text;  // the literal, or the name to bind
};

std::vector<Piece> compile(const std::string& pattern, const Bindings& bindings) {
  std::vector<Piece> pieces;
  auto literal = [&pieces](std::string text) {
    if (!pieces.empty() && pieces.back().kind == Piece::Kind::literal) {
      pieces.back().text += text;
    } else if (!text.empty()) {
      pieces.push_back({Piece::Kind::literal, std::move(text)});
    }
  };
  std::size_t at = 0;
  while (at < pattern.size()) {
    const auto open = pattern.find("{{", at);
    const auto close = open == std::string::npos ? std::string::npos : pattern.find("}}", open);
    if (close == std::string::npos) {
      literal(pattern.substr(at));
      break;
    }
    literal(pattern.substr(at, open - at));
    const auto name = pattern.substr(open + 2, close - open - 2);
    if (name == "...") {
      pieces.push_back({Piece::Kind::anything, {}});
    } else if (const auto found = bindings.find(name); found != bindings.end()) {
      literal(found->second);
    } else {
      pieces.push_back({Piece::Kind::within_line, name == "length" ? std::string() : name});
    }
    at = close + 2;
  }
  return pieces;
}

// Shortest match first; `bound` gets the names the match binds (a name bound earlier in the same
// pattern must match the same text again).
bool matches(const std::vector<Piece>& pieces, std::size_t i, std::string_view text, Bindings& bound) {
  if (i == pieces.size()) return text.empty();
  const auto& piece = pieces[i];
  if (piece.kind == Piece::Kind::literal) {
    return text.starts_with(piece.text) && matches(pieces, i + 1, text.substr(piece.text.size()), bound);
  }
  const bool binds = piece.kind == Piece::Kind::within_line && !piece.text.empty();
  if (binds) {
    if (const auto earlier = bound.find(piece.text); earlier != bound.end()) {
      return text.starts_with(earlier->second) &&
             matches(pieces, i + 1, text.substr(earlier->second.size()), bound);
    }
  }
  for (std::size_t n = 0; n <= text.size(); ++n) {
    if (binds) bound[piece.text] = std::string(text.substr(0, n));
    if (matches(pieces, i + 1, text.substr(n), bound)) return true;
    if (n < text.size() && piece.kind == Piece::Kind::within_line && (text[n] == '\r' || text[n] == '\n')) break;
  }
  if (binds) bound.erase(piece.text);
  return false;
}

// Sends the bytes and reads until the service closes the connection.
std::optional<std::string> exchange(const std::string& request) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(kPort);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  const DWORD timeout_ms = 20000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  std::optional<std::string> reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
    std::string received;
    char buffer[4096];
    int n = 0;
    while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    if (n == 0) reply = std::move(received);
  }
  ::closesocket(s);
  return reply;
}

// The declared length of a reply against the body it carried; absent when it declares none.
std::optional<std::pair<std::size_t, std::size_t>> declared_and_actual_length(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  const std::string_view head(reply.data(), end + 2);
  constexpr std::string_view kField = "\r\ncontent-length: ";
  const auto at = head.find(kField);
  if (at == std::string_view::npos) return std::nullopt;
  const auto value = head.substr(at + kField.size(), head.find("\r\n", at + kField.size()) - at - kField.size());
  return std::pair{static_cast<std::size_t>(std::stoull(std::string(value))), reply.size() - end - 4};
}

// What a JavaScript client sends back for a decimal integer it parsed: the nearest double, in the
// shortest digits that read back as that double, written out without an exponent.
std::string through_a_double(const std::string& decimal) {
  const double rounded = std::strtod(decimal.c_str(), nullptr);
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

class ProtocolDocE2E : public ServiceE2E {
 protected:
  // The epoch and digest of the running service, once it answers /ping. The epoch is above 2^53,
  // so a double rounds it unless its low bits happen to be zero; its lowest two always are, so
  // about one run in 64 has an epoch that survives a double and cannot show the rounding. Such a
  // run is replaced by a new one, which has a new epoch.
  void learn_ping(Bindings& bindings) {
    for (int attempt = 1;; ++attempt) {
      ASSERT_NO_FATAL_FAILURE(read_ping(bindings));
      if (bindings["epoch.asDouble"] != bindings["epoch"]) return;
      ASSERT_LT(attempt, 16) << "every epoch survived a double";
      ASSERT_NO_FATAL_FAILURE(restart_service());
    }
  }

  void read_ping(Bindings& bindings) {
    std::optional<velaxis::test::HttpReply> ping;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !ping && std::chrono::steady_clock::now() < deadline;) {
      ping = velaxis::test::http_get(kPort, "/ping");
      if (!ping) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ping) << "the service never answered /ping";
    bindings["epoch"] = ping->headers["x-quillon-helper-boot-epoch"];
    bindings["digest"] = ping->body;
    ASSERT_FALSE(bindings["epoch"].empty());
    bindings["epoch.asDouble"] = through_a_double(bindings["epoch"]);
  }

  // One line of an example-step block: "GUI <name> starts", "GUI <name> exits" or "the service
  // restarts".
  void run_step(const std::string& step, Bindings& bindings) {
    std::istringstream in(step);
    std::string first, name, verb, rest;
    in >> first >> name >> verb >> rest;
    if (first == "GUI" && verb == "starts" && rest.empty() && !guis_.contains(name)) {
      auto gui = std::make_unique<GuiStandIn>(gui_sim_exe());
      ASSERT_TRUE(gui->started()) << "GUI " << name << " did not start";
      bindings[name + ".pid"] = std::to_string(gui->pid());
      bindings[name + ".startTime"] = std::to_string(gui->start_time());
      bindings[name + ".startTime.nextTick"] = std::to_string(gui->start_time() + 1);
      guis_[name] = std::move(gui);
    } else if (first == "GUI" && verb == "exits" && rest.empty() && guis_.contains(name)) {
      ASSERT_TRUE(guis_[name]->quit(20s)) << "GUI " << name << " is still visible after it exited";
    } else if (step == "the service restarts") {
      ASSERT_NO_FATAL_FAILURE(restart_service());
      ASSERT_NO_FATAL_FAILURE(learn_ping(bindings));
    } else {
      FAIL() << "not a step: \"" << step << "\"";
    }
  }

  std::map<std::string, std::unique_ptr<GuiStandIn>> guis_;
};

TEST_F(ProtocolDocE2E, EveryWorkedExampleIsWhatTheServiceAnswers) {
  const auto examples = read_examples(split_lines(read_file(protocol_doc_path())));
  ASSERT_FALSE(examples.empty()) << "no examples found in " << protocol_doc_path();

  ASSERT_EQ(start_and_settle().current_state, kRunning);
  Bindings bindings{{"corePath", json_escaped(velaxis::test::kTestCorePath)}};
  ASSERT_NO_FATAL_FAILURE(learn_ping(bindings));

  for (const auto& example : examples) {
    SCOPED_TRACE("example at line " + std::to_string(example.line) + " of docs/protocol.md");
    if (example.steps) {
      for (const auto& step : example.request) ASSERT_NO_FATAL_FAILURE(run_step(step, bindings));
      continue;
    }
    auto request = assemble(example.request);
    auto unknown = fill(request.body, bindings);
    const auto unknown_in_head = fill(request.head, bindings);
    unknown.insert(unknown.end(), unknown_in_head.begin(), unknown_in_head.end());
    if (!unknown.empty()) {
      ADD_FAILURE() << "the request names {{" << unknown.front() << "}}, which nothing before it binds";
      continue;
    }
    replace_all(request.head, "{{length}}", std::to_string(request.body.size()));
    const auto expected = assemble(example.reply);
    const auto pattern = compile(expected.head + expected.body, bindings);

    const auto reply = exchange(request.head + request.body);
    ASSERT_TRUE(reply) << "no complete reply to\n" << request.head << request.body;
    Bindings bound;
    if (matches(pattern, 0, *reply, bound)) {
      bindings.merge(bound);
    } else {
      ADD_FAILURE() << "expected\n" << expected.head << expected.body << "\ngot\n" << *reply;
    }
    const bool head_request = request.head.starts_with("HEAD ");
    if (const auto lengths = declared_and_actual_length(*reply); lengths && !head_request) {
      EXPECT_EQ(lengths->first, lengths->second) << *reply;
    }
  }
}

}  // namespace
}  // namespace velaxis::e2e
