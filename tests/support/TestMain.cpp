// Test entry: one QApplication for the whole program (offscreen unless the caller chose a platform), so
// that widget tests and tests of code that posts to the main thread run in the same way.
#include <gtest/gtest.h>
#include <QApplication>

#include "platform/MainThread.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InitMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
