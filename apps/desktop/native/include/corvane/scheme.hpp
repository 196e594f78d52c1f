#pragma once

#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>
#include <string>

#include "corvane/app_context.hpp"
#include "runtime/log.hpp"

namespace corvane {

// The program's own scheme: pages are corvane://localhost/<path>.
inline constexpr const char* kScheme = "corvane";
inline constexpr const char* kHost = "localhost";
// The page side of the web channel, served beside the page document.
inline constexpr std::string_view kWebChannelScript = "/qwebchannel.js";

// Declares the scheme to the web engine: host syntax, secure, local. Call before the
// QApplication exists.
void register_scheme();

// The page address of the compiled-in front end.
[[nodiscard]] QUrl page_url(std::string_view page);

// What one request is answered with.
struct SchemeReply {
  QByteArray media_type;
  QByteArray body;
};

// Serves the compiled-in files: a path not in the table gets the page document, which carries
// the security policy as its first <head> element. None when a stored file cannot be expanded.
class SchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  SchemeHandler(const context::AppContext& context, runtime::Logger logger, QObject* parent);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // The answer to a GET of `path` (tests call it directly).
  [[nodiscard]] std::optional<SchemeReply> answer(std::string_view path) const;

 private:
  const context::AppContext& context_;
  runtime::Logger logger_;
  std::string policy_;
};

}  // namespace corvane
