// Reference for the start-up benchmark: the smallest Qt widgets program that shows a main window.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  w.resize(1200, 760);
  w.show();
  QTimer::singleShot(0, [] { fprintf(stderr, "qvserver: main window shown\n"); });
  return app.exec();
}
