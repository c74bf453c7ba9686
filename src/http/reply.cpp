#include "http/reply.h"

namespace velaxis::http {

Reply text_reply(unsigned status, std::string body) {
  return Reply{status, std::string(kTextPlainUtf8), std::move(body), {}};
}

Reply json_reply(std::optional<std::string> document) {
  if (!document) return Reply{500, {}, {}, {}};
  return Reply{200, std::string(kApplicationJson), std::move(*document), {}};
}

}  // namespace velaxis::http
