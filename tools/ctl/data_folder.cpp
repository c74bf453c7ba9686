#include "data_folder.h"

namespace velaxis::ctl {

namespace {

using Kind = DataFolderProblem::Kind;

std::unexpected<DataFolderProblem> problem(Kind kind, const std::string& path, os::OsError error = {}) {
  return std::unexpected(DataFolderProblem{kind, path, std::move(error)});
}

// Opens `path` and refuses anything but a plain folder, before anything is set on it.
std::expected<std::unique_ptr<HeldFolder>, DataFolderProblem> open_plain_folder(FolderOpener& opener,
                                                                                 const std::string& path,
                                                                                 NewFolder made_as) {
  auto folder = opener.open_or_create(path, made_as);
  if (!folder) return problem(Kind::failed, path, folder.error());
  auto info = (*folder)->info();
  if (!info) return problem(Kind::failed, path, info.error());
  if (info->reparse_point) return problem(Kind::reparse_point, path);
  if (!info->directory) return problem(Kind::not_directory, path);
  return std::move(*folder);
}

}  // namespace

std::expected<void, DataFolderProblem> prepare_data_folder(FolderOpener& opener, const std::string& dir) {
  auto top = open_plain_folder(opener, dir, NewFolder::product);
  if (!top) return std::unexpected(top.error());
  // The folder first: once it is the product's, its creator can no longer rename it away and
  // plant something else at the name "sessions" is opened through.
  if (auto r = (*top)->take_as_product_folder(); !r) return problem(Kind::failed, dir, r.error());
  const std::string sessions_path = os::join_path(dir, "sessions");
  auto sessions = open_plain_folder(opener, sessions_path, NewFolder::inheriting);
  if (!sessions) return std::unexpected(sessions.error());
  // A "sessions" made by a user before the install would stay theirs: they could rewrite its list
  // and remove other users' locks from it.
  if (auto r = (*sessions)->take_as_inheriting_folder(); !r) return problem(Kind::failed, sessions_path, r.error());
  return {};
}

std::string describe(const DataFolderProblem& p) {
  switch (p.kind) {
    case Kind::reparse_point:
      return p.path + " is a junction or a symbolic link, not a folder; remove it and install again";
    case Kind::not_directory:
      return p.path + " is a file, not a folder; remove it and install again";
    case Kind::failed: break;
  }
  return "the folder " + p.path + " could not be prepared: " + p.error.message;
}

}  // namespace velaxis::ctl
