#include "launcher/core_folders.h"

namespace velaxis::launcher {

std::optional<std::string> CoreFolders::refusal(const HeldExecutable& held) const {
  auto final_path = held.file().final_path();
  if (!final_path) return folder_unreadable_refusal(held.path(), final_path.error().message);
  const auto folders = folders_up_to_root(*final_path);
  // A path without a drive or root (a volume GUID path, say) names no folder this rule can judge.
  if (folders.empty()) return folder_unreadable_refusal(*final_path, "the path names no folder on a drive");
  // The hold keeps every folder below the root, outermost first: the same folders, the other way
  // round. Read through those handles, what is judged is what the process will be created in.
  const auto& holds = held.folders();
  if (holds.size() + 1 != folders.size()) {
    return folder_unreadable_refusal(folders.front(), "the folders held are not those of the file's final path");
  }
  auto place = FolderPlace::own;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // N.B. The root is not held: nothing can rename or replace it. It is read by name, without
    // following a link there.
    auto security = i < holds.size() ? holds[holds.size() - 1 - i]->security() : security_.folder_security(folders[i]);
    if (!security) return folder_unreadable_refusal(folders[i], security.error().message);
    if (auto fault = folder_fault(*security, place, trusted_)) return folder_refusal(folders[i], *fault);
    place = FolderPlace::above;
  }
  return std::nullopt;
}

}  // namespace velaxis::launcher
