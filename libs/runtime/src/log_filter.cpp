/*
 * Parses comma-separated directives, each a bare level or target=level, into a Filter. A record is
 * then judged by the most specific directive whose target covers its target. console_filter and
 * console_colours turn optional environment values into a filter and a colour switch. They fall
 * back when a value is absent, not valid UTF-8, or yields nothing.
 */
#include "runtime/log_filter.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace runtime {
namespace {

constexpr std::string_view blanks = " \t\r\n";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(blanks);
  // Empty or all-blank input trims to an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only ASCII letters are folded, so level names match in any case whatever the locale.
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// nullopt: not a level; inner nullopt: "off".
std::optional<std::optional<Level>> parse_level(std::string_view text) {
  constexpr std::array<std::pair<std::string_view, Level>, 5> levels{{
      {"error", Level::Error},
      {"warn", Level::Warn},
      {"info", Level::Info},
      {"debug", Level::Debug},
      {"trace", Level::Trace},
  }};
  // Built in place: copying a disengaged optional in makes GCC 12 at -O3 see its unset value.
  if (iequals(text, "off")) return std::optional<std::optional<Level>>(std::in_place);
  for (const auto& [name, level] : levels) {
    if (iequals(text, name)) return std::optional<Level>{level};
  }
  return std::nullopt;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Every part between :: must be non-empty name characters: "net::tcp" passes, while "", "net::"
// and "a b" fail.
bool is_valid_target(std::string_view target) {
  for (;;) {
    const auto sep = target.find("::");
    const std::string_view name = target.substr(0, sep);
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) return false;
    if (sep == std::string_view::npos) return true;
    target.remove_prefix(sep + 2);
  }
}

// Whether `directive_target` names `target` or a module path above it.
bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;
  // Matches on module boundaries only: "net" covers "net" and "net::tcp" but not "network".
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::expected<Filter, FilterError> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view raw = text.substr(0, comma);
    const std::string_view directive = trim(raw);
    // Blank pieces between commas are skipped, so "warn, ,net=debug" gives two directives.
    if (!directive.empty()) {
      const auto equals = directive.find('=');
      if (equals == std::string_view::npos) {
        const auto level = parse_level(directive);
        // The error holds the trimmed text of the first failing directive; nothing parsed before
        // it is kept.
        if (!level) return std::unexpected(FilterError{std::string(directive)});
        filter.directives_.push_back({{}, *level});
      } else {
        const std::string_view target = trim(directive.substr(0, equals));
        const auto level = parse_level(trim(directive.substr(equals + 1)));
        if (!level || !is_valid_target(target)) {
          return std::unexpected(FilterError{std::string(directive)});
        }
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

Filter Filter::at_level(Level level) {
  Filter filter;
  filter.directives_.push_back({{}, level});
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  const Directive* best = nullptr;
  for (const Directive& directive : directives_) {
    if (!covers(directive.target, target)) continue;
    // The longest covering target wins, and by >= a later directive wins a tie. For
    // "info,net=debug", target net::tcp picks net=debug, so Debug passes. Target db picks the bare
    // info, so Debug fails.
    if (!best || directive.target.size() >= best->target.size()) best = &directive;
  }
  // No covering directive, or an off one, disables the record.
  return best && best->max_level && level <= *best->max_level;
}

std::optional<Level> Filter::max_level() const noexcept {
  std::optional<Level> max;
  for (const Directive& directive : directives_) {
    // Off directives are skipped; with all off, or none, the result is nullopt.
    if (directive.max_level && (!max || *directive.max_level > *max)) max = directive.max_level;
  }
  return max;
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and all its continuation bytes must fit: for C3 A9 at i=0 of a 2-byte text,
    // extra is 1 and 1 < 2 passes.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

Filter console_filter(std::optional<std::string_view> corvane_log) {
  // Relies on default_console_directives parsing, since the result is dereferenced unchecked.
  const auto fallback = [] { return *Filter::parse(default_console_directives); };
  if (!corvane_log || !is_valid_utf8(*corvane_log)) return fallback();
  auto parsed = Filter::parse(*corvane_log);
  // A value without a single directive ("", " , ") names nothing to show: treated as unset.
  if (!parsed || parsed->directives().empty()) return fallback();
  return std::move(*parsed);
}

bool console_colours(std::optional<std::string_view> no_color) {
  // Colours go off only for a non-empty, valid UTF-8 value; an empty or malformed one keeps them
  // on.
  return !(no_color && !no_color->empty() && is_valid_utf8(*no_color));
}

}  // namespace runtime
