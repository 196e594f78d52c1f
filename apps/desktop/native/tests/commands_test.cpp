/*
 * Tests the command layer between the pages and the service: access::check's list of allowed
 * names, commands::invoke_handler's reading of arguments and its JSON replies and error texts, and
 * the writing of the diagnostics file. FakeHost implements commands::Host. Its service and desktop
 * methods record their calls under a mutex and return results set in public fields, which tests
 * change before dispatching. dispatch_payload sends one Call, waits for its reply, and then waits
 * until the dispatcher has released its extra references to the host. This lets each test read a
 * settled list of calls and count of replies. DiagnosticsFileTest gives each test its own
 * Downloads folder under the temporary directory.
 */
#include "corvane/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "buds_service/automation_json.hpp"
#include "corvane/access.hpp"

namespace corvane {
namespace {

using buds_service::Json;
using buds_service::ServiceError;
using buds_service::ServiceErrorKind;
using commands::Call;
using commands::Payload;
using commands::RawBytes;
using commands::Reply;

// The service and the desktop as the commands see them, recording what they were asked.
class FakeHost final : public commands::Host {
 public:
  runtime::Runtime& rt() override { return rt_; }
  [[nodiscard]] bool has_service() const override { return true; }

  [[nodiscard]] buds_service::Snapshot snapshot() override { return snapshot_value; }
  buds_service::AppSettings update_settings(buds_service::AppSettings settings) override {
    settings.released_to_phone = true;  // the service keeps its own value
    return settings;
  }
  [[nodiscard]] std::string export_diagnostics() override { return report; }
  // This returns device_result, so a test can make device selection fail by assigning an
  // unexpected ServiceError.
  asio::awaitable<std::expected<void, ServiceError>> select_device(std::string id) override {
    record("select_device " + id);
    co_return device_result;
  }
  asio::awaitable<std::expected<void, ServiceError>> set_setting(buds_core::Setting setting) override {
    record("set_setting " + Json(setting).dump());
    co_return std::expected<void, ServiceError>{};
  }
  asio::awaitable<std::expected<void, ServiceError>> refresh_devices() override {
    record("refresh_devices");
    co_return std::expected<void, ServiceError>{};
  }
  // Always busy, so the open_control reply is a failure, which still counts as one reply.
  asio::awaitable<std::expected<void, ServiceError>> open_control() override {
    record("open_control");
    co_return std::unexpected(ServiceError::busy());
  }
  asio::awaitable<void> close_control() override {
    record("close_control");
    co_return;
  }
  asio::awaitable<std::expected<buds_automation::HandoffOutcome, ServiceError>> connect_to_computer()
      override {
    record("connect_to_computer");
    co_return buds_automation::HandoffOutcome{buds_automation::HandoffOutcome::Connected{true, std::nullopt}};
  }
  asio::awaitable<std::expected<buds_automation::HandoffOutcome, ServiceError>> release_to_phone() override {
    record("release_to_phone");
    co_return std::unexpected(ServiceError::busy());
  }
  void apply_settings_effects(const buds_service::AppSettings& settings) override {
    record(std::string("effects released=") + (settings.released_to_phone ? "true" : "false"));
  }
  void hide_quick_panel() override { record("hide_quick_panel"); }
  void reveal_main_window() override { record("reveal_main_window"); }
  void navigate(std::string_view page) override { record("navigate " + std::string(page)); }
  void quit(int status) override { record("quit " + std::to_string(status)); }
  // A nonempty opener_error turns the open into a failure carrying that text, after the URL has
  // been recorded.
  std::expected<void, std::string> open_url(std::string_view url) override {
    record("open " + std::string(url));
    if (!opener_error.empty()) return std::unexpected(opener_error);
    return {};
  }
  [[nodiscard]] std::optional<std::filesystem::path> download_folder() const override { return downloads; }
  [[nodiscard]] std::uint64_t unix_seconds() const override { return seconds; }
  [[nodiscard]] const runtime::Logger& logger() const override { return logger_; }

  std::vector<std::string> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  // These are public so tests can set the outcomes before dispatch. The fixed seconds value makes
  // the diagnostics file name corvane-diagnostics-1700000000.txt.
  buds_service::Snapshot snapshot_value{};
  std::expected<void, ServiceError> device_result{};
  std::string report = "Corvane diagnostics\n";
  std::string opener_error;
  std::optional<std::filesystem::path> downloads;
  std::uint64_t seconds = 1700000000;

