#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

// Where the desktop keeps downloads: the folder the user's xdg-user-dirs name (XDG_DOWNLOAD_DIR in
// user-dirs.dirs, which may be localised or moved), else "Downloads" in the home folder (HOME when
// set and not empty, otherwise the user database's entry); none without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> download_folder();

}  // namespace corvane
