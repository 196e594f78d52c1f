/*
 * Tests the JSON written for route results, audio capabilities and the two routing settings
 * records, comparing dumped text exactly. Json is nlohmann::ordered_json, so keys keep insertion
 * order and the comparisons also fix the order of keys.
 */
#include <gtest/gtest.h>

#include "buds_audio/audio_capabilities.hpp"
#include "buds_audio/route_result.hpp"
#include "buds_audio/routing_settings.hpp"

namespace {

using buds_audio::AudioCapabilities;
using buds_audio::audio_routing::RoutePreferences;
using buds_audio::audio_routing::RouteResult;
using buds_audio::audio_routing::RoutingMemory;
using Json = nlohmann::ordered_json;

// Each kind is written as a camelCase tag under "result". A "detail" key appears only for
// unsupported and failed, the two kinds built with a message.
TEST(RouteResultJson, TagUnderResultDetailOnlyWhereCarried) {
  const struct {
    RouteResult result;
    const char* json;
  } cases[] = {
      {RouteResult::skipped(), R"({"result":"skipped"})"},
      {RouteResult::done(), R"({"result":"done"})"},
      {RouteResult::already_set(), R"({"result":"alreadySet"})"},
      {RouteResult::left_user_choice(), R"({"result":"leftUserChoice"})"},
      {RouteResult::not_found(), R"({"result":"notFound"})"},
      {RouteResult::unsupported("not supported"), R"({"result":"unsupported","detail":"not supported"})"},
      {RouteResult::failed("audio system error: OSStatus -50"),
       R"({"result":"failed","detail":"audio system error: OSStatus -50"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.result).dump(), c.json);
}

TEST(RouteResultJson, EqualityLooksAtTheDetailOnlyWhereCarried) {
  EXPECT_EQ(RouteResult::failed("a"), RouteResult::failed("a"));
  EXPECT_NE(RouteResult::failed("a"), RouteResult::failed("b"));
  EXPECT_NE(RouteResult::unsupported("a"), RouteResult::failed("a"));
  // A Done result built directly with a stray detail still equals done(), because the detail is
  // only compared for kinds that carry one.
  EXPECT_EQ((RouteResult{buds_audio::audio_routing::RouteResultKind::Done, "stray"}), RouteResult::done());
}

TEST(CapabilitiesJson, KeysInDeclarationOrder) {
  EXPECT_EQ(
      Json(AudioCapabilities{true, false, true, {"one", "two"}}).dump(),
      R"({"canList":true,"canSetDefaultOutput":false,"canSetDefaultInput":true,"notes":["one","two"]})");
  // A default-constructed value writes every flag as false and notes as an empty array rather than
  // leaving keys out.
  EXPECT_EQ(Json(AudioCapabilities{}).dump(),
            R"({"canList":false,"canSetDefaultOutput":false,"canSetDefaultInput":false,"notes":[]})");
}

TEST(RoutingSettingsJson, WrittenWithEveryKeyAndNulls) {
  // An empty optional is written as null under its key, never omitted, so the dumped text always
  // has both keys.
  EXPECT_EQ(Json(RoutingMemory{}).dump(), R"({"previousOutput":null,"previousInput":null})");
  EXPECT_EQ(Json(RoutingMemory{"spk", std::nullopt}).dump(),
            R"({"previousOutput":"spk","previousInput":null})");
  EXPECT_EQ(Json(RoutePreferences{true, false, false, true}).dump(),
            R"({"useAsOutput":true,"useAsInput":false,"restoreOutput":false,"restoreInput":true})");
}

}  // namespace
