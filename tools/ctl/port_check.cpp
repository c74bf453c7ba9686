/*
 * Compares the owners of a port's listeners with the running service's pid and turns the result
 * into a verdict, plus a phrase that names a foreign holder in messages.
 */
#include "port_check.h"

namespace velaxis::ctl {

PortCheck check_port(std::optional<RunningService> service, const os::Result<std::vector<PortHolder>>& holders) {
  if (!holders) return {PortVerdict::unreadable, {}, holders.error().message};
  if (holders->empty()) return {PortVerdict::nobody, {}, {}};
  bool unattributed = false;
  // The first foreign holder ends the scan, even after a row with no owner, so foreign outranks
  // unattributed. With no running service, a holder with a pid is foreign.
  for (const PortHolder& h : *holders) {
    if (h.pid == 0) {
      unattributed = true;
    } else if (!service || h.pid != service->pid) {
      return {PortVerdict::foreign, h, {}};
    }
  }
  if (unattributed) {
    const bool excluded = service && service->alive_with_its_image && holders->size() == 1 && !holders->front().any_address;
    if (excluded) return {PortVerdict::service, {}, {}, true};
    return {PortVerdict::unattributed, {}, {}};
  }
  return {PortVerdict::service, {}, {}};
}

std::string describe_holder(const PortCheck& check) {
  if (check.verdict != PortVerdict::foreign) return "a program the system does not name";
  std::string text = "another program, pid " + std::to_string(check.holder.pid);
  if (!check.holder.image_name.empty()) text += " (" + check.holder.image_name + ")";
  return text;
}

}  // namespace velaxis::ctl
