#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "runtime/log.hpp"

namespace runtime {

// Writes `content` as the whole of `path` without ever following a link or leaving a torn or
// stray file: a private temporary file beside it (created exclusively under a fresh name, mode
// 0600, so a link planted at any name is never opened), written, flushed to disk and renamed over
// `path`, which replaces whatever entry has that name, a link included; then the folder is flushed
// too, so the new name outlasts a power cut. On any failure before the rename the temporary file is
// removed and `path` is left as it was. The content is saved once renamed: a folder that cannot be
// flushed is logged as a warning on `logger`, not returned. The folder is not created.
[[nodiscard]] std::expected<void, std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                                        std::string_view content,
                                                                        const Logger& logger);

}  // namespace runtime
