/*
 * Sets one environment variable to 1 unless it already exists, even empty.
 */
#include "app/startup/x11_repaints.h"

#include <QByteArray>
#include <QtGlobal>

void PreferX11RepaintsWithoutSharedMemory() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}
