#pragma once

// The machine's folders as the product's folder preparation opens and secures them. Windows only.

#include <memory>
#include <string>

#include "data_folder.h"

namespace velaxis::ctl {

// Folders secured with the owner and access list of `sddl`, a security descriptor string with an
// O: and a D: part. Fails when the text does not parse or lacks either part. The folders it opens
// live no longer than it.
os::Result<std::unique_ptr<FolderOpener>> make_win32_folder_opener(const std::string& sddl);

}  // namespace velaxis::ctl
