#include "json/value.h"

#include <algorithm>

namespace velaxis::json {

// N.B. The special members are defined here, where Member is complete: std::vector may be
// declared with an incomplete element type, but not used with one.
Object::Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

Object::Object(std::initializer_list<Member> members) {
  for (const Member& m : members) set(m.name, m.value);
}

Object& Object::set(std::string name, Value value) {
  const auto it = std::lower_bound(members_.begin(), members_.end(), name,
                                   [](const Member& m, const std::string& n) { return m.name < n; });
  if (it != members_.end() && it->name == name) {
    it->value = std::move(value);
  } else {
    members_.insert(it, Member{std::move(name), std::move(value)});
  }
  return *this;
}

const Value* Object::find(std::string_view name) const {
  const auto it = std::lower_bound(members_.begin(), members_.end(), name,
                                   [](const Member& m, std::string_view n) { return m.name < n; });
  return it != members_.end() && it->name == name ? &it->value : nullptr;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

}  // namespace velaxis::json
