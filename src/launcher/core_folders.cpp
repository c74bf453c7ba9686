#include "launcher/core_folders.h"

namespace velaxis::launcher {

std::optional<std::string> CoreFolders::refusal(const HeldExecutable& held) const {
  auto final_path = held.file().final_path();
  if (!final_path) return folder_unreadable_refusal(held.path(), final_path.error().message);
  const auto folders = folders_up_to_root(*final_path);
  // A path without a drive or root (a volume GUID path, say) names no folder this rule can judge.
  if (folders.empty()) return folder_unreadable_refusal(*final_path, "the path names no folder on a drive");
  auto place = FolderPlace::own;
  for (const auto& folder : folders) {
    auto security = security_.folder_security(folder);
    if (!security) return folder_unreadable_refusal(folder, security.error().message);
    if (auto fault = folder_fault(*security, place, trusted_)) return folder_refusal(folder, *fault);
    place = FolderPlace::above;
  }
  return std::nullopt;
}

}  // namespace velaxis::launcher
