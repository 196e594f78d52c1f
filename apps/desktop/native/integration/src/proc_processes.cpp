/*
 * Lists the names of processes owned by one user by scanning a proc-style directory. Each
 * all-digit entry with a matching owner adds its comm name and the base name of its first cmdline
 * argument, both as UTF-8. The owner defaults to the caller's real uid. Entries that cannot be
 * read are skipped, one process can add two names, and a directory error ends the scan with the
 * names gathered so far.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <fstream>
#include <iterator>
#include <system_error>

#include "corvane_integration/system_sources.hpp"

namespace corvane {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string as_utf8(std::string_view bytes) {
  // QString::fromUtf8 replaces invalid byte sequences, so every returned name is valid UTF-8.
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

bool all_digits(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

ProcProcessList::ProcProcessList(std::filesystem::path root, std::optional<uid_t> owner)
    : root_(std::move(root)), owner_(owner.value_or(::getuid())) {}

std::vector<std::string> ProcProcessList::refresh() {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (!all_digits(path.filename().string())) continue;
    struct stat info {};
    // A process that exits mid-scan fails stat and is skipped.
    if (::stat(path.c_str(), &info) != 0 || info.st_uid != owner_) continue;
    if (const auto comm = read_file(path / "comm")) {
      std::string_view name(*comm);
      // comm ends in a newline, which is stripped.
      if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
      if (!name.empty()) names.push_back(as_utf8(name));
    }
    if (const auto cmdline = read_file(path / "cmdline")) {
      // cmdline is NUL-separated, so the first argument runs up to the first NUL;
      // /opt/tool/bin/tool followed by NUL and -x gives tool.
      std::string_view first(
          cmdline->data(), cmdline->find('\0') == std::string::npos ? cmdline->size() : cmdline->find('\0'));
      const auto slash = first.rfind('/');
      if (slash != std::string_view::npos) first.remove_prefix(slash + 1);
      // An empty cmdline adds no name.
      if (!first.empty()) names.push_back(as_utf8(first));
    }
  }
  return names;
}

}  // namespace corvane
