/*
 * Checks that a system error code carried by Boost gives the same text and error value as the OS
 * layer makes from the bare number, and that codes of other categories keep their library's
 * message. The loop takes its expected values from the OS layer, so it holds on each platform.
 */
#include "runtime/asio_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include "os/error.h"

namespace velaxis::runtime {
namespace {

namespace beast_http = boost::beast::http;
using boost::system::error_code;

// ERROR_FILE_NOT_FOUND and ENOENT alike.
constexpr std::uint32_t kNotFound = 2;
#ifdef _WIN32
constexpr std::uint32_t kReset = 10054;  // WSAECONNRESET
#else
constexpr std::uint32_t kReset = 104;  // ECONNRESET
#endif

TEST(AsioErrorText, ASystemCodeReadsAsThePortRendersIt) {
  for (std::uint32_t code : {kNotFound, kReset}) {
    SCOPED_TRACE(code);
    // The category is named because a number alone does not say whose error it is.
    const error_code ec(static_cast<int>(code), boost::system::system_category());
    EXPECT_EQ(error_text(ec), os::os_error_from_code(code).message);
    EXPECT_EQ(to_os_error(ec), os::os_error_from_code(code));
  }
  // What Boost alone would lose on Windows: the system's full stop.
#ifdef _WIN32
  EXPECT_TRUE(error_text(error_code(kNotFound, boost::system::system_category())).ends_with(". (os error 2)"));
#else
  // The POSIX message has no full stop, so none stands before the code here.
  EXPECT_EQ(error_text(error_code(kNotFound, boost::system::system_category())), "No such file or directory (os error 2)");
#endif
}

TEST(AsioErrorText, OtherCategoriesKeepTheirOwnText) {
  // These enumerators convert to codes of their own library's category, so no OS number is
  // appended to the text.
  const struct {
    error_code ec;
    const char* text;
  } cases[] = {
      {beast_http::error::body_limit, "body limit exceeded"},
      {beast_http::error::partial_message, "partial message"},
      {beast_http::error::bad_chunk, "bad chunk"},
      {boost::asio::error::eof, "End of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_text(c.ec), c.text);
  }
}

}  // namespace
}  // namespace velaxis::runtime
