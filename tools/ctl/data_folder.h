#pragma once

// The product's folder under ProgramData and its "sessions" folder, made the product's own: the
// GUI (an ordinary user) may create its lock and marker there, while the folder and the service's
// logs stay out of its reach. Ordinary users may create folders under ProgramData before the
// installer runs, so an existing folder is taken over, never trusted: it is opened as itself (a
// junction or link at its name is refused, never followed) and gets the product's owner and access
// list through that handle.

#include <memory>
#include <string>

#include "os/error.h"
#include "os/files.h"

namespace velaxis::ctl {

// One folder, held open as itself: the handle names the object at the path when it was opened,
// whatever is renamed or planted there afterwards.
class HeldFolder {
 public:
  virtual ~HeldFolder() = default;
  // What the opened object is; a reparse point is the link itself, not what it points to.
  virtual os::Result<os::FileInfo> info() = 0;
  // The product's owner and its protected access list; the system passes the inheritable
  // entries on to what is already inside.
  virtual os::Result<void> take_as_product_folder() = 0;
  // The product's owner, and an access list of exactly what the parent passes down: entries a
  // creator added of its own are dropped.
  virtual os::Result<void> take_as_inheriting_folder() = 0;
};

// How a folder that is not there yet is made: under the product's own owner and list, or with
// what its parent passes down.
enum class NewFolder { product, inheriting };

// Opens a folder as itself, creating it first when nothing is at the path.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  virtual os::Result<std::unique_ptr<HeldFolder>> open_or_create(const std::string& path, NewFolder made_as) = 0;
};

struct DataFolderProblem {
  enum class Kind { failed, reparse_point, not_directory };
  Kind kind = Kind::failed;
  std::string path;   // the folder the problem is at
  os::OsError error;  // for failed: what the system said
};

// Makes `dir` and `dir`\sessions the product's folders. Nothing at a refused path is changed:
// the folder itself is checked before anything is set on it.
std::expected<void, DataFolderProblem> prepare_data_folder(FolderOpener& opener, const std::string& dir);

// The problem as the sentence the operator reads.
std::string describe(const DataFolderProblem& problem);

}  // namespace velaxis::ctl
