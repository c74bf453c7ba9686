/*
 * Collects a command's output both as named fields and as lines of text, then prints one of the
 * two when the command ends. Both are stored whatever the form; finish makes the choice, and the
 * text form leaves out the fields as the JSON form leaves out the lines.
 */
#include "report.h"

#include <cstdio>

#include "json/writer.h"

namespace velaxis::ctl {

void Report::set(std::string key, Value value) {
  // A key set twice keeps its first position and takes the later value, so no two fields share a
  // key.
  for (auto& field : fields_) {
    if (field.first == key) {
      field.second = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::move(key), std::move(value));
}

void Report::say(std::string line) {
  text_ += line;
  text_ += '\n';
}

int Report::finish(int code, const std::string& problem) {
  if (!json_) {
    std::fputs(text_.c_str(), stdout);
    if (code != 0 && !problem.empty()) std::fprintf(stderr, "velaxis-ctl: %s\n", problem.c_str());
    std::fflush(stdout);
    return code;
  }
  json::Writer w;
  w.begin_object();
  w.key("exitCode").number(code);
  w.key("problem");
  if (problem.empty()) {
    w.null();
  } else {
    w.string(problem);
  }
  for (const auto& [key, value] : fields_) {
    w.key(key);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            w.null();
          } else if constexpr (std::is_same_v<T, bool>) {
            w.boolean(v);
          } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            w.number(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            w.string(v);
          } else if constexpr (std::is_same_v<T, Nested>) {
            // The callable runs right after its key is written, so it must write exactly one
            // value.
            v(w);
          } else {
            // Both vector types land here; an empty one gives [].
            w.begin_array();
            for (const auto& item : v) {
              if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                w.string(item);
              } else {
                w.number(item);
              }
            }
            w.end_array();
          }
        },
        value);
  }
  w.end_object();
  auto document = std::move(w).finish();
  // Only text that is not UTF-8 can fail here; the tool's own texts are, the service's are checked.
  std::printf("%s\n", document ? document->c_str() : "{\"exitCode\":1,\"problem\":\"output is not valid UTF-8\"}");
  std::fflush(stdout);
  // A document that fails to build turns even a code of 0 into 1, to agree with the fallback text.
  return document ? code : 1;
}

}  // namespace velaxis::ctl
