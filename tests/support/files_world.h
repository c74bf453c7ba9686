#pragma once

// One file system that the shared file cases run on (the fake, or the platform's adapter on a
// fresh folder of real files), with what the cases need to arrange beside the port itself: files
// put there by another program, another program's open handle, links.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "os/files.h"

namespace velaxis::test {

class FilesWorld {
 public:
  virtual ~FilesWorld() = default;

  virtual os::Files& files() = 0;
  // The path of `name` inside the world's own folder; '/' in `name` separates folders and is
  // written in the platform's form.
  virtual std::string path(std::string_view name) const = 0;
  // Makes a file (and the folders above it) with `content`, as another program would.
  virtual void put(std::string_view name, std::string_view content) = 0;
  virtual void put_folder(std::string_view name) = 0;
  // Another program's open of the file at `name`, for reading with `share`, kept while the
  // returned object lives. Only called when why_no_sharing() is empty.
  virtual std::shared_ptr<void> hold(std::string_view name, os::Share share) = 0;
  // A second name for the file at `existing`.
  virtual void hard_link(std::string_view existing, std::string_view link) = 0;
  // A symbolic link at `link` to the file or folder at `target`. Answers why it cannot be made
  // here, or empty once it is made.
  virtual std::string symbolic_link(std::string_view target, std::string_view link) = 0;

  // Why this system cannot show the sharing rules; empty when it can.
  virtual std::string why_no_sharing() const = 0;
};

struct FilesWorldMaker {
  std::string name;  // a test name part: letters and digits only
  bool fake = false;
  std::function<std::unique_ptr<FilesWorld>()> make;
};

// The fake file layer, rooted at a folder of its own.
FilesWorldMaker fake_files_world();
// The platform's adapter, on a fresh folder under the system's temporary folder.
FilesWorldMaker system_files_world();

}  // namespace velaxis::test
