#include "shim.hpp"

#include <pthread.h>

#include <condition_variable>
#include <semaphore>
#include <thread>

namespace buds_bluetooth::shim {

namespace {

// The meeting point of a caller and the block it handed to the Bluetooth thread. Whichever comes
// second learns whether the other was still there: a block that finishes after its caller gave
// up is late, and the caller then reports the time-out.
class HandOver {
 public:
  // The block is done; false when its caller had already stopped waiting.
  bool finish() {
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::abandoned) return false;
      state_ = State::done;
    }
    done_.notify_all();
    return true;
  }

  // True when the block finished within `wait`.
  bool wait(milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (done_.wait_for(lock, wait, [&] { return state_ == State::done; })) return true;
    state_ = State::abandoned;
    return false;
  }

 private:
  enum class State { waiting, done, abandoned };
  std::mutex mutex_;
  std::condition_variable done_;
  State state_ = State::waiting;
};

}  // namespace

Shim& Shim::instance() {
  static Shim* const shim = new Shim();
  return *shim;
}

void Shim::set_callback(cvb_event_callback callback, void* context) {
  std::lock_guard lock(mutex_);
  callback_ = callback;
  context_ = context;
}

void Shim::raise(std::int32_t kind, std::int64_t handle, const char* address, const std::uint8_t* data,
                 std::size_t length, std::int32_t value) {
  cvb_event_callback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
    context = context_;
  }
  if (callback != nullptr) callback(context, kind, handle, address, data, length, value);
}

cvb_timing Shim::timing() const {
  std::lock_guard lock(mutex_);
  return timing_;
}

void Shim::set_timing(const cvb_timing& timing) {
  std::lock_guard lock(mutex_);
  timing_ = timing;
}

bool perform_on_bluetooth_thread(std::function<void()> block, milliseconds wait, std::function<void()> late) {
  platform::RunLoop* loop = Shim::instance().run_loop.load();
  if (loop == nullptr) return false;
  if (loop->is_current_thread()) {
    block();
    return true;
  }
  auto hand_over = std::make_shared<HandOver>();
  loop->perform([hand_over, block = std::move(block), late = std::move(late)] {
    block();
    if (!hand_over->finish() && late) late();
  });
  return hand_over->wait(wait);
}

void start_bluetooth_thread() {
  auto& shim = Shim::instance();
  std::binary_semaphore ready(0);
  std::thread([&shim, &ready] {
    // The system keeps 15 characters of a thread's name.
    const std::string name(bluetooth_thread_name);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    shim.run_loop_owner = platform::RunLoop::current();
    shim.run_loop.store(shim.run_loop_owner.get());
    ready.release();
    auto loop = shim.run_loop_owner;
    for (;;) loop->run();
  }).detach();
  ready.acquire();
}

std::string normalise_address(std::string_view address) {
  std::string text(address);
  for (char& c : text) {
    if (c == '-') c = ':';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::shared_ptr<platform::Device> find_paired_device(const char* address) {
  if (address == nullptr) return nullptr;
  const auto wanted = normalise_address(address);
  for (auto& device : platform::stack().paired_devices()) {
    const auto own = device->address_string();
    if (own && normalise_address(*own) == wanted) return device;
  }
  return nullptr;
}

}  // namespace buds_bluetooth::shim

using buds_bluetooth::shim::Shim;

extern "C" {

void cvb_init(cvb_event_callback callback, void* context) {
  auto& shim = Shim::instance();
  shim.set_callback(callback, context);
  // The thread, the queue and the central manager exist once per process, however often the
  // callback is replaced.
  std::call_once(shim.set_up, [] {
    buds_bluetooth::shim::start_bluetooth_thread();
    buds_bluetooth::shim::start_adapter_watch();
  });
}

void cvb_free(char* text) { std::free(text); }

cvb_timing cvb_default_timing(void) { return buds_bluetooth::shim::default_timing; }

cvb_timing cvb_current_timing(void) { return Shim::instance().timing(); }

void cvb_set_timing(const cvb_timing* timing) {
  Shim::instance().set_timing(timing != nullptr ? *timing : buds_bluetooth::shim::default_timing);
}

int32_t cvb_drain(uint32_t wait_ms) {
  using namespace buds_bluetooth::shim;
  namespace platform = buds_bluetooth::platform;
  auto& shim = Shim::instance();
  const milliseconds wait(wait_ms);
  if (!perform_on_bluetooth_thread([] {}, wait)) return 0;
  platform::SerialQueue* queue = shim.adapter_queue.load();
  if (queue == nullptr) return 0;
  auto done = std::make_shared<std::binary_semaphore>(0);
  queue->async([done] { done->release(); });
  return done->try_acquire_for(wait) ? 1 : 0;
}

}  // extern "C"
