// The yardstick of the start-up benchmark: a Qt WebEngine program with two web views and nothing
// else. It shows both with an empty page, says "ready" once both have loaded, then hides them.
#include <QApplication>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QWebEngineView first;
  QWebEngineView second;
  first.resize(760, 600);
  second.resize(340, 356);
  int loaded = 0;
  auto on_loaded = [&](bool) {
    if (++loaded < 2) return;
    std::printf("ready\n");
    std::fflush(stdout);
    first.hide();
    second.hide();
  };
  QObject::connect(&first, &QWebEngineView::loadFinished, on_loaded);
  QObject::connect(&second, &QWebEngineView::loadFinished, on_loaded);
  first.setHtml(QStringLiteral("<!doctype html><title>empty</title>"));
  second.setHtml(QStringLiteral("<!doctype html><title>empty</title>"));
  first.show();
  second.show();
  return QApplication::exec();
}
