#include "corvane/web_window.hpp"

#include <fmt/format.h>

#include <QCloseEvent>
#include <QDesktopServices>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <utility>

#include "buds_core/json_text.hpp"
#include "buds_service/error.hpp"
#include "buds_service/json.hpp"
#include "corvane/access.hpp"
#include "corvane/events.hpp"
#include "corvane/logging.hpp"
#include "corvane/memory.hpp"

namespace corvane {
namespace {

bool opens_externally(const QUrl& url) {
  const QString scheme = url.scheme();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
}

void configure(QWebEngineSettings* s) {
  // Clipboard writes for the diagnostics report; everything else a page could ask for stays off.
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
  s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
}

}  // namespace

bool is_own_page(const QUrl& url, const QUrl& page) {
  constexpr auto kDocument = QUrl::RemoveQuery | QUrl::RemoveFragment;
  return url.adjusted(kDocument) == page.adjusted(kDocument);
}

WindowBridge::WindowBridge(QString label, OriginCheck own_origin, QObject* parent)
    : QObject(parent), label_(std::move(label)), own_origin_(std::move(own_origin)) {
  // The channel answers a method that returns a future once the future finishes; it needs the
  // type's conversion to QFuture<void>, which registering the type provides.
  qRegisterMetaType<QFuture<QString>>();
}

QFuture<QString> WindowBridge::invoke(const QString& name, const QString& args_json) {
  auto promise = std::make_shared<QPromise<QString>>();
  QFuture<QString> future = promise->future();
  promise->start();
  auto answer = [promise](const commands::Reply& reply) {
    buds_service::Json envelope = buds_service::Json::object();
    envelope[reply.ok ? "ok" : "err"] = reply.value;
    promise->addResult(QString::fromStdString(buds_service::to_compact_text(envelope)));
    promise->finish();
  };
  // A name over the bound is refused before it is converted whole, compared or echoed whole. Each
  // UTF-16 unit takes at least a byte of UTF-8 (a pair of them four), so a name longer in units
  // is longer in bytes, and of it only a head of that many units (no half pair) is converted.
  constexpr auto kBound = static_cast<qsizetype>(access::kLongestName);
  const bool too_many_units = name.size() > kBound;
  qsizetype read = too_many_units ? kBound : name.size();
  if (too_many_units && name.at(read - 1).isHighSurrogate()) --read;
  const std::string key = QStringView(name).first(read).toUtf8().toStdString();
  if (too_many_units || key.size() > access::kLongestName) {
    answer({false, access::refuse_long_name(key)});
    return future;
  }
  const bool own_origin = own_origin_ && own_origin_();
  if (auto admitted = access::check(key, label_.toStdString(), own_origin); !admitted) {
    answer({false, admitted.error()});
    return future;
  }
  // UTF-8 takes at least as many bytes as UTF-16 takes units: a text too long in units is refused
  // unconverted.
  const bool too_long = static_cast<std::size_t>(args_json.size()) > kMaxArguments;
  std::string text = too_long ? std::string() : args_json.toStdString();
  if (too_long || text.size() > kMaxArguments) {
    answer({false, buds_service::ServiceError{buds_service::ServiceErrorKind::InvalidArgument,
                                              "The command's arguments are too large.",
                                              fmt::format("more than {} bytes", kMaxArguments)}
                       .serialize()});
    return future;
  }
  // Read in time linear in the text (the ordered value's own parse looks each key up among all
  // the keys before it); a key given twice still keeps its last value. Not JSON: the commands see
  // bytes and say so for each argument they read.
  auto document = buds_core::json_text::parse(text, buds_core::json_text::DuplicateKeys::Replace);
  commands::Payload payload = document ? commands::Payload(std::move(document->value))
                                       : commands::Payload(commands::RawBytes{std::move(text)});
  if (key == access::kListen || key == access::kUnlisten) {
    const auto* args = std::get_if<buds_service::Json>(&payload);
    const auto event =
        args != nullptr && args->is_object() ? args->find("event") : buds_service::Json::const_iterator{};
    if (args == nullptr || !args->is_object() || event == args->end() || !event->is_string()) {
      answer({false, commands::invalid_args("event", key, "expected the event name as a string")});
      return future;
    }
    const std::string& name = event->get_ref<const std::string&>();
    if (std::ranges::find(kWindowEvents, name) == kWindowEvents.end()) {
      const std::string echoed = name.size() > access::kLongestName ? access::cut_name(name) : name;
      answer({false, commands::invalid_args("event", key, fmt::format("no event is named {}", echoed))});
      return future;
    }
    const QString event_name = QString::fromStdString(name);
    if (key == access::kListen) {
      listening_.insert(event_name);
    } else {
      listening_.remove(event_name);
    }
    answer({true, nullptr});
    return future;
  }
  if (!dispatcher_) {
    answer({false, fmt::format("Command {} not found", key)});
    return future;
  }
  // Replies from tasks arrive on worker threads; the promise is finished on this object's thread,
  // where the channel sends it.
  QPointer<WindowBridge> self(this);
  commands::Responder responder = [self, answer](commands::Reply reply) {
    if (!self) return;
    if (QThread::currentThread() == self->thread()) {
      answer(reply);
      return;
    }
    QMetaObject::invokeMethod(
        self.data(), [answer, reply = std::move(reply)] { answer(reply); }, Qt::QueuedConnection);
  };
  const bool handled = dispatcher_(commands::Call{key, std::move(payload), std::move(responder)});
  if (!handled) answer({false, fmt::format("Command {} not found", key)});
  return future;
}

void WindowBridge::deliver(const QString& name, const QString& payload_json) {
  if (listening_.contains(name)) Q_EMIT event(name, payload_json);
}

QString document_start_script() {
  // The engine makes the window of a window.open() (or of document.open() with a window's three
  // arguments) before the shell hears of it, and a click just before lets it through whatever the
  // settings say: the call is answered null instead, in a form the page cannot undo. A frame's
  // first, empty document runs no script of the shell's, and the page reaches it at once (as
  // window[0] too): each frame is given the same refusals as it is inserted, before the page's
  // script runs on. Insertions into shadow trees and markup written into a document raise no
  // event to follow; the pages use neither, so both are refused.
  return QStringLiteral(R"js(Object.freeze(Object.prototype);
(() => {
  const {apply, defineProperty, getOwnPropertyDescriptor} = Reflect;
  const fixed = (value) => ({value, writable: false, configurable: false});
  const covered = new WeakSet();
  const sweep = () => {
    const visit = (w) => {
      for (let i = 0; i < w.length; i += 1) {
        try {
          const frame = w[i];
          install(frame);
          visit(frame);
        } catch {
          // Another origin's frame: the page cannot reach into it either.
        }
      }
    };
    visit(window);
  };
  const install = (w) => {
    if (covered.has(w)) return;
    covered.add(w);
    w.Object.freeze(w.Object.prototype);
    defineProperty(w, 'open', fixed(function open() { return null; }));
    const documentOpen = w.Document.prototype.open;
    defineProperty(w.Document.prototype, 'open', fixed(function open(...args) {
      return args.length > 2 ? null : apply(documentOpen, this, args);
    }));
    const refuse = (proto, name) => {
      if (name in proto) {
        defineProperty(proto, name, fixed(function refused() {
          throw new w.DOMException(`${name} is not supported`, 'NotSupportedError');
        }));
      }
    };
    refuse(w.Element.prototype, 'attachShadow');
    refuse(w.Element.prototype, 'setInnerHTML');
    refuse(w.Document.prototype, 'write');
    refuse(w.Document.prototype, 'writeln');
    const parse = w.DOMParser.prototype.parseFromString;
    defineProperty(w.DOMParser.prototype, 'parseFromString', fixed(function parseFromString(text, type) {
      return apply(parse, this, [text, type]);
    }));
    // What hands out a frame's window or document covers the frames first.
    const swept = (proto, name) => {
      const d = getOwnPropertyDescriptor(proto, name);
      if (d?.get) {
        const get = d.get;
        defineProperty(proto, name, {get() { sweep(); return apply(get, this, []); }, enumerable: d.enumerable, configurable: false});
      } else if (typeof d?.value === 'function') {
        const method = d.value;
        defineProperty(proto, name, fixed(function (...args) { sweep(); return apply(method, this, args); }));
      }
    };
    for (const type of ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement', 'HTMLEmbedElement']) {
      for (const name of ['contentWindow', 'contentDocument', 'getSVGDocument']) swept(w[type].prototype, name);
    }
    // Insertions, and the input that lets a script open a window.
    for (const type of ['DOMNodeInserted', 'mousedown', 'pointerdown', 'pointerup', 'keydown', 'touchend', 'click']) {
      w.addEventListener(type, sweep, true);
    }
  };
  install(window);
})();
)js");
}

WebPage::WebPage(QWebEngineProfile* profile, QUrl page, runtime::Logger logger, QObject* parent)
    : QWebEnginePage(profile, parent), page_(std::move(page)), logger_(std::move(logger)) {
  connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
    if (request.isUserInitiated() && opens_externally(request.requestedUrl())) {
      QDesktopServices::openUrl(request.requestedUrl());
    }
  });
  // The engine asks nothing before the main frame goes to an about: address (about:blank,
  // about:srcdoc): should it get there, the window's own page comes back at once.
  connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (url.isEmpty() || is_own_page(url, page_)) return;
    logger_.warn(kTarget, "a page left the program's pages; it is loaded again",
                 runtime::field("url", url.toDisplayString().toStdString()));
    load(page_);
  });
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& security_origin, QWebEnginePage::Feature feature) {
            setFeaturePermission(security_origin, feature, QWebEnginePage::PermissionDeniedByUser);
          });
  // The other requests a page can make of the program are refused the same way.
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
          [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::fullScreenRequested, this,
          [](QWebEngineFullScreenRequest request) { request.reject(); });
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (is_main_frame && is_own_page(url, page_)) return true;
  // A link the user follows to the web, e-mail or a telephone number opens in the system's handler;
  // the window itself never leaves its page, and the pages use no frames.
  if (is_main_frame && type == NavigationTypeLinkClicked && opens_externally(url)) {
    QDesktopServices::openUrl(url);
  } else {
    logger_.warn(
        kTarget,
        is_main_frame ? "a page tried to leave the program's pages; it stays" : "a frame's load was refused",
        runtime::field("url", url.toDisplayString().toStdString()));
  }
  return false;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
  const std::string text = message.toStdString();
  const std::string where = source.toStdString();
  const runtime::Level as_level = level == ErrorMessageLevel     ? runtime::Level::Warn
                                  : level == WarningMessageLevel ? runtime::Level::Debug
                                                                 : runtime::Level::Trace;
  logger_.log(as_level, "corvane_lib::page", text, runtime::field("source", where),
              runtime::field("line", line));
}

