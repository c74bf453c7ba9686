#pragma once

// `velaxis-ctl core`: the running cores of this build, and ending orphans among them.

#include "commands.h"
#include "report.h"

namespace velaxis::ctl {

int core_command(Report& report, const Invocation& invocation);

}  // namespace velaxis::ctl
