#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/log.hpp"

namespace runtime::detail {

// The next name to try for the temporary file, in the target's folder.
using TemporaryNames = std::function<std::expected<std::string, std::error_code>()>;

// Flushes a folder's entries to disk; the error, if any.
using FolderSync = std::function<std::error_code(const std::filesystem::path& folder)>;

// The folder flush `runtime::write_file_replacing` makes: fsync on the opened folder.
[[nodiscard]] std::error_code sync_folder(const std::filesystem::path& folder);

// `runtime::write_file_replacing` with the temporary file's names drawn from `names` (a name
// that is taken is passed over, up to 100 of them) instead of at random, and the folder flushed
// by `sync`.
[[nodiscard]] std::expected<void, std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                                        std::string_view content,
                                                                        const TemporaryNames& names,
                                                                        const Logger& logger = Logger(),
                                                                        const FolderSync& sync = sync_folder);

}  // namespace runtime::detail
