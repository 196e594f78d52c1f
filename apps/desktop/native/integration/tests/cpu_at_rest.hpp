#pragma once

#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::testing {

// The CPU time this process has used so far, user and system, all its threads, as /proc counts it.
inline std::chrono::milliseconds process_cpu_time() {
  std::ifstream stat("/proc/self/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command's name may hold spaces: the fields that follow start after its last ')'. The
  // first of them is the third field; utime and stime are the 14th and 15th.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) fields >> field;
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((user + system) * 1000 / ticks);
}

// The share of one core this process used while its event loop ran for `span`, sleeping whenever
// it had nothing to do: about 0 at rest, 1 for a thread in a busy loop.
inline double cpu_share_while_idle(std::chrono::milliseconds span) {
  const auto wall_start = std::chrono::steady_clock::now();
  const auto cpu_start = process_cpu_time();
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall_start);
  return static_cast<double>((process_cpu_time() - cpu_start).count()) / static_cast<double>(wall.count());
}

}  // namespace corvane::testing
