#pragma once

// CoreIdentity's JSON form, the same in requests (staleCore, core) and in answers (core).

#include <string_view>
#include <tuple>

#include "guikit/answer.h"
#include "json/record.h"

namespace velaxis::json {

template <>
struct Record<guikit::CoreIdentity> {
  static constexpr std::string_view name = "CoreIdentity";
  static constexpr auto fields = std::tuple{field("pid", &guikit::CoreIdentity::pid),
                                            field("startTime", &guikit::CoreIdentity::start_time),
                                            field("canonicalPath", &guikit::CoreIdentity::canonical_path)};
};

}  // namespace velaxis::json
