#pragma once

// The system's list of processes (a Toolhelp snapshot), for `velaxis-ctl core`.

#include <vector>

#include "core_scan.h"
#include "os/error.h"

namespace velaxis::ctl {

os::Result<std::vector<ProcessEntry>> process_list();

}  // namespace velaxis::ctl
