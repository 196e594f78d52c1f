/*
 * Owns the program's shared pieces: the run time, a web profile with an in-memory HTTP cache and
 * no persistent cookies, and the scheme handler that serves pages through that profile.
 * create_windows builds one WebWindow per configured window, from the dev server or the embedded
 * page, and centres the marked ones. Other code finds windows by label and posts work to run on
 * this object's thread.
 */
#include "corvane/app.hpp"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>

#include "corvane/build_options.hpp"
#include "corvane/scheme.hpp"
#include "corvane/web_window.hpp"

namespace corvane {

App::App(const context::AppContext& context, runtime::Logger logger,
         buds_service::diagnostics::DiagnosticsBuffer diagnostics, std::vector<std::string> args)
    : context_(context),
      logger_(std::move(logger)),
      diagnostics_(std::move(diagnostics)),
      args_(std::move(args)),
      rt_(std::make_unique<runtime::Runtime>(logger_)) {
  // Off the record: the pages keep nothing, so nothing of theirs is written to disk.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  scheme_ = new SchemeHandler(context_, logger_, this);
  profile_->installUrlSchemeHandler(kScheme, scheme_);
}

App::~App() {
  // Teardown order: the run time first, then the service, then the windows. Windows already
  // destroyed elsewhere read as null through QPointer, and deleting null does nothing.
  rt_.reset();
  state_.service.reset();
  for (const QPointer<WebWindow>& window : windows_) delete window.data();
  windows_.clear();
}

void App::create_windows() {
  const QUrl dev_server(QString::fromUtf8(context::kDevServerUrl.data(),
                                          static_cast<qsizetype>(context::kDevServerUrl.size())));
  for (const context::WindowConfig& config : context_.windows()) {
    const QUrl page = build::dev_server ? dev_server : page_url(config.page);
    auto* window = new WebWindow(config, profile_, page, logger_);
    if (config.centred) {
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
      }
    }
    windows_.emplace_back(window);
  }
}

WebWindow* App::window(std::string_view label) const {
  for (const QPointer<WebWindow>& window : windows_) {
    if (window && window->label() == label) return window.data();
  }
  return nullptr;
}

void App::post(std::function<void()> work) {
  // Queued, so the work runs later from the event loop, even when posted from this object's own
  // thread.
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void App::exit(int status) {
  post([status] { QCoreApplication::exit(status); });
}

}  // namespace corvane