 private:
  // Locked because coroutines may record from the runtime's threads while the test thread reads
  // calls().
  void record(std::string call) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  runtime::Logger logger_;
  runtime::Runtime rt_{runtime::Logger{}};
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// One call through the dispatcher, waiting for its reply wherever it is made.
struct Outcome {
  // handled is false when the dispatcher does not take the name. replies counts every invocation
  // of the reply callback, so a second reply is detected rather than hidden.
  bool handled = false;
  std::optional<Reply> reply;
  int replies = 0;
};

Outcome dispatch_payload(const std::shared_ptr<FakeHost>& host, std::string name, Payload payload) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Reply> reply;
    int count = 0;
  };
  // The reply state sits in a shared_ptr held by the callback, so a reply arriving after the wait
  // has timed out still writes to live storage.
  auto shared = std::make_shared<Shared>();
  Call call{std::move(name), std::move(payload), [shared](Reply reply) {
              const std::lock_guard lock(shared->mutex);
              shared->reply = std::move(reply);
              ++shared->count;
              shared->cv.notify_all();
            }};
  Outcome outcome;
  // This host count is taken before dispatch. The loop below waits until the dispatcher's tasks
  // drop their copies and the count falls back to it, for at most ten seconds.
  const long owners = host.use_count();
  outcome.handled = commands::invoke_handler(host, std::move(call));
  // An unhandled name gets no reply, so there is nothing to wait for.
  if (outcome.handled) {
    std::unique_lock lock(shared->mutex);
    shared->cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared->count > 0; });
  }
  // A task command's task replies before it lets go of the host. Were it the host's last owner
  // when the test ends, it would end the host's runtime from one of that runtime's own threads.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host.use_count() > owners && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A second reply would arrive right after the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::lock_guard lock(shared->mutex);
  outcome.reply = shared->reply;
  outcome.replies = shared->count;
  return outcome;
}

Outcome dispatch(const std::shared_ptr<FakeHost>& host, std::string name, std::string_view args = "{}") {
  // The arguments must be valid JSON, because Json::parse throws on bad text. Tests that need
  // bytes call dispatch_payload directly.
  return dispatch_payload(host, std::move(name), Payload{Json::parse(args)});
}

std::string text(const Reply& reply) { return buds_service::to_compact_text(reply.value); }

// These are the fifteen names the dispatcher runs. With access::kListen and kUnlisten they make
// the seventeen entries of the access list.
constexpr std::array<std::string_view, 15> kCommands{
    "get_snapshot",     "select_device",      "set_setting",      "update_settings",
    "refresh_devices",  "open_control",       "close_control",    "connect_to_computer",
    "release_to_phone", "export_diagnostics", "save_diagnostics", "open_system_settings",
    "show_main_window", "hide_quick_panel",   "quit_app"};

