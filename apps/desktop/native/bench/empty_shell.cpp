// The yardstick of the start-up benchmark: a Qt WebEngine program with two web views and nothing
// else. It shows both with an empty page, says "ready" once both have loaded, then hides them.
// Afterwards a line on its input picks what is shown, as the program's windows would be:
// "hidden", "first" (the 760 by 600 view) or "second" (the 340 by 356 one); it answers "shown".
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWebEngineView>
#include <array>
#include <cstdio>
#include <string>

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

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::array<char, 256> buffer{};
    const auto n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      first.setVisible(line == "first");
      second.setVisible(line == "second");
      std::printf("shown\n");
      std::fflush(stdout);
    }
  });
  return QApplication::exec();
}
