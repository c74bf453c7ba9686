#pragma once

// What one command has to say, in both of the tool's forms: sentences for a person (standard
// output; a failure's sentence on standard error) or, with --json, one object for scripts.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velaxis::ctl {

class Report {
 public:
  using Value = std::variant<std::nullptr_t, bool, std::uint64_t, std::string>;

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
