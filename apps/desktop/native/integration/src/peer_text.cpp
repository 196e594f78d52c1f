/*
 * Formats text from peers for logs: peer_text quotes it and caps its length through the core
 * excerpt helper, and dbus_error_text gives "name: message".
 */
#include "corvane_integration/peer_text.hpp"

#include "buds_core/debug_quote.hpp"

namespace corvane {

std::string peer_text(std::string_view text) {
  return buds_core::debug_quote_excerpt(text, kPeerTextCharacters);
}

std::string dbus_error_text(const QDBusMessage& error) {
  return error.errorName().toStdString() + ": " + error.errorMessage().toStdString();
}

}  // namespace corvane
