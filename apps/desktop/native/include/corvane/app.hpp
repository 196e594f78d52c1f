#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_service/diagnostics.hpp"
#include "buds_service/service.hpp"
#include "corvane/app_context.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

class QWebEngineProfile;

namespace corvane {

class WebWindow;
class SchemeHandler;

// When the quick panel last hid itself on losing the focus; read by the status-bar click.
class LastAutoHide {
 public:
  void store(std::chrono::steady_clock::time_point at) {
    const std::lock_guard lock(mutex_);
    at_ = at;
  }
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> load() const {
    const std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

// The shell's shared state, registered by the set-up hook; one value per kind.
struct SharedState {
  std::optional<buds_service::Service> service;
  LastAutoHide last_auto_hide;
  // The settings' effects on the desktop (login item, global shortcuts) once it offers them.
  std::function<void(const buds_service::AppSettings&)> settings_effects;
};

// The running application: the handle every handler, window function and command gets. Lives on
// the main thread, between the QApplication's creation and its end.
class App final : public QObject {
  Q_OBJECT

 public:
  App(const context::AppContext& context, runtime::Logger logger,
      buds_service::diagnostics::DiagnosticsBuffer diagnostics, std::vector<std::string> args);
  // Stops the run time first, so that no task still running can reach what follows.
  ~App() override;

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  [[nodiscard]] const context::AppContext& context() const { return context_; }
  [[nodiscard]] const runtime::Logger& logger() const { return logger_; }
  [[nodiscard]] runtime::Runtime& rt() { return *rt_; }
  [[nodiscard]] SharedState& state() { return state_; }
  [[nodiscard]] const buds_service::diagnostics::DiagnosticsBuffer& diagnostics() const {
    return diagnostics_;
  }
  // The command line of this launch, the program path first.
  [[nodiscard]] const std::vector<std::string>& args() const { return args_; }

  // Creates both windows from the configuration, hidden.
  void create_windows();
  // The window with this label; null when there is none.
  [[nodiscard]] WebWindow* window(std::string_view label) const;

  // Runs `work` on the main thread later. Callable from any thread while the App lives: the run
  // time (the only other source of calls) is stopped before the App goes, and Qt drops a queued
  // call whose receiver has been destroyed.
  void post(std::function<void()> work);

  // Ends the event loop with this status.
  void exit(int status);

 private:
  const context::AppContext& context_;
  runtime::Logger logger_;
  buds_service::diagnostics::DiagnosticsBuffer diagnostics_;
  std::vector<std::string> args_;
  std::unique_ptr<runtime::Runtime> rt_;
  SharedState state_;
  QWebEngineProfile* profile_ = nullptr;
  SchemeHandler* scheme_ = nullptr;
  std::vector<QPointer<WebWindow>> windows_;
};

}  // namespace corvane
