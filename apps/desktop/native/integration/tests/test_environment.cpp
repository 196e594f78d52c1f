/*
 * Supplies the integration tests with real outside programs and ways to query them. Child starts a
 * program with posix_spawnp, sends its chatter to an unnamed temporary file and, when asked, hands
 * one descriptor back through a pipe; XServer and SessionBus read the single line there that shows
 * they are up, while DbusMock polls the bus until its name is owned. Each start yields a Started
 * value whose Unavailable error report turns into a skip or a failure. The D-Bus helpers call with
 * BlockWithGui so a tray served by this process's own event loop can answer, and use_x_platform or
 * tray_application must run before the first application() call.
 */
#include "test_environment.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace corvane::testing {

namespace {

// Copies the process environment minus every entry whose name `extra` overrides, then appends the
// `extra` entries. With DISPLAY=:0 inherited and extra {DISPLAY: ":5"}, the result holds
// DISPLAY=:5 once, at the end. Entries without '=' are kept as they are.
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

// The pointers point into the buffers of `strings`, so that vector must stay alive and unchanged
// until the spawn. The trailing null ends the list as exec-style calls require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Whole seconds print as seconds, anything else as milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms".
std::string in_words(std::chrono::milliseconds bound) {
  return bound.count() % 1000 == 0 ? std::to_string(bound.count() / 1000) + " s"
                                   : std::to_string(bound.count()) + " ms";
}

}  // namespace

bool tools_required() {
  const char* value = std::getenv("CORVANE_REQUIRE_TEST_TOOLS");
  // Only the exact value "1" counts; unset, empty or any other text leaves missing tools as skips.
  return value != nullptr && std::string_view(value) == "1";
}

// GTEST_SKIP and FAIL each return from this function, so exactly one of the three lines records a
// result. An absent tool that is not required gives a skip, an absent required tool gives a
// failure naming the variable, and a tool that started but did not come up gives a plain failure.
void report(const Unavailable& why, bool required) {
  if (why.absent && !required) GTEST_SKIP() << why.message;
  if (why.absent) FAIL() << why.message << " (CORVANE_REQUIRE_TEST_TOOLS=1: every tool must be installed)";
  FAIL() << why.message;
}

QApplication& application() {
  // argc and argv are static because QApplication keeps references to them for its whole life.
  static int argc = 1;
  static char name[] = "corvane_integration_tests";
  static char* argv[] = {name, nullptr};
  // Set before the constructor below, which reads it; a value already in the environment, such as
  // xcb from use_x_platform, is left alone.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Constructed on the first call only; later calls return the same object whatever the
  // environment has become since.
  static QApplication app(argc, argv);
  return app;
}

