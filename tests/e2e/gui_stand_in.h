#pragma once

// The GUI stand-in of the test kit under the name the end-to-end tests knew it by.
#include "support/win32/gui_stand_in.h"

namespace velaxis::e2e {
using test::GuiStandIn;
}  // namespace velaxis::e2e
