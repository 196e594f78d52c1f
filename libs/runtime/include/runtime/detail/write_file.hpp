#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace runtime::detail {

// The next name to try for the temporary file, in the target's folder.
using TemporaryNames = std::function<std::expected<std::string, std::error_code>()>;

// `runtime::write_file_replacing` with the temporary file's names drawn from `names` (a name
// that is taken is passed over, up to 100 of them) instead of at random.
[[nodiscard]] std::expected<void, std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                                        std::string_view content,
                                                                        const TemporaryNames& names);

}  // namespace runtime::detail
