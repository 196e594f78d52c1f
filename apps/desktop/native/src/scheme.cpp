/*
 * Serves the application's pages and assets to the web engine through a custom URL scheme.
 * register_scheme declares the scheme and its flags, page_url builds an address on the fixed host,
 * and SchemeHandler answers GET requests to that host. It replies with the web channel script from
 * Qt's resources, or with an embedded asset expanded from Brotli, and inserts the security policy
 * into the page document.
 */
#include "corvane/scheme.hpp"

#include <QBuffer>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "corvane/logging.hpp"

namespace corvane {

void register_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Local: web content cannot load it. A local scheme's own pages need LocalAccessAllowed to load
  // their files from it; the page policy keeps them to their own origin all the same. Module
  // scripts with crossorigin need CORS on the scheme, even from their own origin.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl page_url(std::string_view page) {
  QUrl url;
  url.setScheme(QString::fromLatin1(kScheme));
  url.setHost(QString::fromLatin1(kHost));
  url.setPath(QStringLiteral("/") + QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size())));
  return url;
}

// The content security policy is computed once from the assets' script hashes and reused for every
// page.
SchemeHandler::SchemeHandler(const context::AppContext& context, runtime::Logger logger, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      context_(context),
      logger_(std::move(logger)),
      policy_(context::content_security_policy(context.assets().script_hashes())) {}

std::optional<SchemeReply> SchemeHandler::answer(std::string_view path) const {
  if (path == kWebChannelScript) {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return SchemeReply{"text/javascript", file.readAll()};
  }
  const assets::Asset* asset = context_.assets().find_or_page(path);
  if (asset == nullptr) return std::nullopt;
  auto decoded = assets::decode(asset->brotli, asset->size);
  if (!decoded) {
    logger_.error(kTarget, runtime::msg("cannot expand {}: {}", asset->path, decoded.error().message));
    return std::nullopt;
  }
  // Only the page document gets the policy meta element, added after decoding.
  if (asset->path == assets::kPageDocument) *decoded = context::with_policy_meta(*decoded, policy_);
  const std::string_view type = assets::media_type(asset->path);
  QByteArray media_type(type.data(), static_cast<qsizetype>(type.size()));
  // Text types and JSON are marked UTF-8; other types keep the bare media type.
  if (type.starts_with("text/") || type == "application/json") media_type += ";charset=utf-8";
  return SchemeReply{media_type, QByteArray(decoded->data(), static_cast<qsizetype>(decoded->size()))};
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Anything other than a GET on the scheme's own host is denied and logged at debug level.
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kHost)) {
    logger_.debug(kTarget, "refused a request", runtime::field("url", url.toString().toStdString()),
                  runtime::field("method", job->requestMethod().toStdString()));
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The path is fully decoded, so percent escapes are resolved before the asset lookup.
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  auto reply = answer(path);
  if (!reply) {
    // Unknown paths and failed expansions both end as RequestFailed.
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  // The buffer is parented to the job, so it is deleted with the job.
  auto* buffer = new QBuffer(job);
  buffer->setData(reply->body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(reply->media_type, buffer);
}

}  // namespace corvane
