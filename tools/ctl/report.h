#pragma once

// What one command has to say, in both of the tool's forms: sentences for a person (standard
// output; a failure's sentence on standard error) or, with --json, one object for scripts.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/writer.h"

namespace velaxis::ctl {

class Report {
 public:
  // A value that writes itself: a nested object, or an array of objects.
  using Nested = std::function<void(json::Writer&)>;
  using Value = std::variant<std::nullptr_t, bool, std::uint64_t, std::string, std::vector<std::string>,
                             std::vector<std::uint64_t>, Nested>;

  explicit Report(bool json) : json_(json) {}

  void set(std::string key, Value value);
  // A line of the human form.
  void say(std::string line);
  // Ends the command: prints the report and returns `code`; a non-zero code carries `problem`,
  // the sentence that says what is wrong.
  int finish(int code, const std::string& problem = {});

  bool json() const { return json_; }

 private:
  bool json_;
  std::vector<std::pair<std::string, Value>> fields_;
  std::string text_;
};

}  // namespace velaxis::ctl