WebWindow::WebWindow(const context::WindowConfig& config, QWebEngineProfile* profile, const QUrl& page,
                     runtime::Logger logger)
    : label_(config.label) {
  const QString label = QString::fromUtf8(config.label.data(), static_cast<qsizetype>(config.label.size()));
  setObjectName(label);
  setWindowTitle(QString::fromUtf8(config.title.data(), static_cast<qsizetype>(config.title.size())));
  const auto icon = context::default_window_icon();
  setWindowIcon(QPixmap::fromImage(
      QImage(icon.data(), context::kIconSide, context::kIconSide, QImage::Format_RGBA8888).copy()));

  Qt::WindowFlags flags = Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  // A tool window stays out of the taskbar and the window switcher.
  if (config.skip_taskbar) flags |= Qt::Tool;
  setWindowFlags(flags);
  if (config.transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  auto* web_page = new WebPage(profile, page, std::move(logger), view_);
  configure(web_page->settings());
  if (config.transparent) web_page->setBackgroundColor(Qt::transparent);
  QWebEngineScript start;
  start.setName(QStringLiteral("corvane-document-start"));
  start.setInjectionPoint(QWebEngineScript::DocumentCreation);
  start.setWorldId(QWebEngineScript::MainWorld);
  start.setRunsOnSubFrames(true);
  start.setSourceCode(document_start_script());
  web_page->scripts().insert(start);

  channel_ = new QWebChannel(web_page);
  const QPointer<WebPage> guarded(web_page);
  bridge_ = new WindowBridge(
      label, [guarded, page] { return guarded && is_own_page(guarded->url(), page); }, channel_);
  channel_->registerObject(QStringLiteral("bridge"), bridge_);
  web_page->setWebChannel(channel_);
  // Any other document gets no bridge at all (navigation to one is refused as well; this holds
  // should one get there).
  QObject::connect(web_page, &QWebEnginePage::urlChanged, web_page,
                   [web_page, channel = channel_, page](const QUrl& url) {
                     const bool own = url.isEmpty() || is_own_page(url, page);
                     if (own && web_page->webChannel() == nullptr) web_page->setWebChannel(channel);
                     if (!own && web_page->webChannel() != nullptr) web_page->setWebChannel(nullptr);
                   });
  view_->setPage(web_page);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  layout->addWidget(view_);

  resize(config.inner.width, config.inner.height);
  if (config.min_inner) setMinimumSize(config.min_inner->width, config.min_inner->height);
  if (!config.resizable) setFixedSize(config.inner.width, config.inner.height);
  web_page->load(page);
}

void WebWindow::closeEvent(QCloseEvent* event) {
  if (handler_ && handler_(*this, WindowEventKind::CloseRequested)) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void WebWindow::hideEvent(QHideEvent* event) {
  // Once the page's drawing buffers are gone.
  release_freed_memory_later(500);
  QWidget::hideEvent(event);
}

void WebWindow::setVisible(bool visible) {
  // A showing starts as the window is shown and ends as it starts to hide: Qt takes the focus from
  // a window while hiding it, before it counts as hidden.
  if (visible != isVisible()) focused_in_showing_ = false;
  QWidget::setVisible(visible);
}

void WebWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && handler_) {
    if (isActiveWindow()) {
      if (isVisible()) focused_in_showing_ = true;
      handler_(*this, WindowEventKind::FocusGained);
    } else if (std::exchange(focused_in_showing_, false)) {
      // Only a window that had the focus in this showing can lose it to the user. Another of the
      // program's windows may take it first, as the main window does when its activation comes
      // late, just after the quick panel was shown.
      handler_(*this, WindowEventKind::FocusLost);
    }
  }
  QWidget::changeEvent(event);
}

}  // namespace corvane
