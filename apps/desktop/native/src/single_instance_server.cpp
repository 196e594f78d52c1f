/*
 * Holds the single-instance lock for as long as the server lives and takes launch messages from
 * later starts of the program over a local socket. The constructor limits the socket to the
 * current user and sends each new connection to on_connection. listen then replaces any old socket
 * file and sets its sticky bit. Each connection gets its own reader and a two-second timer. A
 * complete message is acknowledged with one byte, and the client is disconnected before the
 * callback gets the launch. Any other outcome, or the timer running out, aborts the connection.
 */
#include "corvane/single_instance_server.hpp"

#include <sys/stat.h>

#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace corvane {
namespace {
// How long a connection may take to deliver its message.
constexpr int kReadTimeoutMs = 2000;
}  // namespace

SingleInstanceServer::SingleInstanceServer(single_instance::InstanceLock lock, Callback callback,
                                           QObject* parent)
    : QObject(parent), lock_(std::move(lock)), callback_(std::move(callback)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceServer::on_connection);
}

// Closing here, in the destructor body, stops listening before any member, lock_ included, is
// destroyed.
SingleInstanceServer::~SingleInstanceServer() { server_.close(); }

std::expected<void, std::string> SingleInstanceServer::listen(const std::filesystem::path& socket) {
  std::error_code ignored;
  // A socket file left at this path would make listen fail; the error is discarded, so a missing
  // file is fine.
  std::filesystem::remove(socket, ignored);
  if (!server_.listen(QString::fromStdString(socket.string()))) {
    return std::unexpected("cannot listen on " + socket.string() + ": " +
                           server_.errorString().toStdString());
  }
  // The sticky bit keeps the session's clean-up of the runtime folder away from the socket, as
  // from the lock file.
  struct stat info {};
  // st_mode & 07777 keeps only the permission bits, dropping the file-type bits before S_ISVTX is
  // added.
  if (::lstat(socket.c_str(), &info) != 0 || ::chmod(socket.c_str(), (info.st_mode & 07777) | S_ISVTX) != 0) {
    return std::unexpected("cannot keep " + socket.string() + ": " + std::strerror(errno));
  }
  return {};
}

void SingleInstanceServer::on_connection() {
  // One newConnection signal may stand for several clients, so the loop drains every pending one.
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Qt reads no more than one message's worth ahead of us.
    socket->setReadBufferSize(
        static_cast<qint64>(single_instance::kHeaderSize + single_instance::kMaxMessage + 1));
    // Shared so that every readyRead call of this connection feeds the same reader across partial
    // deliveries.
    auto reader = std::make_shared<single_instance::MessageReader>();
    // Parented to the socket, the timer is deleted with it; if it fires first it aborts the
    // connection.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
      const QByteArray bytes = socket->readAll();
      const auto state =
          reader->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
      // A partial message keeps waiting while the timer still runs.
      if (state == single_instance::MessageReader::State::NeedMore) return;
      if (state == single_instance::MessageReader::State::Done) {
        // The ack goes out and the client is released before the callback runs, so the sender is
        // not held up by its work.
        socket->write(&single_instance::kAck, 1);
        socket->flush();
        socket->disconnectFromServer();
        callback_(*reader->launch());
      } else {
        socket->abort();
      }
    });
    timer->start(kReadTimeoutMs);
  }
}

}  // namespace corvane
