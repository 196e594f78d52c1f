#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "buds_core/enum_names.hpp"

namespace buds_audio::audio_routing {

enum class RouteResultKind : std::uint8_t {
  Skipped,
  Done,
  AlreadySet,
  LeftUserChoice,
  NotFound,
  Unsupported,
  Failed
};

}  // namespace buds_audio::audio_routing

template <>
struct buds_core::EnumNames<buds_audio::audio_routing::RouteResultKind> {
  static constexpr std::array<std::string_view, 7> wire{
      "skipped", "done", "alreadySet", "leftUserChoice", "notFound", "unsupported", "failed"};
  static constexpr std::array<std::string_view, 7> debug{
      "Skipped", "Done", "AlreadySet", "LeftUserChoice", "NotFound", "Unsupported", "Failed"};
};

namespace buds_audio::audio_routing {

// Found by argument-dependent lookup: log fields print the debug name, JSON the wire name.
using buds_core::debug_name;
using buds_core::wire_name;

[[nodiscard]] constexpr bool has_detail(RouteResultKind kind) {
  return kind == RouteResultKind::Unsupported || kind == RouteResultKind::Failed;
}

// The outcome of one routing or restoring attempt for one direction. Only Unsupported and Failed
// carry a detail; the factories keep it empty for the others, so equality compares the kind and,
// for those two, the detail byte for byte.
struct RouteResult {
  RouteResultKind kind = RouteResultKind::Skipped;
  std::string detail;

  [[nodiscard]] static RouteResult skipped() { return {RouteResultKind::Skipped, {}}; }
  [[nodiscard]] static RouteResult done() { return {RouteResultKind::Done, {}}; }
  [[nodiscard]] static RouteResult already_set() { return {RouteResultKind::AlreadySet, {}}; }
  [[nodiscard]] static RouteResult left_user_choice() { return {RouteResultKind::LeftUserChoice, {}}; }
  [[nodiscard]] static RouteResult not_found() { return {RouteResultKind::NotFound, {}}; }
  [[nodiscard]] static RouteResult unsupported(std::string detail) {
    return {RouteResultKind::Unsupported, std::move(detail)};
  }
  [[nodiscard]] static RouteResult failed(std::string detail) {
    return {RouteResultKind::Failed, std::move(detail)};
  }

  friend bool operator==(const RouteResult& a, const RouteResult& b) {
    return a.kind == b.kind && (!has_detail(a.kind) || a.detail == b.detail);
  }
};

// {"result": "done"}, or {"result": "failed", "detail": "..."} for the two kinds with a detail.
void to_json(nlohmann::ordered_json& json, const RouteResult& result);

}  // namespace buds_audio::audio_routing
