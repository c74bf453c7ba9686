#include "commands.h"

#include <gtest/gtest.h>

namespace velaxis::gui_sim {
namespace {

// The bodies and the marker the simulator sends are the GUI kit's, tested with it
// (tests/unit/guikit); what is left here is the command language.
TEST(GuiSimWords, QuotedWordsKeepTheirBlanks) {
  EXPECT_EQ(split_words(R"(  owner-start 1 "my session" C:\a\core.exe ""  )"),
            (std::vector<std::string>{"owner-start", "1", "my session", R"(C:\a\core.exe)", ""}));
}

}  // namespace
}  // namespace velaxis::gui_sim
