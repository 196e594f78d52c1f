#pragma once

#include <QLocalServer>
#include <QObject>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "corvane/single_instance.hpp"

namespace corvane {

// Listens for later launches on the socket beside the held lock. Each connection may carry one
// bounded message; it is answered with an acknowledgement and handed to the callback on the main
// thread. A connection that sends too much, something unreadable or nothing in time is dropped.
class SingleInstanceServer final : public QObject {
  Q_OBJECT

 public:
  using Callback = std::function<void(const single_instance::Launch&)>;

  SingleInstanceServer(single_instance::InstanceLock lock, Callback callback, QObject* parent = nullptr);
  // Closes the server, which removes the socket file.
  ~SingleInstanceServer() override;

  // Removes a stale socket (single_instance::claim found nobody listening there), listens and
  // gives the socket its sticky bit.
  [[nodiscard]] std::expected<void, std::string> listen(const std::filesystem::path& socket);

 private:
  void on_connection();

  single_instance::InstanceLock lock_;
  Callback callback_;
  QLocalServer server_;
};

}  // namespace corvane
