/*
 * Turns a slot snapshot into a JSON object by visiting the variant twice, first for its state word
 * and then for the fields that belong to that state.
 */
#include "slot/slot_snapshot.h"

namespace velaxis::slot {

namespace {

// One overload per alternative and no catch-all: an alternative added to SlotSnapshot does not
// compile until it has a word here.
struct Word {
  std::string_view operator()(const SlotNotExamined&) const { return "notExamined"; }
  std::string_view operator()(const SlotEmpty&) const { return "empty"; }
  std::string_view operator()(const SlotOwnerlessChild&) const { return "ownerlessChild"; }
  std::string_view operator()(const SlotOwned&) const { return "owned"; }
};

// Adds to the caller's object through the reference; the two states without fields leave it with
// the state word alone.
struct Fields {
  json::Object& out;
  void operator()(const SlotNotExamined&) const {}
  void operator()(const SlotEmpty&) const {}
  void operator()(const SlotOwnerlessChild& s) const { out.set("childPid", s.child_pid); }
  void operator()(const SlotOwned& s) const {
    out.set("corePid", s.core_pid);
    out.set("coreStartTime", s.core_start_time);
    out.set("generation", s.generation);
    out.set("ownerPid", s.owner_pid);
    out.set("ownerStartTime", s.owner_start_time);
    out.set("sessionPrefix", s.session_prefix);
  }
};

}  // namespace

std::string_view state_word(const SlotSnapshot& snapshot) noexcept { return std::visit(Word{}, snapshot); }

json::Object slot_snapshot_json(const SlotSnapshot& snapshot) {
  json::Object out{{"state", state_word(snapshot)}};
  std::visit(Fields{out}, snapshot);
  return out;
}

}  // namespace velaxis::slot
