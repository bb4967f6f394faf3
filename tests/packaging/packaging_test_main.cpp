#include <gtest/gtest.h>

#include <QCoreApplication>

// The player's poll is a QTimer, which needs an application object on this thread.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