// Every allowed name passes from both windows when the origin is the app's own. From any other
// origin the refusal text is the same as for an unknown name, so a page cannot tell the two apart.
TEST(AccessTest, OpensTheSeventeenNamesToBothWindowsOfTheOwnOrigin) {
  std::vector<std::string_view> keys;
  for (const auto& entry : access::allowed()) keys.push_back(entry.key);
  std::vector<std::string_view> expected(kCommands.begin(), kCommands.end());
  expected.push_back(access::kListen);
  expected.push_back(access::kUnlisten);
  std::sort(keys.begin(), keys.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  for (const std::string_view key : expected) {
    for (const std::string_view window : {"main", "quick"}) {
      EXPECT_TRUE(access::check(key, window, true)) << key << " from " << window;
      const auto foreign = access::check(key, window, false);
      ASSERT_FALSE(foreign) << key;
      EXPECT_EQ(foreign.error(), fmt::format("Command {} is not allowed from this page.", key));
    }
  }
}

// The name and the window label are matched exactly and case-sensitively, so whitespace, other
// plugin commands, the empty name and unknown or differently cased labels are all refused. The
// echoed key is the one given.
TEST(AccessTest, RefusesEveryOtherNameAndEveryOtherWindow) {
  struct Case {
    std::string_view key;
    std::string_view window;
  };
  const std::vector<Case> cases{
      {"Get_snapshot", "main"},
      {"GET_SNAPSHOT", "quick"},
      {"get_snapshot ", "main"},
      {" get_snapshot", "main"},
      {"get_snapshot\n", "quick"},
      {"plugin:event|emit", "main"},
      {"plugin:event|emit_to", "quick"},
      {"plugin:window|hide", "quick"},
      {"plugin:window|close", "main"},
      {"plugin:opener|open_url", "main"},
      {"plugin:notification|notify", "main"},
      {"plugin:global-shortcut|register", "main"},
      {"plugin:autostart|enable", "quick"},
      {"allow-get-snapshot", "main"},
      {"", "main"},
      {"get_snapshot", "settings"},
      {"get_snapshot", ""},
      {"quit_app", "Main"},
  };
  for (const Case& c : cases) {
    const auto checked = access::check(c.key, c.window, true);
    ASSERT_FALSE(checked) << "'" << c.key << "' from '" << c.window << "'";
    EXPECT_EQ(checked.error(), fmt::format("Command {} is not allowed from this page.", c.key));
  }
}

TEST(DispatcherTest, RunsEachOfTheFifteenAndRepliesOnce) {
  auto host = std::make_shared<FakeHost>();
  // The missing folder makes save_diagnostics fail, which still has to produce exactly one reply.
  host->downloads = "/nonexistent/Downloads";  // a failure reply
  const std::vector<std::pair<std::string_view, std::string_view>> args{
      {"select_device", R"({"id":"ac:80:0a:5e:3f:9b"})"},
      {"set_setting", R"({"setting":{"kind":"sidetone","value":true}})"},
      {"update_settings", R"({"settings":{}})"},
      {"open_system_settings", R"({"pane":"bluetooth"})"},
  };
  for (const std::string_view name : kCommands) {
    std::string_view payload = "{}";
    for (const auto& [n, a] : args) {
      if (n == name) payload = a;
    }
    const Outcome outcome = dispatch(host, std::string(name), payload);
    EXPECT_TRUE(outcome.handled) << name;
    EXPECT_EQ(outcome.replies, 1) << name;
  }
  // Names outside the fifteen, including a case variant, are left unhandled, and listen gets no
  // reply from the dispatcher.
  EXPECT_FALSE(dispatch(host, "get_snapshots").handled);
  EXPECT_FALSE(dispatch(host, "Quit_app").handled);
  EXPECT_EQ(dispatch(host, "plugin:event|listen").replies, 0);
}

// A missing key, a differently cased key and an array payload all read as "missing required key".
// A wrong type names the type found, and a bytes payload is refused for any command that takes a
// key.
TEST(DispatcherTest, ArgumentFailuresHaveTheShellsText) {
  auto host = std::make_shared<FakeHost>();
  struct Case {
    std::string_view name;
    Payload payload;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {"select_device", Json::parse("{}"),
       "invalid args `id` for command `select_device`: command select_device missing required key id"},
      {"select_device", Json::parse(R"({"ID":"AC:80:0A:5E:3F:9B"})"),
       "invalid args `id` for command `select_device`: command select_device missing required key id"},
      {"select_device", Json::parse(R"(["AC:80:0A:5E:3F:9B"])"),
       "invalid args `id` for command `select_device`: command select_device missing required key id"},
      {"select_device", Json::parse(R"({"id":5})"),
       "invalid args `id` for command `select_device`: invalid type: integer `5`, expected a string"},
      {"select_device", RawBytes{"\x01\x02"},
       "invalid args `id` for command `select_device`: command select_device expected a value for key id but "
       "the IPC call used a bytes payload"},
      {"update_settings", Json::parse("{}"),
       "invalid args `settings` for command `update_settings`: command update_settings missing required key "
       "settings"},
      {"update_settings", Json::parse(R"({"settings":{"audio":{"useAsOutput":true}}})"),
       "invalid args `settings` for command `update_settings`: missing field `useAsInput`"},
      {"update_settings", Json::parse(R"({"settings":{"startMinimized":"yes"}})"),
       "invalid args `settings` for command `update_settings`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"show_main_window", Json::parse(R"({"page":5})"),
       "invalid args `page` for command `show_main_window`: invalid type: integer `5`, expected a string"},
      {"show_main_window", RawBytes{"x"},
       "invalid args `page` for command `show_main_window`: command show_main_window expected a value for "
       "key "
       "page but the IPC call used a bytes payload"},
      {"open_system_settings", Json::parse("null"),
       "invalid args `pane` for command `open_system_settings`: command open_system_settings missing "
       "required "
       "key pane"},
      {"open_system_settings", Json::parse(R"({"pane":true})"),
       "invalid args `pane` for command `open_system_settings`: invalid type: boolean `true`, expected a "
       "string"},
      {"set_setting", Json::parse("{}"),
       "invalid args `setting` for command `set_setting`: command set_setting missing required key setting"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = dispatch_payload(host, std::string(c.name), c.payload);
    ASSERT_TRUE(outcome.reply) << c.text;
    EXPECT_FALSE(outcome.reply->ok) << c.text;
    EXPECT_EQ(outcome.reply->value, Json(c.text));
  }
  // Nothing ran: an argument failure ends the command before its work.
  EXPECT_TRUE(host->calls().empty());

  // A setting the reader refuses names it in the reader's words.
  const Outcome bad_setting = dispatch(host, "set_setting", R"({"setting":{"kind":"sidetone"}})");
  ASSERT_TRUE(bad_setting.reply);
  EXPECT_FALSE(bad_setting.reply->ok);
  EXPECT_TRUE(bad_setting.reply->value.get<std::string>().starts_with(
      "invalid args `setting` for command `set_setting`: "));
}

// Keys are matched exactly and extra keys are ignored. refresh_devices takes no arguments, so
// bytes are accepted. A missing, null or non-object page argument means no page: the main window
// is shown without a navigate call.
TEST(DispatcherTest, ArgumentsAreReadByExactKeyAndExtrasIgnored) {
  auto host = std::make_shared<FakeHost>();
  EXPECT_TRUE(dispatch(host, "select_device", R"({"id":"ac-80-0a-5e-3f-9b","extra":1})").reply->ok);
  EXPECT_TRUE(dispatch_payload(host, "refresh_devices", Payload{RawBytes{"\xff"}}).reply->ok);
  EXPECT_TRUE(dispatch(host, "show_main_window", "{}").reply->ok);
  EXPECT_TRUE(dispatch(host, "show_main_window", R"({"page":null})").reply->ok);
  EXPECT_TRUE(dispatch(host, "show_main_window", "[1]").reply->ok);
  EXPECT_EQ(host->calls(),
            (std::vector<std::string>{"select_device ac-80-0a-5e-3f-9b", "refresh_devices",
                                      "hide_quick_panel", "reveal_main_window", "hide_quick_panel",
                                      "reveal_main_window", "hide_quick_panel", "reveal_main_window"}));
}

// Replies serialize with the types' own key order, and errors are objects with code, message and
// detail. An empty detail becomes null.
TEST(DispatcherTest, RepliesAndErrorsAreJsonInTheirKeyOrder) {
  auto host = std::make_shared<FakeHost>();
  const Outcome snapshot = dispatch(host, "get_snapshot");
  ASSERT_TRUE(snapshot.reply->ok);
  EXPECT_EQ(text(*snapshot.reply), buds_service::to_compact_text(Json(host->snapshot_value)));
  EXPECT_TRUE(text(*snapshot.reply).starts_with(R"({"platform":{"os":)"));

  EXPECT_EQ(text(*dispatch(host, "refresh_devices").reply), "null");
  EXPECT_EQ(text(*dispatch(host, "export_diagnostics").reply), R"("Corvane diagnostics\n")");
  EXPECT_EQ(text(*dispatch(host, "connect_to_computer").reply),
            R"({"kind":"connected","control":true,"controlError":null})");

  const Outcome busy = dispatch(host, "release_to_phone");
  EXPECT_FALSE(busy.reply->ok);
  EXPECT_EQ(
      text(*busy.reply),
      R"({"code":"busy","message":"Another connection operation is still running. Try again in a moment.","detail":null})");

  host->device_result =
      std::unexpected(ServiceError{ServiceErrorKind::DeviceNotFound,
                                   "Those earbuds aren't in the paired device list. Refresh and try again.",
                                   {}});
  EXPECT_EQ(
      text(*dispatch(host, "select_device", R"({"id":"AC:80:0A:5E:3F:00"})").reply),
      R"({"code":"deviceNotFound","message":"Those earbuds aren't in the paired device list. Refresh and try again.","detail":null})");

  // The stored settings come back (with the service's own values) and their effects are applied.
  const Outcome settings = dispatch(host, "update_settings", R"({"settings":{"theme":"dark","unknown":1}})");
  ASSERT_TRUE(settings.reply->ok);
  buds_service::AppSettings expected;
  expected.theme = buds_service::Theme::Dark;
  expected.released_to_phone = true;
  EXPECT_EQ(text(*settings.reply), buds_service::to_compact_text(Json(expected)));
  EXPECT_EQ(host->calls().back(), "effects released=true");
}

// Known panes map to fixed settings URLs. A different case, an empty pane or a URL is refused
// before anything is opened. An opener failure becomes an internal error whose detail is the
// opener's text.
TEST(DispatcherTest, SystemSettingsOpenOnlyTheThreePanes) {
  auto host = std::make_shared<FakeHost>();
  EXPECT_EQ(text(*dispatch(host, "open_system_settings", R"({"pane":"sound"})").reply), "null");
  for (const std::string_view pane :
       {R"({"pane":"Bluetooth"})", R"({"pane":""})", R"({"pane":"https://x.test"})"}) {
    const Outcome refused = dispatch(host, "open_system_settings", pane);
    EXPECT_EQ(text(*refused.reply),
              R"({"code":"invalidArgument","message":"Unknown settings page.","detail":null})");
  }
  host->opener_error = "no handler";
  EXPECT_EQ(text(*dispatch(host, "open_system_settings", R"({"pane":"privacy"})").reply),
            R"({"code":"internal","message":"Couldn't open system settings.","detail":"no handler"})");
  EXPECT_EQ(host->calls(),
            (std::vector<std::string>{
                "open x-apple.systempreferences:com.apple.Sound-Settings.extension",
                "open x-apple.systempreferences:com.apple.preference.security?Privacy_Bluetooth"}));
}

// An unknown page is refused before the quick panel is hidden. A known page hides the panel,
// reveals the main window and then navigates to it. quit_app quits with status 0.
TEST(DispatcherTest, MainWindowPagesAndQuit) {
  auto host = std::make_shared<FakeHost>();
  EXPECT_EQ(text(*dispatch(host, "show_main_window", R"({"page":"Settings"})").reply),
            R"({"code":"invalidArgument","message":"Unknown page.","detail":null})");
  EXPECT_TRUE(host->calls().empty());  // the quick panel stays open
  EXPECT_EQ(text(*dispatch(host, "show_main_window", R"({"page":"about"})").reply), "null");
  EXPECT_EQ(text(*dispatch(host, "hide_quick_panel").reply), "null");
  EXPECT_EQ(text(*dispatch(host, "quit_app").reply), "null");
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"hide_quick_panel", "reveal_main_window",
                                                     "navigate about", "hide_quick_panel", "quit 0"}));
}

class DiagnosticsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs apart. Removing the folder first
    // clears anything left over from an earlier run.
    root_ = std::filesystem::temp_directory_path() /
            ("corvane-diag-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "Downloads");
    host_->downloads = root_ / "Downloads";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path root_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
};

// The name comes from unix_seconds, so a second save within the same second replaces the file.
// Afterwards the folder holds only that file, with mode 0600.
TEST_F(DiagnosticsFileTest, WritesTheReportMode0600AndReplacesWithinTheSameSecond) {
  const std::filesystem::path path = root_ / "Downloads" / "corvane-diagnostics-1700000000.txt";
  const Outcome first = dispatch(host_, "save_diagnostics");
  ASSERT_TRUE(first.reply->ok) << text(*first.reply);
  EXPECT_EQ(first.reply->value, Json(path.string()));
  EXPECT_EQ(read(path), "Corvane diagnostics\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  host_->report = "second";
  ASSERT_TRUE(dispatch(host_, "save_diagnostics").reply->ok);
  EXPECT_EQ(read(path), "second");
  // Only the file: no temporary left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "Downloads"),
                          std::filesystem::directory_iterator{}),
            1);
}

// A symlink at the destination is replaced by a regular file, and the file it pointed to keeps its
// content.
TEST_F(DiagnosticsFileTest, APlantedLinkIsReplacedAndItsTargetLeftAlone) {
  const std::filesystem::path target = root_ / "precious.txt";
  std::ofstream(target) << "keep me";
  const std::filesystem::path path = root_ / "Downloads" / "corvane-diagnostics-1700000000.txt";
  std::filesystem::create_symlink(target, path);
  ASSERT_TRUE(dispatch(host_, "save_diagnostics").reply->ok);
  EXPECT_EQ(read(target), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read(path), "Corvane diagnostics\n");
}

// A missing folder reports the system's error text as detail. With no Downloads folder at all, the
// message differs and the detail is "unknown path". The name is built directly from the seconds
// value given.
TEST_F(DiagnosticsFileTest, FailuresSayWhy) {
  std::filesystem::remove_all(root_ / "Downloads");
  EXPECT_EQ(
      text(*dispatch(host_, "save_diagnostics").reply),
      R"({"code":"internal","message":"Couldn't save the diagnostics file.","detail":"No such file or directory"})");
  host_->downloads.reset();
  EXPECT_EQ(text(*dispatch(host_, "save_diagnostics").reply),
            R"({"code":"internal","message":"No Downloads folder found.","detail":"unknown path"})");
  EXPECT_EQ(commands::diagnostics_file_name(0), "corvane-diagnostics-0.txt");
}

}  // namespace
}  // namespace corvane
