#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "json/read_error.h"
#include "json/record.h"

namespace velaxis::hub {

// Body of the version-1 `/start` request.
struct StartParams {
  std::string path;  // core executable to start
  std::string arg;   // its single command-line argument

  friend bool operator==(const StartParams&, const StartParams&) = default;
};

std::expected<StartParams, json::ReadError> read_start_params(std::string_view body);

}  // namespace velaxis::hub

template <>
struct velaxis::json::Record<velaxis::hub::StartParams> {
  using T = velaxis::hub::StartParams;
  static constexpr std::string_view name = "StartParams";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("arg", &T::arg)};
};
