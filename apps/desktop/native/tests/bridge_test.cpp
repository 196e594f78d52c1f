#include <gtest/gtest.h>

#include <QFuture>
#include <QString>
#include <vector>

#include "corvane/web_window.hpp"

namespace corvane {
namespace {

using buds_service::Json;

// A bridge over a dispatcher that answers at once and writes down what reached it.
struct Fixture {
  bool own_origin = true;
  std::vector<std::string> dispatched;
  std::vector<std::pair<QString, QString>> delivered;
  WindowBridge bridge{QStringLiteral("quick"), [this] { return own_origin; }, nullptr};

  Fixture() {
    bridge.set_dispatcher([this](commands::Call call) {
      if (call.name == "refresh_devices") {
        const bool bytes = std::holds_alternative<commands::RawBytes>(call.payload);
        dispatched.push_back(call.name + (bytes ? " bytes" : " json"));
        call.reply({true, nullptr});
        return true;
      }
      dispatched.push_back(call.name);
      return false;
    });
    QObject::connect(
        &bridge, qOverload<const QString&, const QString&>(&WindowBridge::event),
        [this](const QString& name, const QString& payload) { delivered.emplace_back(name, payload); });
  }

  std::string invoke(const char* name, const char* args = "{}") {
    QFuture<QString> reply = bridge.invoke(QString::fromUtf8(name), QString::fromUtf8(args));
    EXPECT_TRUE(reply.isFinished()) << name;
    return reply.result().toStdString();
  }
};

TEST(WindowBridgeTest, ChecksTheOriginFirstThenTheAccessListThenDispatches) {
  Fixture f;
  EXPECT_EQ(f.bridge.label(), QStringLiteral("quick"));
  EXPECT_EQ(f.invoke("refresh_devices"), R"({"ok":null})");
  EXPECT_EQ(f.invoke("refresh_devices", "not json"), R"({"ok":null})");
  EXPECT_EQ(f.invoke("Refresh_devices"),
            R"({"err":"Command Refresh_devices is not allowed from this page."})");
  EXPECT_EQ(f.invoke("plugin:event|emit", R"({"event":"buds://event"})"),
            R"({"err":"Command plugin:event|emit is not allowed from this page."})");
  // Admitted by the list but unknown to the dispatcher.
  EXPECT_EQ(f.invoke("get_snapshot"), R"({"err":"Command get_snapshot not found"})");
  f.own_origin = false;
  EXPECT_EQ(f.invoke("refresh_devices"),
            R"({"err":"Command refresh_devices is not allowed from this page."})");
  EXPECT_EQ(f.invoke("plugin:event|listen", R"({"event":"buds://event"})"),
            R"({"err":"Command plugin:event|listen is not allowed from this page."})");
  EXPECT_EQ(f.dispatched,
            (std::vector<std::string>{"refresh_devices json", "refresh_devices bytes", "get_snapshot"}));
}

TEST(WindowBridgeTest, DeliversOnlyTheEventsThePageListensTo) {
  Fixture f;
  f.bridge.deliver(QStringLiteral("buds://event"), QStringLiteral("1"));
  EXPECT_EQ(f.invoke("plugin:event|listen", R"({"event":"buds://event"})"), R"({"ok":null})");
  f.bridge.deliver(QStringLiteral("buds://event"), QStringLiteral("2"));
  f.bridge.deliver(QStringLiteral("buds://navigate"), QStringLiteral("\"about\""));
  EXPECT_EQ(f.invoke("plugin:event|unlisten", R"({"event":"buds://event"})"), R"({"ok":null})");
  f.bridge.deliver(QStringLiteral("buds://event"), QStringLiteral("3"));
  ASSERT_EQ(f.delivered.size(), 1U);
  EXPECT_EQ(f.delivered[0].second, QStringLiteral("2"));
  EXPECT_TRUE(f.invoke("plugin:event|listen", "{}").starts_with(R"({"err":"invalid args `event`)"));
  EXPECT_TRUE(f.dispatched.empty());
}

}  // namespace
}  // namespace corvane
