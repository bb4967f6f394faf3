/*
 * Puts one variable into the process environment; one already present, even empty, stays.
 */
#include "app/startup/wayland_environment.h"

#include <QByteArray>
#include <QtGlobal>

void PrepareWaylandEnvironment() {
  if (!qEnvironmentVariableIsSet("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT")) {
    qputenv("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT", QByteArrayLiteral("0"));
  }
}
