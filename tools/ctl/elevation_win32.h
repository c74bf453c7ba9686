#pragma once

// Whether the tool runs with an administrator's rights (an elevated token that holds the
// Administrators group), for the commands that are for administrators only.

namespace velaxis::ctl {

bool runs_as_administrator();

}  // namespace velaxis::ctl
