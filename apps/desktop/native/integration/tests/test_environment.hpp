#pragma once

#include <sys/types.h>

#include <QStringList>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QApplication;
class QDBusConnection;
class QVariant;

namespace corvane::testing {

// Why a fixture could not be had: it cannot be had here (`absent`: its program is not installed,
// or this process has made its application already), or it was started and did not come up, with
// what it printed.
struct Unavailable {
  bool absent = false;
  std::string message;
};

template <typename T>
using Started = std::expected<T, Unavailable>;

// Whether a tool that is not installed fails the tests that need it instead of skipping them:
// CORVANE_REQUIRE_TEST_TOOLS=1, as scripts/test sets once it has installed them all.
bool tools_required();

// Records on the current test why its fixture is missing: a skip where the tool is absent and not
// required, a fatal failure otherwise. The caller returns, as in
// `if (!bus) return testing::report(bus.error());`.
void report(const Unavailable& why, bool required = tools_required());

// The one application object of the test process, on the offscreen platform unless
// QT_QPA_PLATFORM names another.
QApplication& application();

// For a test that needs the application on the X platform: an X server for the rest of the
// process (the application cannot outlive its display), with DISPLAY and QT_QPA_PLATFORM set.
// Absent when the application was already made, as by an earlier test in the same process.
Started<void> use_x_platform();

// A child process, ended (SIGTERM, also when stopped, then waited for) when this goes.
class Child {
 public:
  Child() = default;
  // Starts `argv` with the current environment plus `extra_env`; `stdout_pipe` gives the child's
  // standard output (or descriptor `pass_fd`) as a pipe read through read_line. What else it
  // prints is kept for output(). Absent when the program is not installed.
  static Started<Child> start(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& extra_env = {},
                              bool stdout_pipe = false, int pass_fd = -1);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  // One line of the child's output, without its line feed; none at end of file or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  [[nodiscard]] pid_t pid() const { return pid_; }
  // How the child ended, reaped here; none while it runs.
  std::optional<std::string> ended();
  // The end of what the child printed outside the pipe.
  [[nodiscard]] std::string output() const;
  // Why the child is of no use: `what` went wrong, then how it ended (or that it runs still) and
  // what it printed.
  Unavailable failure(const std::string& what);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int log_ = -1;
  std::string name_;
  std::optional<std::string> end_;
  std::string buffer_;
};

// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env = {});

// A private X server (Xvfb) on a free display, for as long as this lives.
class XServer {
 public:
  static Started<XServer> start();
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  Child child_;
  std::string display_;
};

// A private D-Bus session bus.
class SessionBus {
 public:
  static Started<SessionBus> start();
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  Child child_;
  std::string address_;
};

// A connection of its own to a bus, as another program on it has; closed when this goes.
class BusConnection {
 public:
  BusConnection(const SessionBus& bus, const QString& name);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;
  [[nodiscard]] QDBusConnection connection() const;

 private:
  QString name_;
};

// A python-dbusmock template on a bus, e.g. "notification_daemon", ready when start returns: its
// `bus_name` is owned within `ready_within`.
class DbusMock {
 public:
  static Started<DbusMock> start(const std::string& address, const std::string& template_name,
                                 const std::string& bus_name, const std::string& parameters = {},
                                 std::chrono::milliseconds ready_within = std::chrono::seconds(60));
  // The status-notifier watcher the tray registers with, from this repository's template; without
  // `host`, no host is registered with it until one calls RegisterStatusNotifierHost.
  static Started<DbusMock> status_notifier_watcher(const std::string& address, bool host = true);

  [[nodiscard]] pid_t pid() const { return child_.pid(); }

 private:
  Child child_;
};

// For a test of the D-Bus tray, which needs a real platform (offscreen has none): the application
// on the X platform, with `bus` as the session bus. Both are read once per process: when the
// session bus is first used and when the application is made. Unavailable as use_x_platform is.
Started<void> tray_application(const SessionBus& bus);

// The items registered with the status-notifier watcher on the session bus.
QStringList registered_status_notifier_items();

// The top-level labels of an item's menu as the panel host shows it over D-Bus (dbusmenu): the
// visible entries, "" for separators.
QStringList exported_menu_labels(const QString& service);

// One of an item's org.kde.StatusNotifierItem properties as a host reads it; invalid on an error.
QVariant item_property(const QString& service, const char* name);

// Clicks the first visible entry of an item's menu with this label, as a panel host does; whether
// there was one.
bool click_exported_menu_entry(const QString& service, const QString& label);

// A dbusmenu label as the host shows it: "__" is an underscore, any other "_" marks an access key
// and is not shown.
QString shown_exported_label(const QString& label);

// Runs the event loop until `done` holds or `bound` passes; whether it holds.
bool process_events_until(const std::function<bool()>& done,
                          std::chrono::milliseconds bound = std::chrono::seconds(10));

// The Notify calls a dbusmock notification server on this bus has received, oldest first.
struct NotifyCall {
  std::string app;
  std::string summary;
  std::string body;
};
std::vector<NotifyCall> notify_calls(const QDBusConnection& bus);

}  // namespace corvane::testing
