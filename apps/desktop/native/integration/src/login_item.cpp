/*
 * Builds an XDG autostart desktop entry for a command line, and writes or removes it in the
 * autostart directory. Each argument is rejected if it holds a control character. It is quoted
 * when it contains a reserved character and has its percent signs doubled. The joined line then
 * gets the string-value escapes. enable writes the entry through QSaveFile, is_enabled only checks
 * that the file exists, and disable deletes it.
 */
#include "corvane_integration/login_item.hpp"

#include <fmt/format.h>

#include <QSaveFile>
#include <system_error>

namespace corvane {

namespace {

// Any of these characters forces quoting; the four that need a backslash inside quotes (" ` $ \)
// are all in this set.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::expected<std::string, std::string> quote_argument(std::string_view argument) {
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab and newline are allowed because quoting takes them and escape_string_value turns them
    // into \t and \n; every other C0 byte, and DEL, fails the whole command.
    if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
      return std::unexpected(std::string("the command line holds a control character"));
    }
  }
  std::string out;
  // An empty argument is quoted as "" so that it still counts as an argument.
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (const char c : argument) {
    // Unquoted arguments never reach this escape, because any of these four characters would have
    // forced quoting.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // A lone "%" would start a field code.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// The general escapes of string values, applied over the quoting.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// An empty command or an empty program name is rejected; the first argument that fails stops the
// build and returns its error.
std::expected<std::string, std::string> desktop_exec_value(const std::vector<std::string>& command) {
  if (command.empty() || command.front().empty()) return std::unexpected(std::string("no program to start"));
  std::string line;
  for (const std::string& argument : command) {
    auto quoted = quote_argument(argument);
    if (!quoted) return std::unexpected(quoted.error());
    if (!line.empty()) line += ' ';
    line += *quoted;
  }
  // Traced: the argument a b$ is quoted as "a b\$", and this escape doubles the backslash to give
  // "a b\\$".
  return escape_string_value(line);
}

// The Exec value is the only variable field; the other keys are fixed text.
std::expected<std::string, std::string> autostart_entry_text(const std::vector<std::string>& command) {
  auto exec = desktop_exec_value(command);
  if (!exec) return std::unexpected(exec.error());
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Corvane\n"
      "Comment=Manage your Galaxy Buds from the menu bar\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      *exec);
}

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path autostart_dir,
                                             std::vector<std::string> command)
    : dir_(std::move(autostart_dir)), command_(std::move(command)) {}

std::optional<std::filesystem::path> XdgAutostartLoginItem::autostart_dir_from(const char* xdg_config_home,
                                                                               const char* home) {
  // A relative value is invalid and is to be ignored.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    return std::filesystem::path(xdg_config_home) / "autostart";
  }
  // When XDG_CONFIG_HOME is absent or relative, HOME/.config/autostart is used; when neither is
  // absolute, no directory is returned.
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return std::nullopt;
}

// Only the file's existence is checked; its Exec line is not compared with command_.
std::expected<bool, std::string> XdgAutostartLoginItem::is_enabled() {
  std::error_code error;
  const bool exists = std::filesystem::exists(entry_path(), error);
  if (error) return std::unexpected(error.message());
  return exists;
}

std::expected<void, std::string> XdgAutostartLoginItem::enable() {
  const auto text = autostart_entry_text(command_);
  if (!text) return std::unexpected(text.error());
  std::error_code error;
  // create_directories reports no error when the directory already exists.
  std::filesystem::create_directories(dir_, error);
  if (error) return std::unexpected(fmt::format("cannot create {}: {}", dir_.string(), error.message()));
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
  // before that leaves any old entry in place.
  QSaveFile file(QString::fromStdString(entry_path().string()));
  if (!file.open(QIODevice::WriteOnly)) return std::unexpected(file.errorString().toStdString());
  // The write is buffered, and commit ignores a flush cut short (a full disk, a size limit): it
  // would put the truncated entry in place of the old one.
  if (file.write(text->data(), static_cast<qint64>(text->size())) != static_cast<qint64>(text->size()) ||
      !file.flush()) {
    file.cancelWriting();
    return std::unexpected(file.errorString().toStdString());
  }
  if (!file.commit()) return std::unexpected(file.errorString().toStdString());
  return {};
}

std::expected<void, std::string> XdgAutostartLoginItem::disable() {
  std::error_code error;
  // Removing a file that is not there returns false without an error, so disabling twice succeeds.
  std::filesystem::remove(entry_path(), error);
  if (error)
    return std::unexpected(fmt::format("cannot remove {}: {}", entry_path().string(), error.message()));
  return {};
}

}  // namespace corvane
