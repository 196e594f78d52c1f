/*
 * Builds the app's fixed context: the two window configurations, a generated window icon and the
 * embedded asset table. These are checked at start-up, so a version mismatch or a missing or
 * undecodable page document stops the launch with an exception. It also assembles the content
 * security policy by adding script hashes to the script-src directive. It then inserts that policy
 * into the page as a meta element, with frame-ancestors dropped.
 */
#include "corvane/app_context.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "corvane_integration/markup.hpp"

namespace corvane::context {
namespace {

// Six rounded bars in a symmetric sound-wave shape, dark on a transparent ground.
constexpr std::array<std::uint8_t, kIconSide * kIconSide * 4> make_icon() {
  // RGBA, four bytes per pixel, rows top to bottom.
  std::array<std::uint8_t, kIconSide * kIconSide * 4> pixels{};
  constexpr std::array<int, 6> heights{8, 14, 22, 22, 14, 8};
  constexpr int bar_width = 3;
  constexpr int gap = 2;
  // Six bars of 3 and five gaps of 2 span 28 pixels. left and y0 centre the bars, so a side
  // smaller than 28 would index outside the array and fail constant evaluation.
  constexpr int total = 6 * bar_width + 5 * gap;
  constexpr int left = (kIconSide - total) / 2;
  for (int bar = 0; bar < 6; ++bar) {
    const int x0 = left + bar * (bar_width + gap);
    const int y0 = (kIconSide - heights[bar]) / 2;
    for (int y = y0; y < y0 + heights[bar]; ++y) {
      for (int x = x0; x < x0 + bar_width; ++x) {
        // Rounded ends: the corner pixels of each bar are half covered.
        const bool corner = (y == y0 || y == y0 + heights[bar] - 1) && (x == x0 || x == x0 + bar_width - 1);
        const std::size_t at = static_cast<std::size_t>((y * kIconSide + x) * 4);
        pixels[at + 0] = 0x2f;
        pixels[at + 1] = 0x6b;
        pixels[at + 2] = 0xed;
        pixels[at + 3] = corner ? 0x80 : 0xff;
      }
    }
  }
  return pixels;
}

// Computed at compile time, so the span returned below always views the same constant storage.
constexpr auto icon_pixels = make_icon();

}  // namespace

std::span<const std::uint8_t, kIconSide * kIconSide * 4> default_window_icon() { return icon_pixels; }

AppContext::AppContext(assets::AssetTable assets, std::array<WindowConfig, 2> windows)
    : assets_(assets), windows_(windows) {}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& w : windows_) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::array<WindowConfig, 2> window_configs() {
  WindowConfig main{.label = kMainLabel,
                    .title = "Corvane",
                    .page = "index.html",
                    .inner = {760, 600},
                    .min_inner = Size{380, 460},
                    .centred = true};
  WindowConfig quick{.label = kQuickLabel,
                     .title = "Corvane",
                     .page = "index.html",
                     .inner = {340, 356},
                     .min_inner = std::nullopt,
                     .centred = false,
                     .resizable = false,
                     .decorations = false,
                     .transparent = true,
                     .always_on_top = true,
                     .all_workspaces = true,
                     .skip_taskbar = true};
  return {main, quick};
}

std::optional<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion v;
  std::array<std::uint32_t*, 3> parts{&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto end = i + 1 < parts.size() ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(0, end);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    // min matters for the last part, where end is the whole length and end + 1 would run one past
    // it.
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  return v;
}

AppContext build_context(assets::AssetTable assets) {
  const Identity identity;
  const auto version = parse_version(identity.version);
  // The identity's version must both parse and equal the package's version; either failure aborts
  // start-up.
  if (!version || *version != PackageInfo{}.version) {
    throw std::runtime_error("the version is not a semantic version matching the package");
  }
  const assets::Asset* page = assets.find(assets::kPageDocument);
  if (page == nullptr) throw std::runtime_error("the front end's build has no page document");
  // The page is decoded here only to prove it decodes; the result is not kept.
  if (!assets::decode(page->brotli, page->size)) {
    throw std::runtime_error("the page document of the front end's build is damaged");
  }
  return AppContext(assets, window_configs());
}

AppContext build_context() {
  return build_context(assets::AssetTable(assets::embedded_assets(), assets::embedded_script_hashes()));
}

// Joins the directives with "; " and appends each hash after any directive starting with
// "script-src ". For example, {"default-src 'self'", "script-src 'self'"} with hash H gives
// "default-src 'self'; script-src 'self' H".
std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string policy;
  for (const std::string_view directive : csp_directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
    if (directive.starts_with("script-src ")) {
      for (const std::string_view hash : script_hashes) {
        policy += ' ';
        policy += hash;
      }
    }
  }
  return policy;
}

namespace {

// Precondition: at <= text.size(), or the subtraction wraps. Only the text is lowercased, so
// prefix must already be lower case.
bool iequals_prefix(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string with_policy_meta(std::string_view document, std::string_view policy) {
  // A <meta> policy cannot carry frame-ancestors; browsers ignore it there with a warning.
  std::string meta_policy;
  std::size_t start = 0;
  // The <= lets the last directive, which has no trailing "; ", still be read. For "a; b", start
  // goes 0, 3, then 6, which ends the loop. Empty pieces are dropped.
  while (start <= policy.size()) {
    auto end = policy.find("; ", start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view directive = policy.substr(start, end - start);
    if (!directive.empty() && !directive.starts_with("frame-ancestors")) {
      if (!meta_policy.empty()) meta_policy += "; ";
      meta_policy += directive;
    }
    start = end + 2;
  }
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escape_markup(meta_policy) + "\">";

  // After the opening <head ...> tag, so that the policy is in force before anything it governs.
  for (std::size_t at = document.find('<'); at != std::string_view::npos; at = document.find('<', at + 1)) {
    if (!iequals_prefix(document, at, "<head")) continue;
    // 5 is the length of "<head".
    const std::size_t after_name = at + 5;
    // At the end of the document this check passes, and the '>' search below then fails and breaks
    // out.
    if (after_name < document.size() && document[after_name] != '>' &&
        !std::isspace(static_cast<unsigned char>(document[after_name]))) {
      continue;  // <header> and the like
    }
    const std::size_t close = document.find('>', after_name);
    if (close == std::string_view::npos) break;
    // For "<head lang=x>" the whole opening tag is kept, then the meta, then the rest of the
    // document.
    std::string out(document.substr(0, close + 1));
    out += meta;
    out += document.substr(close + 1);
    return out;
  }
  // No <head>: the element goes after the doctype (or opens the document), where the parser puts
  // it into the implied head.
  std::size_t at = 0;
  while (at < document.size() && std::isspace(static_cast<unsigned char>(document[at]))) ++at;
  // Only a doctype that follows leading whitespace moves the insertion point past its '>'. An
  // unclosed doctype leaves the point just before it. Without a doctype the meta goes at the very
  // start, before any whitespace.
  if (iequals_prefix(document, at, "<!doctype")) {
    const std::size_t close = document.find('>', at);
    if (close != std::string_view::npos) at = close + 1;
  } else {
    at = 0;
  }
  return std::string(document.substr(0, at)) + meta + std::string(document.substr(at));
}

}  // namespace corvane::context
