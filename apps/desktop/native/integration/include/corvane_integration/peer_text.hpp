#pragma once

#include <QDBusMessage>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// How much of a peer's text the log keeps: enough to read an error, too little to fill the log.
inline constexpr std::size_t kPeerTextCharacters = 300;

// A peer's text (a watcher's or a notification server's error) as a log field's value: quoted,
// every control character escaped and cut, so that it can neither forge a line, colour the
// console nor fill the log. Log it with runtime::display, never inside a message.
[[nodiscard]] std::string peer_text(std::string_view text);

// An error answer's name and message, "name: message", as the peer sent them.
[[nodiscard]] std::string dbus_error_text(const QDBusMessage& error);

}  // namespace corvane
