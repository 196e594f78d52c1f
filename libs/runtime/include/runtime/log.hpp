#pragma once

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/log_filter.hpp"
#include "runtime/log_level.hpp"

namespace runtime {

// How a field's value was given: as text (written as is, or quoted on the console), or in its
// debug form (numbers, flags, enumerations by debug name, optionals, formatted values).
enum class FieldKind : std::uint8_t { Text, Debug };

struct RecordField {
  std::string_view name;
  FieldKind kind;
  std::string value;
};

// One log record as subscribers see it. Everything it points to lives for the call only.
struct Record {
  Level level;
  std::string_view target;                  // "buds_service::service", "corvane_lib::tray", ...
  std::optional<std::string_view> message;  // none: a record of named fields alone
  std::span<const RecordField> fields;      // in the order given
  std::chrono::system_clock::time_point time;
};

// A destination of log records: the console, the diagnostics ring. Called on whatever thread
// logs, possibly several at once; it must not throw.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual void on_record(const Record& record) noexcept = 0;
};

// A named field of a record: `field("device", redacted(id))`. Holds a reference; use it within
// the logging call.
template <class T>
struct FieldArg {
  std::string_view name;
  const T& value;
};
template <class T>
[[nodiscard]] FieldArg<T> field(std::string_view name, const T& value) {
  return {name, value};
}

// A value written in its fmt form and never quoted, even when it is text.
template <class T>
struct DisplayArg {
  const T& value;
};
template <class T>
[[nodiscard]] DisplayArg<T> display(const T& value) {
  return {value};
}

// A message formatted only when some subscriber takes the record:
// `log.warn(target, msg("could not save settings: {}", error))`.
template <class... A>
struct LazyMessage {
  fmt::format_string<const A&...> format;
  std::tuple<const A&...> args;
};
template <class... A>
[[nodiscard]] LazyMessage<A...> msg(fmt::format_string<const A&...> format, const A&... args) {
  return {format, std::tuple<const A&...>(args...)};
}

// The record has no message, only its named fields.
struct NoMessage {};
inline constexpr NoMessage no_message{};

// A text in double quotes, with quotes and backslashes escaped and control characters written as
// escapes (\n, \r, \t, \0, \u{1b}): the debug form of a text.
[[nodiscard]] std::string debug_quote(std::string_view text);

namespace detail {

// Customisation point: an enumeration gets its debug name in log fields (code=ControlLost) from an
// ADL-found `debug_name(value)` returning something convertible to std::string_view.
template <class T>
concept HasDebugName = requires(const T& value) {
  { debug_name(value) } -> std::convertible_to<std::string_view>;
};

template <class T>
concept IsText = std::convertible_to<const T&, std::string_view>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsDisplay : std::false_type {};
template <class T>
struct IsDisplay<DisplayArg<T>> : std::true_type {};

std::string float_debug(double value);

// The debug form of any supported value; text is quoted.
template <class T>
std::string debug_form(const T& value) {
  if constexpr (IsText<T>) {
    return debug_quote(std::string_view(value));
  } else if constexpr (std::same_as<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (IsDisplay<T>::value) {
    return fmt::format("{}", value.value);
  } else if constexpr (HasDebugName<T>) {
    return std::string(std::string_view(debug_name(value)));
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return "None";
    return "Some(" + debug_form(*value) + ")";
  } else if constexpr (std::floating_point<T>) {
    return float_debug(static_cast<double>(value));
  } else if constexpr (std::integral<T>) {
    return fmt::format("{}", value);
  } else if constexpr (std::derived_from<T, std::exception>) {
    return value.what();
  } else {
    static_assert(fmt::is_formattable<T>::value,
                  "a log field needs text, a number, a flag, an optional, an ADL debug_name() or "
                  "an fmt formatter");
    return fmt::format("{}", value);
  }
}

template <class T>
RecordField make_field(const FieldArg<T>& arg) {
  if constexpr (IsText<T>) {
    return {arg.name, FieldKind::Text, std::string(std::string_view(arg.value))};
  } else {
    return {arg.name, FieldKind::Debug, debug_form(arg.value)};
  }
}

inline std::optional<std::string> render_message(NoMessage) { return std::nullopt; }
inline std::optional<std::string> render_message(std::string_view text) { return std::string(text); }
template <class... A>
std::optional<std::string> render_message(const LazyMessage<A...>& lazy) {
  return std::apply([&](const A&... args) { return fmt::format(lazy.format, args...); }, lazy.args);
}

struct LoggerCore;

}  // namespace detail

// The program's logging: a shared handle (copies log to the same subscribers) that the program
// creates and passes to whatever logs. Safe to use from any thread. A record that no subscriber's
// filter takes costs a level check and a directive look-up: nothing is formatted.
//
//   log.info("buds_service::service", "control session open",
//            runtime::field("device", redacted(id)), runtime::field("model", model),
//            runtime::field("provisional", false));
class Logger {
 public:
  // A logger without subscribers: every record is dropped.
  Logger();

  // Adds a subscriber with its own filter; each record goes to every subscriber whose filter
  // takes it, independently of the others.
  void add_subscriber(Filter filter, std::shared_ptr<Subscriber> subscriber) const;

  // True when some subscriber would take a record of this level and target.
  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept;

  // `message` is text, `msg(...)` or `no_message`; `fields` are `field(name, value)`.
  template <class M, class... F>
  void log(Level level, std::string_view target, const M& message, const FieldArg<F>&... fields) const {
    if (!enabled(level, target)) return;
    const std::optional<std::string> text = detail::render_message(message);
    const std::array<RecordField, sizeof...(F)> rendered{detail::make_field(fields)...};
    dispatch(Record{level, target, text ? std::optional<std::string_view>(*text) : std::nullopt,
                    std::span<const RecordField>(rendered), std::chrono::system_clock::now()});
  }

  template <class M, class... F>
  void error(std::string_view target, const M& message, const FieldArg<F>&... fields) const {
    log(Level::Error, target, message, fields...);
  }
  template <class M, class... F>
  void warn(std::string_view target, const M& message, const FieldArg<F>&... fields) const {
    log(Level::Warn, target, message, fields...);
  }
  template <class M, class... F>
  void info(std::string_view target, const M& message, const FieldArg<F>&... fields) const {
    log(Level::Info, target, message, fields...);
  }
  template <class M, class... F>
  void debug(std::string_view target, const M& message, const FieldArg<F>&... fields) const {
    log(Level::Debug, target, message, fields...);
  }
  template <class M, class... F>
  void trace(std::string_view target, const M& message, const FieldArg<F>&... fields) const {
    log(Level::Trace, target, message, fields...);
  }

  // Hands a finished record to every subscriber whose filter takes it.
  void dispatch(const Record& record) const;

 private:
  std::shared_ptr<detail::LoggerCore> core_;
};

}  // namespace runtime
