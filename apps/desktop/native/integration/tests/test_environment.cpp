#include "test_environment.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace corvane::testing {

namespace {

std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos && extra.contains(entry.substr(0, eq))) continue;
    env.push_back(entry);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

QApplication& application() {
  static int argc = 1;
  static char name[] = "corvane_integration_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

bool use_x_platform() {
  if (QCoreApplication::instance() != nullptr) return false;
  static std::optional<XServer> server = XServer::start();
  if (!server) return false;
  ::setenv("DISPLAY", server->display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}

std::optional<Child> Child::start(const std::vector<std::string>& argv,
                                  const std::map<std::string, std::string>& extra_env, bool stdout_pipe,
                                  int pass_fd) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment_with(extra_env);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  // The children's chatter would bury the test's own output.
  if (!stdout_pipe || pass_fd >= 0)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (stdout_pipe) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_adddup2(&actions, fds[1], pass_fd >= 0 ? pass_fd : STDOUT_FILENO);
  }
  pid_t pid = -1;
  const int error =
      posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (stdout_pipe) ::close(fds[1]);
  if (error != 0) {
    if (stdout_pipe) ::close(fds[0]);
    return std::nullopt;
  }
  Child child;
  child.pid_ = pid;
  child.out_ = stdout_pipe ? fds[0] : -1;
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      buffer_(std::move(other.buffer_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    this->~Child();
    new (this) Child(std::move(other));
  }
  return *this;
}

Child::~Child() {
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env) {
  auto child = Child::start(argv, extra_env);
  if (!child) return -1;
  int status = 0;
  const pid_t pid = child->pid();
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // Already reaped: keep the destructor from signalling a recycled id.
  *child = Child();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<XServer> XServer::start() {
  // Xvfb picks a free display itself and writes its number to the descriptor.
  auto child = Child::start(
      {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"}, {}, true, 3);
  if (!child) return std::nullopt;
  const auto number = child->read_line(std::chrono::seconds(10));
  if (!number || number->empty()) return std::nullopt;
  XServer server;
  server.child_ = std::move(*child);
  server.display_ = ":" + *number;
  return server;
}

std::optional<SessionBus> SessionBus::start() {
  auto child = Child::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, true);
  if (!child) return std::nullopt;
  const auto address = child->read_line(std::chrono::seconds(10));
  if (!address || address->empty()) return std::nullopt;
  SessionBus bus;
  bus.child_ = std::move(*child);
  bus.address_ = *address;
  return bus;
}

std::optional<DbusMock> DbusMock::start(const std::string& address, const std::string& template_name,
                                        const std::string& bus_name, const std::string& parameters) {
  std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--template", template_name};
  if (!parameters.empty()) {
    argv.push_back("--parameters");
    argv.push_back(parameters);
  }
  auto child = Child::start(argv, {{"DBUS_SESSION_BUS_ADDRESS", address}});
  if (!child) return std::nullopt;
  const std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", address}};
  for (int i = 0; i < 200; ++i) {
    if (run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", "string:" + bus_name},
            env) == 0) {
      DbusMock mock;
      mock.child_ = std::move(*child);
      return mock;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<DbusMock> DbusMock::status_notifier_watcher(const std::string& address, bool host) {
  return start(address, CORVANE_TEST_DATA "/dbusmock/status_notifier_watcher.py",
               "org.kde.StatusNotifierWatcher", host ? "" : R"({"host": false})");
}

bool tray_application(const SessionBus& bus) {
  if (!use_x_platform()) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  application();
  return true;
}

QStringList registered_status_notifier_items() {
  auto get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                            "org.freedesktop.DBus.Properties", "Get");
  get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui);
  if (reply.type() != QDBusMessage::ReplyMessage) return {};
  return reply.arguments().at(0).value<QDBusVariant>().variant().toStringList();
}

QStringList exported_menu_labels(const QString& service) {
  auto call = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
  call << 0 << -1 << QStringList();
  // The program under test answers from this same event loop.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui);
  if (reply.type() != QDBusMessage::ReplyMessage) return {};
  const auto layout = reply.arguments().at(1).value<QDBusArgument>();
  int id = 0;
  QVariantMap properties;
  layout.beginStructure();
  layout >> id >> properties;
  QStringList labels;
  layout.beginArray();
  while (!layout.atEnd()) {
    QDBusVariant child;
    layout >> child;
    const auto item = child.variant().value<QDBusArgument>();
    int child_id = 0;
    QVariantMap child_properties;
    item.beginStructure();
    item >> child_id >> child_properties;
    item.endStructure();
    labels << child_properties.value("label").toString();
  }
  layout.endArray();
  layout.endStructure();
  return labels;
}

QString shown_exported_label(const QString& label) {
  QString shown;
  for (qsizetype i = 0; i < label.size(); ++i) {
    if (label[i] != u'_') {
      shown += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == u'_') {
      shown += u'_';
      ++i;
    }
  }
  return shown;
}

bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<NotifyCall> notify_calls(const QDBusConnection& bus) {
  auto call =
      QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.freedesktop.DBus.Mock", "GetCalls");
  const QDBusMessage reply = bus.call(call);
  std::vector<NotifyCall> calls;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return calls;
  const auto argument = reply.arguments().at(0).value<QDBusArgument>();
  argument.beginArray();
  while (!argument.atEnd()) {
    quint64 time = 0;
    QString method;
    argument.beginStructure();
    argument >> time >> method;
    QVariantList args;
    argument.beginArray();
    while (!argument.atEnd()) {
      QDBusVariant value;
      argument >> value;
      args.push_back(value.variant());
    }
    argument.endArray();
    argument.endStructure();
    if (method == "Notify" && args.size() == 8) {
      calls.push_back({args[0].toString().toStdString(), args[3].toString().toStdString(),
                       args[4].toString().toStdString()});
    }
  }
  argument.endArray();
  return calls;
}

}  // namespace corvane::testing