Started<void> use_x_platform() {
  // Once the application exists its platform is fixed, so setting DISPLAY now would not reach it.
  if (QCoreApplication::instance() != nullptr) {
    return std::unexpected(
        Unavailable{true, "the application is made already, by an earlier test of this process"});
  }
  // Started at most once per process and kept to its end. A failed start is kept too, so later
  // calls return the same error without retrying.
  static const Started<XServer> server = XServer::start();
  if (!server) return std::unexpected(server.error());
  ::setenv("DISPLAY", server->display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  return {};
}

Started<Child> Child::start(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& extra_env, bool stdout_pipe,
                            int pass_fd) {
  // Copied because exec takes non-const char pointers into these strings.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment_with(extra_env);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  Child child;
  child.name_ = args.front();
  // The children's chatter would bury the test's own output: it is kept in a file of no name,
  // read only to tell why a child failed.
  char log_name[] = "/tmp/corvane-child-XXXXXX";
  // O_CLOEXEC keeps this descriptor itself out of the child; the copies made by the dup2 actions
  // below are what the child inherits.
  child.log_ = ::mkostemp(log_name, O_CLOEXEC);
  if (child.log_ < 0)
    return std::unexpected(Unavailable{false, "no temporary file: " + std::string(std::strerror(errno))});
  ::unlink(log_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  // Standard output goes to the log unless the pipe takes it. With `pass_fd`, the pipe goes to
  // that descriptor and standard output still goes to the log. Standard error always goes to the
  // log.
  if (!stdout_pipe || pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, child.log_, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child.log_, STDERR_FILENO);
  if (stdout_pipe) {
    // Both ends are close-on-exec, so only the write end duplicated onto the child's descriptor
    // survives exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return std::unexpected(Unavailable{false, "no pipe: " + std::string(std::strerror(errno))});
    }
    // For Xvfb, pass_fd 3 makes the pipe's write end the child's descriptor 3, which is where
    // -displayfd writes.
    posix_spawn_file_actions_adddup2(&actions, fds[1], pass_fd >= 0 ? pass_fd : STDOUT_FILENO);
  }
  pid_t pid = -1;
  const int error =
      posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end is closed so that read_line sees end of file once the child
  // closes its own.
  if (stdout_pipe) ::close(fds[1]);
  // posix_spawnp returns its error number rather than setting errno. ENOENT means the program was
  // not found on PATH, which counts as not installed.
  if (error != 0) {
    if (stdout_pipe) ::close(fds[0]);
    if (error == ENOENT) return std::unexpected(Unavailable{true, args.front() + " is not installed"});
    return std::unexpected(Unavailable{false, "cannot start " + args.front() + ": " + std::strerror(error)});
  }
  child.pid_ = pid;
  child.out_ = stdout_pipe ? fds[0] : -1;
  return child;
}

// The moved-from object is left with -1 for its pid and descriptors, so its destructor closes and
// signals nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      log_(std::exchange(other.log_, -1)),
      name_(std::move(other.name_)),
      end_(std::move(other.end_)),
      buffer_(std::move(other.buffer_)) {}

// Ends this object's current child and closes its descriptors, as the destructor does, before
// taking over those of `other`.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    this->~Child();
    new (this) Child(std::move(other));
  }
  return *this;
}

