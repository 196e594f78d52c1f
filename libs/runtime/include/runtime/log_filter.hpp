#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log_level.hpp"

namespace runtime {

// The console's directives when "CORVANE_LOG" gives none that can be used.
inline constexpr std::string_view default_console_directives =
    "info,buds_service=debug,buds_bluetooth=debug,buds_audio=info";

// Why a directive list was rejected: the first directive that does not parse.
struct FilterError {
  std::string directive;
  friend bool operator==(const FilterError&, const FilterError&) = default;
};

// A list of directives deciding which records a subscriber sees.
//
// Grammar: directives separated by ","; blanks around a directive are ignored, empty entries are
// skipped. A directive is a level ("info") that applies to every target, or "target=level".
// Levels: off, error, warn, info, debug, trace, in any letter case. A target is one or more
// names of letters, digits, "_" and "-", joined by "::".
//
// A target directive matches its own target and every target below it on a "::" boundary
// ("buds_service" matches "buds_service::service", not "buds_service_x"); the longest matching
// directive decides, the later one among equals; a bare level is the fallback. A record that no
// directive matches is not shown.
class Filter {
 public:
  struct Directive {
    std::string target;              // empty: every target
    std::optional<Level> max_level;  // most verbose level shown; none: off
    friend bool operator==(const Directive&, const Directive&) = default;
  };

  // Parses a whole list; one bad directive rejects the list.
  [[nodiscard]] static std::expected<Filter, FilterError> parse(std::string_view directives);

  // Shows `level` and everything more severe, from every target.
  [[nodiscard]] static Filter at_level(Level level);

  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept;

  // The most verbose level any directive shows; none when the filter shows nothing.
  [[nodiscard]] std::optional<Level> max_level() const noexcept;

  [[nodiscard]] const std::vector<Directive>& directives() const noexcept { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// The console filter from the value of "CORVANE_LOG" (none when unset). The default directives
// apply when the value is unset, not valid UTF-8, holds no directive at all (empty), or holds any
// directive that does not parse: a partly valid list is never used in part.
[[nodiscard]] Filter console_filter(std::optional<std::string_view> corvane_log);

// Console colours from the value of "NO_COLOR": off only when it is set to non-empty valid UTF-8.
[[nodiscard]] bool console_colours(std::optional<std::string_view> no_color);

// True when `text` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace runtime
