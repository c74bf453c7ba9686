#include "commands.h"

#include <cstdio>

namespace velaxis::gui_sim {

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      const auto end = line.find('"', i + 1);
      word = std::string(line.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
      i = end == std::string_view::npos ? line.size() : end + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') {
        word.push_back(line[i++]);
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

namespace {

std::string identity_json(const std::optional<CoreArg>& core) {
  if (!core) return "null";
  return R"({"pid":)" + std::to_string(core->pid) + R"(,"startTime":)" + std::to_string(core->start_time) +
         R"(,"canonicalPath":)" + json_string(core->canonical_path) + "}";
}

std::string requester_members(const Requester& who, std::uint64_t generation, std::string_view session) {
  return R"("sessionId":)" + json_string(session) + R"(,"ownerPid":)" + std::to_string(who.pid) +
         R"(,"ownerStartTime":)" + std::to_string(who.start_time) + R"(,"ownerGeneration":)" +
         std::to_string(generation) + R"(,"expectedHelperBootEpoch":)" + std::to_string(who.epoch);
}

}  // namespace

std::string owner_start_body(const Requester& who, std::uint64_t generation, std::string_view session,
                             std::string_view path, std::string_view arg, const std::optional<CoreArg>& stale) {
  return R"({"path":)" + json_string(path) + R"(,"arg":)" + json_string(arg) + "," +
         requester_members(who, generation, session) + R"(,"staleCore":)" + identity_json(stale) + "}";
}

std::string owner_stop_body(const Requester& who, std::uint64_t generation, std::string_view session,
                            const std::optional<CoreArg>& core) {
  return "{" + requester_members(who, generation, session) + R"(,"core":)" + identity_json(core) + "}";
}

std::string marker_body(std::string_view set_at, std::uint32_t pid, std::string_view host,
                        std::string_view proxy_server, std::uint32_t port) {
  return R"({"schema_version":2,"set_at":)" + json_string(set_at) + R"(,"pid":)" + std::to_string(pid) +
         R"(,"host":)" + json_string(host) + R"(,"proxy_server":)" + json_string(proxy_server) + R"(,"port":)" +
         std::to_string(port) + "}";
}

}  // namespace velaxis::gui_sim