// SIGCONT follows SIGTERM so that a stopped child resumes and acts on the pending termination;
// waitpid then blocks until it exits and reaps it. Nothing is signalled once ended() has reaped
// the child and set pid_ to -1.
Child::~Child() {
  if (out_ >= 0) ::close(out_);
  if (log_ >= 0) ::close(log_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Lines already buffered are returned first. Otherwise it waits within what is left of one overall
// deadline, so repeated short reads never add up past `timeout`. A partial line at end of file
// stays in buffer_ and is not returned.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    // Truncated to whole milliseconds, so less than 1 ms left counts as a time-out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    // Zero is a time-out and negative a poll error; both give none.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    // Zero bytes is end of file: the child has closed its end of the pipe.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> Child::ended() {
  int status = 0;
  // Returns the stored result once it is known. WNOHANG makes this a check, so a child still
  // running, or a failed waitpid, gives none without blocking.
  if (end_ || pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return end_;
  // Reaped: the destructor leaves the id alone.
  pid_ = -1;
  // Without WUNTRACED, waitpid reports only exits and deaths by signal, so any status that is not
  // an exit is taken as a kill.
  if (WIFEXITED(status)) {
    end_ = "exited with status " + std::to_string(WEXITSTATUS(status));
  } else {
    end_ = "was killed by signal " + std::to_string(WTERMSIG(status));
  }
  return end_;
}

// Reads at most the last 4096 bytes with pread at an explicit offset; a 10000-byte log is read
// from byte 5904. A short or failed read shrinks the text to what was actually read.
std::string Child::output() const {
  if (log_ < 0) return {};
  constexpr off_t kTail = 4096;
  const off_t size = ::lseek(log_, 0, SEEK_END);
  const off_t from = std::max<off_t>(0, size - kTail);
  std::string text(static_cast<std::size_t>(size - from), '\0');
  const ssize_t n = ::pread(log_, text.data(), text.size(), from);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// Calls ended() first, so a child that has died is reaped and described by how it ended, and one
// still running as "runs still". For example: "sh gave no address; sh was killed by signal 9,
// having printed:" followed by the log tail.
Unavailable Child::failure(const std::string& what) {
  const auto end = ended();
  std::string message = what + "; " + name_ + " " + end.value_or("runs still");
  const std::string printed = output();
  message += printed.empty() ? ", having printed nothing" : ", having printed:\n" + printed;
  return Unavailable{false, std::move(message)};
}

// -1 stands for a start error (an absent program included), a failed wait or a death by signal.
// The program's output goes to its log and is dropped with it.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env) {
  auto child = Child::start(argv, extra_env);
  if (!child) return -1;
  int status = 0;
  const pid_t pid = child->pid();
  // Blocks until the program ends, with no time limit.
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // Already reaped: keep the destructor from signalling a recycled id.
  *child = Child();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Started<XServer> XServer::start() {
  // Xvfb picks a free display itself and writes its number to the descriptor.
  auto child = Child::start(
      {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"}, {}, true, 3);
  if (!child) return std::unexpected(child.error());
  constexpr auto kBound = std::chrono::seconds(30);
  // The display number arrives as one line on the pipe, for example "1", which becomes ":1".
  const auto number = child->read_line(kBound);
  if (!number || number->empty())
    return std::unexpected(child->failure("Xvfb gave no display within " + in_words(kBound)));
  XServer server;
  server.child_ = std::move(*child);
  server.display_ = ":" + *number;
  return server;
}

Started<SessionBus> SessionBus::start() {
  // --print-address=1 writes to descriptor 1, which is the pipe here since no pass_fd is given;
  // its first line is taken as the address.
  auto child = Child::start({"dbus-daemon", "--config-file=" CORVANE_TEST_DATA "/session-bus.conf",
                             "--nofork", "--print-address=1"},
                            {}, true);
  if (!child) return std::unexpected(child.error());
  constexpr auto kBound = std::chrono::seconds(30);
  const auto address = child->read_line(kBound);
  if (!address || address->empty())
    return std::unexpected(child->failure("dbus-daemon gave no address within " + in_words(kBound)));
  SessionBus bus;
  bus.child_ = std::move(*child);
  bus.address_ = *address;
  return bus;
}

Started<DbusMock> DbusMock::start(const std::string& address, const std::string& template_name,
                                  const std::string& bus_name, const std::string& parameters,
                                  std::chrono::milliseconds ready_within) {
  std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--template", template_name};
  if (!parameters.empty()) {
    argv.push_back("--parameters");
    argv.push_back(parameters);
  }
  // Both the mock and the dbus-send probes below get this address as their session bus.
  const std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", address}};
  auto child = Child::start(argv, env);
  if (!child) return std::unexpected(child.error());
  const auto deadline = std::chrono::steady_clock::now() + ready_within;
  // Polls every 50 ms. GetNameOwner succeeds, and dbus-send exits 0, only once some connection
  // owns bus_name.
  while (std::chrono::steady_clock::now() < deadline) {
    if (run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", "string:" + bus_name},
            env) == 0) {
      DbusMock mock;
      mock.child_ = std::move(*child);
      return mock;
    }
    // An early end is told apart: Python's missing-module message means dbusmock is not installed,
    // which counts as absent. Any other end is a failure carrying what was printed.
    if (const auto end = child->ended()) {
      const std::string printed = child->output();
      if (printed.find("No module named dbusmock") != std::string::npos)
        return std::unexpected(Unavailable{true, "python3-dbusmock is not installed"});
      return std::unexpected(Unavailable{false, "the " + template_name + " mock " + *end + " before owning " +
                                                    bus_name + ", having printed:\n" + printed});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(child->failure("the " + template_name + " mock did not own " + bus_name +
                                        " within " + in_words(ready_within)));
}

// Without a host the template gets the JSON parameters {"host": false}; with one, no parameters
// are passed.
Started<DbusMock> DbusMock::status_notifier_watcher(const std::string& address, bool host) {
  return start(address, CORVANE_TEST_DATA "/dbusmock/status_notifier_watcher.py",
               "org.kde.StatusNotifierWatcher", host ? "" : R"({"host": false})");
}

// Opens a named connection to the private bus. connection() finds it again by that name, and the
// destructor closes it by the same name.
BusConnection::BusConnection(const SessionBus& bus, const QString& name) : name_(name) {
  QDBusConnection::connectToBus(QString::fromStdString(bus.address()), name_);
}

BusConnection::~BusConnection() { QDBusConnection::disconnectFromBus(name_); }

QDBusConnection BusConnection::connection() const { return QDBusConnection(name_); }

Started<void> tray_application(const SessionBus& bus) {
  if (auto x = use_x_platform(); !x) return x;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  application();
  return {};
}

QStringList registered_status_notifier_items() {
  auto get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                            "org.freedesktop.DBus.Properties", "Get");
  get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
  // BlockWithGui keeps handling events while waiting, so a tray served by this process's own loop
  // can answer.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui);
  if (reply.type() != QDBusMessage::ReplyMessage) return {};
  // Properties.Get wraps the value in a variant, unwrapped here to the string list. A reply that
  // is not a normal reply gives an empty list.
  return reply.arguments().at(0).value<QDBusVariant>().variant().toStringList();
}

QStringList exported_menu_labels(const QString& service) {
  auto call = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
  // Asks from root id 0, to depth -1 for the whole tree, with an empty list meaning every
  // property.
  call << 0 << -1 << QStringList();
  // The program under test answers from this same event loop.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui);
  if (reply.type() != QDBusMessage::ReplyMessage) return {};
  // GetLayout replies with the revision first and the layout second. The layout is a structure of
  // id, properties and an array of children, each child a variant holding the same structure.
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
    // Only each child's id and properties are read; its own children stay unread, so only the top
    // level is listed.
    item.endStructure();
    // A host shows the visible entries only.
    if (child_properties.value("visible", true).toBool())
      labels << child_properties.value("label").toString();
  }
  layout.endArray();
  layout.endStructure();
  return labels;
}

QVariant item_property(const QString& service, const char* name) {
  auto get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                            "Get");
  get << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant();
}

bool click_exported_menu_entry(const QString& service, const QString& label) {
  auto call = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
  call << 0 << -1 << QStringList();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui);
  if (reply.type() != QDBusMessage::ReplyMessage) return false;
  // Walks the tree depth first and returns the id of the first shown entry with this label, or -1.
  // Children are always read so the argument advances, but results under a hidden entry are
  // ignored, and an earlier match is never replaced.
  const std::function<int(const QDBusArgument&)> find = [&](const QDBusArgument& node) {
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    // A host offers the visible entries only, and nothing in a hidden submenu.
    const bool shown = properties.value("visible", true).toBool();
    int found = shown && properties.value("label").toString() == label ? id : -1;
    node.beginArray();
    while (!node.atEnd()) {
      QDBusVariant child;
      node >> child;
      if (const int below = find(child.variant().value<QDBusArgument>()); shown && found < 0) found = below;
    }
    node.endArray();
    node.endStructure();
    return found;
  };
  const int id = find(reply.arguments().at(1).value<QDBusArgument>());
  if (id < 0) return false;
  auto event = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "Event");
  // Event takes the id, the event name, a variant payload (an empty string here) and a timestamp
  // of 0. The result is whether the call got a normal reply.
  event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
  return QDBusConnection::sessionBus().call(event, QDBus::BlockWithGui).type() == QDBusMessage::ReplyMessage;
}

// Each lone "_" is dropped and "__" becomes "_", so "_File__Name" shows as "File_Name". A trailing
// lone "_" is dropped as well.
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
  // done is checked before the deadline, so a condition that already holds returns true even with
  // a zero bound.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Handles events for up to 20 ms per round, then sleeps 2 ms before checking again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<NotifyCall> notify_calls(const QDBusConnection& bus) {
  auto call =
      QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.freedesktop.DBus.Mock", "GetCalls");
  // Asked on the given connection, not the process's session bus, and without BlockWithGui.
  const QDBusMessage reply = bus.call(call);
  std::vector<NotifyCall> calls;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return calls;
  // GetCalls returns an array of (timestamp, method name, array of variant arguments).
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
    // Notify's eight arguments are app_name, replaces_id, app_icon, summary, body, actions, hints
    // and expire_timeout, so 0, 3 and 4 give the app, summary and body. Other calls are skipped.
    if (method == "Notify" && args.size() == 8) {
      calls.push_back({args[0].toString().toStdString(), args[3].toString().toStdString(),
                       args[4].toString().toStdString()});
    }
  }
  argument.endArray();
  return calls;
}

}  // namespace corvane::testing
