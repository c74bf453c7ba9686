/*
 * Decides from the text of a path alone whether it names a file on a local drive, and pins the
 * reason given when it does not. Two tables, one for each path syntax, run through the same
 * function; the syntax is an argument, so the Windows rules can be tested on other systems too.
 * Rows that break several rules also fix which reason is reported. The last test covers the
 * wrapper that turns a refusal into an OS error.
 */
#include "os/local_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velaxis::os {
namespace {

using R = PathRefusal;

// One row of either table. The view's length counts: the rows with an embedded null pass it
// explicitly (24 and 11), because a view built from the bare literal would stop at the null and
// test a shorter, acceptable path.
struct Case {
  std::string_view path;
  std::optional<PathRefusal> refusal;  // nullopt: a local file path, accepted
};

// Every form a hostile request could name instead of a file on a local drive, and the local
// forms that must keep working.
constexpr Case kWindows[] = {
    {R"(C:\Program Files\Velaxis\core.exe)", std::nullopt},
    {R"(c:\velaxis\core.exe)", std::nullopt},
    {R"(C:/velaxis/core.exe)", std::nullopt},
    {R"(C:\velaxis/core.exe)", std::nullopt},
    {R"(\\?\C:\velaxis\core.exe)", std::nullopt},
    {R"(\\?\z:\tmp\core.exe)", std::nullopt},
    {R"(C:\vélaxis\ядро.exe)", std::nullopt},
    {R"(C:\velaxis\core.v2.exe)", std::nullopt},
    {R"(C:\velaxis\console.exe)", std::nullopt},
    {R"(C:\velaxis\com10.exe)", std::nullopt},
    {R"(C:\velaxis\nul_core.exe)", std::nullopt},
    // relative
    {"", R::empty},
    {"core.exe", R::relative},
    {R"(velaxis\core.exe)", R::relative},
    {R"(.\core.exe)", R::relative},
    {R"(C:core.exe)", R::relative},
    {"C:", R::relative},
    {R"(\velaxis\core.exe)", R::relative},
    {"/velaxis/core.exe", R::relative},
    {R"(\\?\C:)", R::relative},
    {R"(\\?\C:core.exe)", R::relative},
    // network
    {R"(\\host\share\core.exe)", R::network},
    {R"(\\HOST\Share\core.exe)", R::network},
    {"//host/share/core.exe", R::network},
    {R"(\/host\share\core.exe)", R::network},
    {R"(\\host@80\dav\core.exe)", R::network},
    {R"(\\host@SSL@443\dav\core.exe)", R::network},
    {R"(\\127.0.0.1\c$\core.exe)", R::network},
    {R"(\\?\UNC\host\share\core.exe)", R::network},
    {R"(\\?\unc\host\share\core.exe)", R::network},
    {R"(\\.\UNC\host\share\core.exe)", R::network},
    {"//?/UNC/host/share/core.exe", R::network},
    {R"(\\)", R::network},
    {R"(\\host)", R::network},
    // devices
    {R"(\\.\pipe\velaxis-attack)", R::device},
    {R"(\\.\PIPE\velaxis-attack)", R::device},
    {"//./pipe/velaxis-attack", R::device},
    {R"(\\.\pipe\velaxis-attack.)", R::device},
    {R"(\\?\pipe\velaxis-attack)", R::device},
    {R"(\\.\PhysicalDrive0)", R::device},
    {R"(\\.\C:)", R::device},
    {R"(\\.\C:\velaxis\core.exe)", R::device},
    {R"(\\.\mailslot\velaxis)", R::device},
    {R"(\\?\GLOBALROOT\Device\Mup\host\share\core.exe)", R::device},
    {R"(\\?\globalroot\Device\NamedPipe\x)", R::device},
    {R"(\\?\Volume{01234567-89ab-cdef-0123-456789abcdef}\core.exe)", R::device},
    {R"(\??\C:\velaxis\core.exe)", R::device},
    {R"(\??\UNC\host\share\core.exe)", R::device},
    {"//?/C:/velaxis/core.exe", R::device},
    {R"(\\.)", R::device},
    {R"(\\?)", R::device},
    // reserved device names
    {R"(C:\velaxis\CON)", R::reserved_name},
    {R"(C:\velaxis\con)", R::reserved_name},
    {R"(C:\velaxis\NUL.exe)", R::reserved_name},
    {R"(C:\velaxis\nul.tar.gz)", R::reserved_name},
    {R"(C:\velaxis\Nul .exe)", R::reserved_name},
    {R"(C:\velaxis\COM1)", R::reserved_name},
    {R"(C:\velaxis\com9.exe)", R::reserved_name},
    {R"(C:\velaxis\COM0)", R::reserved_name},
    {"C:\\velaxis\\COM\xC2\xB9", R::reserved_name},
    {R"(C:\velaxis\LPT1)", R::reserved_name},
    {R"(C:\velaxis\lpt3.txt)", R::reserved_name},
    {R"(C:\velaxis\PRN.exe)", R::reserved_name},
    {R"(C:\velaxis\AUX)", R::reserved_name},
    {R"(C:\velaxis\CONIN$)", R::reserved_name},
    {R"(C:\velaxis\conout$.exe)", R::reserved_name},
    {R"(C:\CON\core.exe)", R::reserved_name},
    {R"(\\?\C:\velaxis\NUL)", R::reserved_name},
    {"C:/velaxis/nul", R::reserved_name},
    // trailing dots and spaces: Windows would open another name than the one checked
    {R"(C:\velaxis\NUL.)", R::trailing_dot_or_space},
    {R"(C:\velaxis\CON. .)", R::trailing_dot_or_space},
    {R"(C:\velaxis\core.exe.)", R::trailing_dot_or_space},
    {R"(C:\velaxis\core.exe )", R::trailing_dot_or_space},
    {R"(C:\velaxis.\core.exe)", R::trailing_dot_or_space},
    {R"(C:\velaxis\...)", R::trailing_dot_or_space},
    // streams
    {R"(C:\velaxis\core.exe:evil)", R::stream},
    {R"(C:\velaxis\core.exe::$DATA)", R::stream},
    {R"(C:\velaxis\core.exe:evil:$DATA)", R::stream},
    {R"(C:\velaxis:evil\core.exe)", R::stream},
    {R"(\\?\C:\velaxis\core.exe:evil)", R::stream},
    {R"(C:\D:\core.exe)", R::stream},
    // dot segments
    {R"(C:\velaxis\..\core.exe)", R::dot_segment},
    {R"(C:\velaxis\.\core.exe)", R::dot_segment},
    {R"(C:\..\core.exe)", R::dot_segment},
    {R"(\\?\C:\velaxis\..\core.exe)", R::dot_segment},
    {"C:/velaxis/../core.exe", R::dot_segment},
    {R"(C:\velaxis\..)", R::dot_segment},
    // empty segments
    {R"(C:\velaxis\\core.exe)", R::empty_segment},
    {R"(C:\velaxis\)", R::empty_segment},
    {R"(C:\)", R::empty_segment},
    {R"(C:\\host\share\core.exe)", R::empty_segment},
    // characters no file name may hold
    {R"(C:\velaxis\core*.exe)", R::bad_character},
    {R"(C:\velaxis\core?.exe)", R::bad_character},
    {R"(C:\velaxis\<core>.exe)", R::bad_character},
    {R"(C:\velaxis\co|re.exe)", R::bad_character},
    {"C:\\velaxis\\co\"re.exe", R::bad_character},
    {"C:\\velaxis\\co\tre.exe", R::bad_character},
    {"\\\\?\\C:\\velaxis/core.exe", R::bad_character},
    {std::string_view("C:\\velaxis\\core.exe\0.txt", 24), R::nul},
    {"C:\\velaxis\\\xFF.exe", R::not_utf8},
};

// The order of the rules shows in rows that break two. NUL. is both reserved and dotted, and
// reports the trailing dot; a segment of three dots reports the same and not a dot segment.
// Reserved names are compared without case, up to the first dot and without spaces before it:
// nul.tar.gz and "Nul .exe" both come down to nul and are refused, while com10 and console match
// no whole name and pass.
TEST(LocalPath, WindowsTable) {
  for (const auto& c : kWindows) {
    SCOPED_TRACE(c.path);
    const auto refusal = local_path_refusal(PathSyntax::windows, c.path);
    // The message looks into the optional only when it holds a value. EXPECT lets the loop go on,
    // so one run reports all the rows that differ, each under its path.
    EXPECT_EQ(refusal, c.refusal) << (refusal ? to_string(*refusal) : "accepted");
  }
}

// POSIX has no drives or device names to refuse here, and three dots are an ordinary file name.
// The text after the leading slash is split into segments, so "/" alone and a trailing slash both
// leave an empty one. The last row fails because 0xC0 never occurs in valid UTF-8.
constexpr Case kPosix[] = {
    {"/opt/velaxis/core", std::nullopt},
    {"/tmp/velaxis-1/core.exe", std::nullopt},
    {"/opt/velaxis/...", std::nullopt},
    {"", R::empty},
    {"core", R::relative},
    {"./core", R::relative},
    {"opt/velaxis/core", R::relative},
    {"/opt/velaxis/../core", R::dot_segment},
    {"/opt/./core", R::dot_segment},
    {"/opt//core", R::empty_segment},
    {"/opt/velaxis/", R::empty_segment},
    {"/", R::empty_segment},
    {std::string_view("/opt/core\0x", 11), R::nul},
    {"/opt/\xC0\xAF", R::not_utf8},
};

TEST(LocalPath, PosixTable) {
  for (const auto& c : kPosix) {
    SCOPED_TRACE(c.path);
    const auto refusal = local_path_refusal(PathSyntax::posix, c.path);
    EXPECT_EQ(refusal, c.refusal) << (refusal ? to_string(*refusal) : "accepted");
  }
}

TEST(LocalPath, ARefusalIsTheInvalidPathError) {
  const auto refused = check_local_path(PathSyntax::windows, R"(\\.\pipe\x)");
  ASSERT_FALSE(refused);
  // The particular reason, a device in this case, is not passed on: the caller gets the code 161
  // with its fixed text. Code that needs the reason has to call local_path_refusal.
  EXPECT_EQ(refused.error(), make_os_error(161, "The specified path is invalid."));
  EXPECT_TRUE(check_local_path(PathSyntax::windows, R"(C:\velaxis\core.exe)"));
}

}  // namespace
}  // namespace velaxis::os
