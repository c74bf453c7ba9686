/*
 * Logs the prefixed reason first, because nothing after end_process is expected to run.
 */
#include "service/unreportable.h"

#include <string>

namespace velaxis::service {

void terminate_unreportable(std::string_view text, log::Sink& scm_log, const EndProcess& end_process) {
  std::string message(kUnreportablePrefix);
  message += text;
  scm_log.write(message);
  end_process(1);
}

}  // namespace velaxis::service
