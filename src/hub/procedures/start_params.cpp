/*
 * Turns a request body into StartParams through the generic JSON record reader.
 */
#include "hub/procedures/start_params.h"

#include "json/read.h"

namespace velaxis::hub {

std::expected<StartParams, json::ReadError> read_start_params(std::string_view body) {
  return json::read<StartParams>(body);
}

}  // namespace velaxis::hub
