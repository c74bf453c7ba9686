// The worked examples of docs/protocol.md, sent to the real service under Wine's SCM: each
// example-request block goes out as written and the reply must match the example-reply block
// after it, so the document cannot drift from what the service answers.

#include "e2e/service_harness.h"

#include <string_view>
#include <vector>

namespace velaxis::e2e {
namespace {

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

std::string protocol_doc_path() {
  std::string path = "Z:" VELAXIS_PROTOCOL_DOC;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

struct Example {
  std::size_t line = 0;  // where the request block starts, for messages
  std::vector<std::string> request;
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
// reply block right after it is kept with an empty reply, which then fails to match.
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
    } else if (line == "```example-request") {
      examples.push_back(Example{i + 1, {}, {}});
      block = &examples.back().request;
    } else if (line == "```example-reply" && !examples.empty() && examples.back().reply.empty()) {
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

// A pattern: literal pieces and the two kinds of wildcard.
struct Piece {
  enum class Kind { literal, within_line, anything } kind;
  std::string text;
};

std::vector<Piece> compile(const std::string& pattern) {
  std::vector<Piece> pieces;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const auto open = pattern.find("{{", at);
    const auto close = open == std::string::npos ? std::string::npos : pattern.find("}}", open);
    if (close == std::string::npos) {
      pieces.push_back({Piece::Kind::literal, pattern.substr(at)});
      break;
    }
    if (open > at) pieces.push_back({Piece::Kind::literal, pattern.substr(at, open - at)});
    const auto name = pattern.substr(open + 2, close - open - 2);
    pieces.push_back({name == "..." ? Piece::Kind::anything : Piece::Kind::within_line, {}});
    at = close + 2;
  }
  return pieces;
}

bool matches(const std::vector<Piece>& pieces, std::size_t i, std::string_view text) {
  if (i == pieces.size()) return text.empty();
  const auto& piece = pieces[i];
  if (piece.kind == Piece::Kind::literal) {
    return text.starts_with(piece.text) && matches(pieces, i + 1, text.substr(piece.text.size()));
  }
  for (std::size_t n = 0; n <= text.size(); ++n) {
    if (matches(pieces, i + 1, text.substr(n))) return true;
    if (n < text.size() && piece.kind == Piece::Kind::within_line && (text[n] == '\r' || text[n] == '\n')) break;
  }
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

class ProtocolDocE2E : public ServiceE2E {};

TEST_F(ProtocolDocE2E, EveryWorkedExampleIsWhatTheServiceAnswers) {
  const auto examples = read_examples(split_lines(read_file(protocol_doc_path())));
  ASSERT_FALSE(examples.empty()) << "no examples found in " << protocol_doc_path();

  ASSERT_EQ(start_and_settle().current_state, kRunning);
  std::optional<velaxis::test::HttpReply> ping;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !ping && std::chrono::steady_clock::now() < deadline;) {
    ping = velaxis::test::http_get(kPort, "/ping");
    if (!ping) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(ping) << "the service never answered /ping";
  const std::string epoch = ping->headers["x-quillon-helper-boot-epoch"];
  const std::string digest = ping->body;
  ASSERT_FALSE(epoch.empty());

  for (const auto& example : examples) {
    SCOPED_TRACE("example at line " + std::to_string(example.line) + " of docs/protocol.md");
    auto request = assemble(example.request);
    replace_all(request.body, "{{epoch}}", epoch);
    replace_all(request.head, "{{length}}", std::to_string(request.body.size()));
    auto expected = assemble(example.reply);
    std::string pattern = expected.head + expected.body;
    replace_all(pattern, "{{epoch}}", epoch);
    replace_all(pattern, "{{digest}}", digest);

    const auto reply = exchange(request.head + request.body);
    ASSERT_TRUE(reply) << "no complete reply to\n" << request.head << request.body;
    EXPECT_TRUE(matches(compile(pattern), 0, *reply)) << "expected\n" << pattern << "\ngot\n" << *reply;
    const bool head_request = request.head.starts_with("HEAD ");
    if (const auto lengths = declared_and_actual_length(*reply); lengths && !head_request) {
      EXPECT_EQ(lengths->first, lengths->second) << *reply;
    }
  }
}

}  // namespace
}  // namespace velaxis::e2e
