/*
 * Splits a command line into words at blanks, tabs and line ends, keeping a double-quoted stretch
 * as one word.
 */
#include "commands.h"

namespace velaxis::gui_sim {

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i >= line.size()) break;
    std::string word;
    // A quote counts only at the start of a word: a"b stays as it is. A pair of quotes with
    // nothing between gives an empty word, and an unclosed quote takes the rest of the line.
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

}  // namespace velaxis::gui_sim
