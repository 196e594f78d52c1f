#include "corvane/logging.hpp"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <string>

#include "runtime/console.hpp"

namespace corvane {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

runtime::Logger install_logging(const buds_service::diagnostics::DiagnosticsBuffer& buffer) {
  runtime::Logger logger;
  runtime::add_console_subscriber(logger, runtime::ConsoleEnv{env("CORVANE_LOG"), env("NO_COLOR")});
  buds_service::diagnostics::add_diagnostics_subscriber(logger, buffer);
  return logger;
}

namespace {

// Qt's message handler is a plain function: the logger it writes to is the one process-wide
// value it needs, set once before the application exists.
const runtime::Logger*& qt_logger() {
  static const runtime::Logger* logger = nullptr;
  return logger;
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const runtime::Logger* logger = qt_logger();
  const std::string message = text.toStdString();
  runtime::Level level = runtime::Level::Debug;
  switch (type) {
    case QtDebugMsg:
      level = runtime::Level::Debug;
      break;
    case QtInfoMsg:
      level = runtime::Level::Info;
      break;
    case QtWarningMsg:
      level = runtime::Level::Warn;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      level = runtime::Level::Error;
      break;
  }
  if (logger != nullptr) {
    const std::string category = context.category != nullptr ? context.category : "default";
    logger->log(level, "qt", message, runtime::field("category", category));
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

void forward_qt_messages(const runtime::Logger& logger) {
  // The web engine's start-up report (its GL set-up and switches) is for its own developers.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  static const runtime::Logger kept = logger;
  qt_logger() = &kept;
  qInstallMessageHandler(&on_qt_message);
}

}  // namespace corvane
