#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane_integration/tray/dbus_menu.hpp"
#include "corvane_integration/tray/dbus_types.hpp"
#include "corvane_integration/tray/tray_menu.hpp"

namespace corvane {

// The status-bar item as the desktops' panels see it: org.kde.StatusNotifierItem at
// /StatusNotifierItem with its menu at /MenuBar, on one connection, whose unique name is the
// item's. Spoken here rather than through Qt's tray, which asks the watcher blocking questions on
// the main thread. Main thread; it never calls anyone, it only answers and announces.
class StatusNotifierItem final : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    // A primary click on the icon, at the point on the screen the host gives, in the X server's
    // pixels.
    std::function<void(QPoint)> on_activate;
    // A chosen menu entry's id.
    std::function<void(const std::string&)> on_menu;
  };

  // Exports the item and its menu on `bus`; fails when the bus is not connected or another object
  // holds either path.
  [[nodiscard]] static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> create(
      QDBusConnection bus, Handlers handlers);
  ~StatusNotifierItem() override;

  // The name the watcher lists the item under.
  [[nodiscard]] QString bus_name() const { return bus_.baseService(); }

  // Each announces the change to the hosts; the callers set only what changed.
  void set_icon(const std::vector<QImage>& images);
  void set_tooltip(const QString& text);
  void set_menu(const std::vector<MenuEntry>& entries) { menu_.update(entries); }

  [[nodiscard]] const DbusImageList& icon() const { return icon_; }
  [[nodiscard]] const DbusToolTip& tooltip() const { return tooltip_; }
  [[nodiscard]] const Handlers& handlers() const { return handlers_; }

 Q_SIGNALS:
  void icon_changed();
  void tooltip_changed();

 private:
  StatusNotifierItem(QDBusConnection bus, Handlers handlers);

  QDBusConnection bus_;
  Handlers handlers_;
  DbusImageList icon_;
  DbusToolTip tooltip_;
  DbusMenu menu_;
  bool exported_ = false;
};

// org.kde.StatusNotifierItem over a StatusNotifierItem. What hosts remember the item by (Id,
// Title, Category) stays as it was.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ title)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ window_id)
  Q_PROPERTY(QString IconThemePath READ no_name)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
  Q_PROPERTY(bool ItemIsMenu READ item_is_menu)
  Q_PROPERTY(QString IconName READ no_name)
  Q_PROPERTY(corvane::DbusImageList IconPixmap READ icon_pixmap)
  Q_PROPERTY(QString OverlayIconName READ no_name)
  Q_PROPERTY(corvane::DbusImageList OverlayIconPixmap READ no_images)
  Q_PROPERTY(QString AttentionIconName READ no_name)
  Q_PROPERTY(corvane::DbusImageList AttentionIconPixmap READ no_images)
  Q_PROPERTY(QString AttentionMovieName READ no_name)
  Q_PROPERTY(corvane::DbusToolTip ToolTip READ tool_tip)

 public:
  explicit StatusNotifierItemAdaptor(StatusNotifierItem& item);

  [[nodiscard]] QString category() const { return QStringLiteral("ApplicationStatus"); }
  [[nodiscard]] QString title() const { return QStringLiteral("Corvane"); }
  [[nodiscard]] QString status() const { return QStringLiteral("Active"); }
  [[nodiscard]] int window_id() const { return 0; }
  [[nodiscard]] QString no_name() const { return {}; }
  [[nodiscard]] QDBusObjectPath menu() const;
  [[nodiscard]] bool item_is_menu() const { return false; }
  [[nodiscard]] DbusImageList icon_pixmap() const { return item_.icon(); }
  [[nodiscard]] DbusImageList no_images() const { return {}; }
  [[nodiscard]] DbusToolTip tool_tip() const { return item_.tooltip(); }

 public Q_SLOTS:
  void Activate(int x, int y);
  // The host shows the menu itself (ItemIsMenu false, Menu set): nothing more to do.
  void ContextMenu(int x, int y);
  void SecondaryActivate(int x, int y);
  void Scroll(int delta, const QString& orientation);

 Q_SIGNALS:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  StatusNotifierItem& item_;
};

}  // namespace corvane
