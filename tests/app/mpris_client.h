#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QTest>
#include <QVariantMap>
#include <optional>
#include <vector>

// Another program on the tests' session bus, asking Mirelune over MPRIS as a desktop's media
// widget or playerctl does: calls and property reads whose replies arrive while the test's event
// loop runs, and a log of the signals the player's object sends.
namespace mpris_client {

inline constexpr int kWaitMs = 5000;  // only ends a wait for a reply that never comes
inline const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
inline const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
inline const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A QDBusArgument holding a{sv} (Metadata, as a client receives it) as a map.
inline QVariantMap AsMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>())
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  return value.toMap();
}

// A PropertiesChanged as it arrived.
struct Received {
  QString interface;
  QVariantMap changed;
};

// Signals from the player's object, as a desktop's media widget receives them.
class SignalLog : public QObject {
  Q_OBJECT

 public:
  std::vector<Received> changes;
  std::vector<qlonglong> seeks;

  // The value of `property` in the latest PropertiesChanged that carried it.
  std::optional<QVariant> Latest(const QString& property) const {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      if (it->changed.contains(property)) return it->changed.value(property);
    }
    return std::nullopt;
  }

 public slots:
  void PropertiesChanged(const QString& interface, const QVariantMap& changed,
                         const QStringList& invalidated) {
    (void)invalidated;
    QVariantMap values;  // Metadata read out now: a QDBusArgument can be read only once
    for (auto it = changed.begin(); it != changed.end(); ++it) {
      values.insert(it.key(),
                    it.value().canConvert<QDBusArgument>() ? AsMap(it.value()) : it.value());
    }
    changes.push_back({interface, values});
  }
  void Seeked(qlonglong positionUs) { seeks.push_back(positionUs); }
};

// A connection of its own to the session bus; disconnected with the object.
class Client {
 public:
  explicit Client(const QString& name)
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
  ~Client() { QDBusConnection::disconnectFromBus(bus_.name()); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return bus_.isConnected(); }
  // Sends the player object's PropertiesChanged and Seeked from `service` to `log`.
  bool Listen(const QString& service, SignalLog& log) {
    return bus_.connect(service, kPath, kProperties, QStringLiteral("PropertiesChanged"), &log,
                        SLOT(PropertiesChanged(QString, QVariantMap, QStringList))) &&
           bus_.connect(service, kPath, kPlayer, QStringLiteral("Seeked"), &log,
                        SLOT(Seeked(qlonglong)));
  }
  QDBusMessage Call(const QString& service, const QString& interface, const QString& method,
                    const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, interface, method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(bus_.asyncCall(call));
    if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, kWaitMs)) return {};
    return watcher.reply();
  }
  QVariant Get(const QString& service, const QString& interface, const QString& property) {
    const QDBusMessage reply =
        Call(service, kProperties, QStringLiteral("Get"), {interface, property});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }
  QDBusMessage Set(const QString& service, const QString& interface, const QString& property,
                   const QVariant& value) {
    return Call(service, kProperties, QStringLiteral("Set"),
                {interface, property, QVariant::fromValue(QDBusVariant(value))});
  }

 private:
  QDBusConnection bus_;
};

}  // namespace mpris_client
