#pragma once

#include <array>
#include <cstddef>

#include "service/identity.h"

namespace velaxis::service::win32 {

// The service's name as the SCM's wide-character calls take it, with its terminating null.
inline constexpr auto kServiceNameWide = [] {
  std::array<wchar_t, kServiceName.size() + 1> wide{};
  for (std::size_t i = 0; i < kServiceName.size(); ++i) {
    // An ASCII name widens unit by unit; anything else would need a real conversion.
    if (static_cast<unsigned char>(kServiceName[i]) > 0x7F) throw "the service name must be ASCII";
    wide[i] = static_cast<wchar_t>(kServiceName[i]);
  }
  return wide;
}();

}  // namespace velaxis::service::win32
