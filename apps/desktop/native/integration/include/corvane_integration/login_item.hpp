#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Starting the program when the user logs in.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  [[nodiscard]] virtual std::expected<bool, std::string> is_enabled() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> enable() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> disable() = 0;
};

// The Exec value of a desktop entry for this command line: each argument quoted when the Desktop
// Entry rules ask for it, "%" doubled, then escaped as a string value. Fails for an empty command
// or control characters a desktop entry cannot hold.
[[nodiscard]] std::expected<std::string, std::string> desktop_exec_value(
    const std::vector<std::string>& command);

// The whole autostart entry's text.
[[nodiscard]] std::expected<std::string, std::string> autostart_entry_text(
    const std::vector<std::string>& command);

// An XDG autostart entry, "corvane.desktop" in the autostart folder; present means enabled. Written
// whole through a temporary file and a rename, so a session starting meanwhile never reads half an
// entry.
class XdgAutostartLoginItem final : public LoginItem {
 public:
  XdgAutostartLoginItem(std::filesystem::path autostart_dir, std::vector<std::string> command);

  // $XDG_CONFIG_HOME/autostart when it is an absolute path, else $HOME/.config/autostart; none
  // without either.
  [[nodiscard]] static std::optional<std::filesystem::path> autostart_dir_from(const char* xdg_config_home,
                                                                               const char* home);

  [[nodiscard]] std::filesystem::path entry_path() const { return dir_ / "corvane.desktop"; }

  [[nodiscard]] std::expected<bool, std::string> is_enabled() override;
  [[nodiscard]] std::expected<void, std::string> enable() override;
  [[nodiscard]] std::expected<void, std::string> disable() override;

 private:
  std::filesystem::path dir_;
  std::vector<std::string> command_;
};

}  // namespace corvane
