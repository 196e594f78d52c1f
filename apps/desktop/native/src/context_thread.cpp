/*
 * Runs a context-building function on a new pthread with a chosen stack size and hands back its
 * result after joining it. The job record lives on the caller's stack and is shared with the
 * thread. Once the thread exists the caller always joins before returning, so the record stays
 * valid. Exceptions are caught on the thread and become a failure with status 101; thread setup
 * failures give status 1.
 */
#include "corvane/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace corvane {
namespace {

struct Job {
  const std::function<context::AppContext()>* build;
  std::optional<context::AppContext> result;
  std::optional<std::string> panic;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    // Either result or panic ends up set, never both, so the caller reads result only when panic
    // is empty.
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->panic = e.what();
  } catch (...) {
    job->panic = "unknown failure";
  }
  return nullptr;
}

// The attribute object, destroyed on every path out.
class ThreadAttr {
 public:
  ThreadAttr() { ok_ = ::pthread_attr_init(&attr_) == 0; }
  ThreadAttr(const ThreadAttr&) = delete;
  ThreadAttr& operator=(const ThreadAttr&) = delete;
  ~ThreadAttr() {
    if (ok_) ::pthread_attr_destroy(&attr_);
  }
  [[nodiscard]] bool ok() const { return ok_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
  bool ok_ = false;
};

ContextFailure thread_failure(int error) {
  return {std::string("unable to create thread with 8MiB stack: ") + std::strerror(error), 1};
}

}  // namespace

std::expected<context::AppContext, ContextFailure> build_on_own_thread(
    const std::function<context::AppContext()>& build, std::size_t stack_size) {
  Job job{&build, std::nullopt, std::nullopt};
  ThreadAttr attr;
  if (!attr.ok()) return std::unexpected(thread_failure(ENOMEM));
  if (const int error = ::pthread_attr_setstacksize(attr.get(), stack_size); error != 0) {
    return std::unexpected(thread_failure(error));
  }
  pthread_t thread{};
  if (const int error = ::pthread_create(&thread, attr.get(), &run_job, &job); error != 0) {
    return std::unexpected(thread_failure(error));
  }
  ::pthread_join(thread, nullptr);
  if (job.panic) {
    return std::unexpected(
        ContextFailure{"the generated context panicked during creation: " + *job.panic, 101});
  }
  return std::move(*job.result);
}

}  // namespace corvane
