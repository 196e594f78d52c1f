#pragma once

#include <QFuture>
#include <QSet>
#include <QString>
#include <QWebEnginePage>
#include <QWidget>
#include <functional>
#include <string>

#include "corvane/app_context.hpp"
#include "corvane/commands.hpp"
#include "runtime/log.hpp"

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace corvane {

// A window event the shell acts on.
enum class WindowEventKind : std::uint8_t { CloseRequested, FocusGained, FocusLost };

// The one object a page's web channel offers: the window's label (bound here, never taken from
// the page), the command entry and the event signal. Every call is checked in order: the name is
// no longer than access::kLongestName (a longer one is neither read nor echoed whole),
// the calling page is the window's own, the access list admits the name for this window, then the
// dispatcher runs it. Event listen and unlisten are answered here.
class WindowBridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label CONSTANT)

 public:
  // Hands an admitted call on; false when no command has the name (the call is then dropped
  // unanswered and the bridge answers it).
  using Dispatcher = std::function<bool(commands::Call call)>;
  // Whether the page that holds the bridge is now the window's own page.
  using OriginCheck = std::function<bool()>;

  // The most a page may hand over as a call's arguments, in bytes of UTF-8: far more than any
  // command needs, little enough to read on the main thread at once. The channel has parsed the
  // whole message by then: Qt's transport between the page and the channel takes any size and
  // offers no hook before it parses.
  static constexpr std::size_t kMaxArguments = 1024 * 1024;

  WindowBridge(QString label, OriginCheck own_origin, QObject* parent);

  [[nodiscard]] QString label() const { return label_; }
  void set_dispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

  // A command from the page: `args_json` is the JSON text of the argument object, at most
  // kMaxArguments (a larger one is refused unread). Commands that wait on the earbuds answer
  // later, through the future. Event listen and unlisten take only the names in kWindowEvents.
  Q_INVOKABLE QFuture<QString> invoke(const QString& name, const QString& args_json);

  // Sends one event to the page when it listens to the name. Main thread.
  void deliver(const QString& name, const QString& payload_json);
  [[nodiscard]] bool listens(const QString& name) const { return listening_.contains(name); }

  using QObject::event;

 Q_SIGNALS:
  // One web-view event: its name and the JSON text of its payload.
  void event(const QString& name, const QString& payload_json);

 private:
  QString label_;
  OriginCheck own_origin_;
  Dispatcher dispatcher_;
  QSet<QString> listening_;
};

// Whether `url` is the window's own page `page`: the same address but for its query and fragment.
[[nodiscard]] bool is_own_page(const QUrl& url, const QUrl& page);

// The page of a window: stays on its own page (a main frame that reaches another address, of its
// origin or not, without the engine asking is brought back to the window's page), loads nothing
// into frames and opens no window of its own; a click that asks for a new window on a web, e-mail
// or telephone link goes to the system's default handler.
class WebPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  WebPage(QWebEngineProfile* profile, QUrl page, runtime::Logger logger, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  QUrl page_;
  runtime::Logger logger_;
};

// A top-level window holding one web view, created hidden from its configuration. A close
// request and focus changes go to the event handler; the window is never destroyed by them.
class WebWindow final : public QWidget {
  Q_OBJECT

 public:
  using EventHandler = std::function<bool(WebWindow& window, WindowEventKind kind)>;

  WebWindow(const context::WindowConfig& config, QWebEngineProfile* profile, const QUrl& page,
            runtime::Logger logger);

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] QWebEngineView* view() const { return view_; }
  [[nodiscard]] QWebChannel* channel() const { return channel_; }
  [[nodiscard]] WindowBridge* bridge() const { return bridge_; }

  // Receives the window's events; for CloseRequested its result says whether the close is
  // prevented. FocusLost comes only after a FocusGained of the same showing.
  void set_event_handler(EventHandler handler) { handler_ = std::move(handler); }

  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::string label_;
  QWebEngineView* view_ = nullptr;
  QWebChannel* channel_ = nullptr;
  WindowBridge* bridge_ = nullptr;
  EventHandler handler_;
  // Whether the window has had the focus since it was last shown.
  bool focused_in_showing_ = false;
};

// The script every document of the window runs before its own: Object.prototype frozen,
// window.open() (also document.open() with three arguments) answered null without a window, the
// same for every frame as it is inserted, and shadow trees and document.write() refused.
[[nodiscard]] QString document_start_script();

}  // namespace corvane
