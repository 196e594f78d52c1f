#pragma once

#include <asio/cancellation_signal.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "blocking_pool.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace runtime::detail {

using Strand = asio::strand<asio::io_context::executor_type>;

struct TaskControl {
  TaskControl(Strand strand, std::string name) : strand(std::move(strand)), name(std::move(name)) {}

  // Dropped when the task ends: a strand must not outlive its context, and handles may.
  std::mutex mutex;
  std::optional<Strand> strand;
  // Set once co_spawn has wired `signal` up; an earlier abort is left for spawn to deliver.
  bool launched = false;
  std::string name;
  // Used on the strand only, so an abort and the task's end never race.
  asio::cancellation_signal signal;
  bool ended = false;
  std::atomic<bool> finished{false};
  std::atomic<bool> aborted{false};
};

struct RuntimeCore {
  RuntimeCore(Logger logger, RuntimeConfig config);

  void start();
  void shutdown();
  void task_ended(const std::shared_ptr<TaskControl>& control, const std::exception_ptr& error);

  Logger logger;
  RuntimeConfig config;
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  BlockingPool blocking;

  std::mutex tasks_mutex;
  std::unordered_set<std::shared_ptr<TaskControl>> tasks;  // tasks still running
  bool stopping = false;
};

void abort_task(const std::shared_ptr<TaskControl>& control);

}  // namespace runtime::detail
