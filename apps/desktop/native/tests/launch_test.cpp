/*
 * Tests the launch helpers and the app-setup helpers. The launch helpers filter the command line,
 * add software rendering where the web engine reads its arguments, and keep remote debugging on
 * loopback. The app-setup helpers decide whether the main window shows, where settings live and
 * which timeouts the service gets. Most tests drive a pure function through a table of cases; the
 * settings test makes and removes a temporary folder to tell a first run from a later one.
 */
#include "corvane/launch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "corvane/app_setup.hpp"

namespace corvane {
namespace {

using Args = std::vector<std::string>;

TEST(LaunchTest, FlagIsAnExactArgument) {
  const Args args{"/usr/bin/corvane", "--quick", "--background=1"};
  EXPECT_TRUE(launch::has_flag(args, "--quick"));
  // --background=1 is not an exact match, so a flag with a value attached does not count as the
  // flag.
  EXPECT_FALSE(launch::has_flag(args, "--background"));
  EXPECT_TRUE(launch::has_flag(Args{"--background"}, "--background"));
}

TEST(LaunchTest, DebuggingArgumentsAreStripped) {
  struct Case {
    Args in, out;
  };
  // Both the joined form and the split form (where 9222 is the next argument) are removed, and so
  // is a trailing --remote-debugging-port with no value. In the --webEngineArgs case, the expected
  // output drops that marker together with the debugging flag that follows it.
  const std::vector<Case> cases{
      {{"corvane", "--quick"}, {"corvane", "--quick"}},
      {{"corvane", "--remote-debugging-port=9222", "--quick"}, {"corvane", "--quick"}},
      {{"corvane", "--remote-debugging-port", "9222", "--quick"}, {"corvane", "--quick"}},
      {{"corvane", "--remote-debugging-address=0.0.0.0", "--remote-debugging-pipe"}, {"corvane"}},
      {{"corvane", "--background", "--webEngineArgs", "--remote-debugging-port=1"},
       {"corvane", "--background"}},
      {{"corvane", "--remote-debugging-port"}, {"corvane"}},
  };
  for (const Case& c : cases) EXPECT_EQ(launch::strip_debugging_arguments(c.in), c.out);
}

TEST(LaunchTest, SoftwareRenderingGoesWhereTheEngineReadsItsArguments) {
  using Software = launch::SoftwareRendering;
  const Args args{"corvane", "--quick"};
  struct Case {
    std::optional<std::string_view> flags;
    Software out;
  };
  // With no flags variable, --webEngineArgs --disable-gpu is appended to the arguments and
  // chromium_flags stays unset. With a value, even an empty one, the arguments stay as they are
  // and --disable-gpu is appended to that value after a space, or stands alone. The trailing true
  // is software_scene_graph, since no quick backend is given.
  const std::vector<Case> cases{
      {std::nullopt, {{"corvane", "--quick", "--webEngineArgs", "--disable-gpu"}, std::nullopt, true}},
      // Qt reads the engine's arguments from the variable alone once it is set, even empty.
      {"--enable-logging --v=1", {args, "--enable-logging --v=1 --disable-gpu", true}},
      {"", {args, "--disable-gpu", true}},
  };
  for (const Case& c : cases) EXPECT_EQ(launch::with_software_rendering(args, c.flags, std::nullopt), c.out);
}

TEST(LaunchTest, SoftwareRenderingComposesInSoftwareUnlessTheUserPickedASceneGraph) {
  const Args args{"corvane"};
  struct Case {
    std::optional<std::string_view> quick_backend;
    bool software_scene_graph;
  };
  // Only an unset or empty backend turns on the software scene graph. Any named backend, software
  // included, is left for Qt to read.
  const std::vector<Case> cases{
      {std::nullopt, true},
      // Qt takes an empty variable for an unset one.
      {"", true},
      // The user's pick, which Qt then reads itself.
      {"rhi", false},
      {"opengl", false},
      {"software", false},
  };
  for (const Case& c : cases) {
    const launch::SoftwareRendering software = launch::with_software_rendering(args, "", c.quick_backend);
    EXPECT_EQ(software.software_scene_graph, c.software_scene_graph) << c.quick_backend.value_or("(unset)");
    EXPECT_EQ(software.chromium_flags, "--disable-gpu");  // the engine draws in software either way
  }
}

TEST(LaunchTest, RemoteDebuggingOnlyOnLoopback) {
  EXPECT_EQ(launch::loopback_debugging("9222"), "127.0.0.1:9222");
  EXPECT_EQ(launch::loopback_debugging("127.0.0.1:9222"), "127.0.0.1:9222");
  EXPECT_EQ(launch::loopback_debugging("localhost:9222"), "127.0.0.1:9222");
  EXPECT_EQ(launch::loopback_debugging("[::1]:9222"), "[::1]:9222");
  for (const std::string_view bad : {"", "0", "65536", "0.0.0.0:9222", "192.168.1.2:9222", "example.com:80",
                                     "127.0.0.1:", "127.0.0.1:x", "[::]:9222", ":9222"}) {
    EXPECT_FALSE(launch::loopback_debugging(bad).has_value()) << bad;
  }
}

TEST(LaunchTest, EngineEnvironmentFollowsTheBuild) {
  using Change = launch::VariableChange;
  // set builds the lookup engine_environment reads variables through: the debugging variable
  // answers with debugging, and every other name answers with flags.
  const auto set = [](std::optional<std::string_view> debugging, std::optional<std::string_view> flags) {
    return [=](std::string_view name) { return name == "QTWEBENGINE_REMOTE_DEBUGGING" ? debugging : flags; };
  };
  // A release build unsets both, whatever they hold.
  EXPECT_EQ(launch::engine_environment(false, set("127.0.0.1:9222", "--remote-debugging-port=1")),
            (std::vector<Change>{{"QTWEBENGINE_REMOTE_DEBUGGING", std::nullopt},
                                 {"QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt}}));
  EXPECT_EQ(launch::engine_environment(false, set(std::nullopt, std::nullopt)), std::vector<Change>{});
  // A test build keeps a loopback port only.
  EXPECT_EQ(launch::engine_environment(true, set("9222", std::nullopt)),
            (std::vector<Change>{{"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:9222"}}));
  // A non-loopback address is unset rather than rewritten, and in a test build the flags variable
  // is left as it is.
  EXPECT_EQ(launch::engine_environment(true, set("0.0.0.0:9222", "--disable-gpu")),
            (std::vector<Change>{{"QTWEBENGINE_REMOTE_DEBUGGING", std::nullopt}}));
  EXPECT_EQ(launch::engine_environment(true, set(std::nullopt, "--disable-gpu")), std::vector<Change>{});
}

TEST(LaunchTest, MainWindowShowsUnlessAllThreeHold) {
  // tray ready, first run, --background, startMinimized
  EXPECT_TRUE(shows_main_window(true, true, true, true));     // first run always shows
  EXPECT_TRUE(shows_main_window(false, false, true, true));   // no status-bar item
  // With the tray ready and not a first run, either --background or startMinimized alone keeps the
  // window hidden.
  EXPECT_FALSE(shows_main_window(true, false, true, false));  // login item
  EXPECT_FALSE(shows_main_window(true, false, false, true));  // start minimised
  EXPECT_TRUE(shows_main_window(true, false, false, false));
}

TEST(LaunchTest, SettingsLocationAndFirstRun) {
  // Without a config folder there is no path, and the launch never counts as a first run.
  EXPECT_FALSE(settings_location({}, "app.corvane.desktop").path.has_value());
  EXPECT_FALSE(settings_location({}, "app.corvane.desktop").first_run);

  const auto folder = std::filesystem::path(::testing::TempDir()) / "corvane-settings-location";
  std::filesystem::remove_all(folder);
  auto first = settings_location(folder, "app.corvane.desktop");
  EXPECT_EQ(first.path, folder / "app.corvane.desktop" / "settings.json");
  EXPECT_TRUE(first.first_run);

  // Once settings.json exists, the same folder stops counting as a first run.
  std::filesystem::create_directories(folder / "app.corvane.desktop");
  { std::ofstream(folder / "app.corvane.desktop" / "settings.json") << "{}"; }
  EXPECT_FALSE(settings_location(folder, "app.corvane.desktop").first_run);
  std::filesystem::remove_all(folder);
}

TEST(LaunchTest, ServiceConfigCarriesTheSevenDurations) {
  using std::chrono::seconds;
  // The second field is the first-run flag. spare_window is only checked to equal the service's
  // default, while the other seven durations are set by service_config.
  const auto config = service_config({std::filesystem::path("/x/settings.json"), true}, runtime::Logger());
  EXPECT_EQ(config.settings.location(), std::filesystem::path("/x/settings.json"));
  EXPECT_EQ(config.link_timeout, seconds(30));
  EXPECT_EQ(config.link_verify_window, seconds(10));
  EXPECT_EQ(config.control_open_timeout, seconds(30));
  EXPECT_EQ(config.status_wait, seconds(4));
  EXPECT_EQ(config.confirm_window, seconds(4));
  EXPECT_EQ(config.write_timeout, seconds(5));
  EXPECT_EQ(config.release_verify_window, seconds(8));
  EXPECT_EQ(config.spare_window, buds_service::ServiceConfig{}.spare_window);
}

}  // namespace
}  // namespace corvane
