/*
 * Derives a fixture from OwnerWorld and adds nothing of its own to it.
 */
#include "service/hub/owner_stop.h"

#include <gtest/gtest.h>

#include "owner_world.h"

namespace velaxis::hub {
namespace {

using namespace testing;

class OwnerStop : public OwnerWorld {};

}  // namespace
}  // namespace velaxis::hub
