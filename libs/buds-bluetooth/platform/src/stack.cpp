#include "buds_bluetooth/platform/stack.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace buds_bluetooth::platform {

// Callbacks gathered under the stack's lock and run once it is released, so that no delegate,
// peer or observer is ever called with the lock held.
struct Stack::Work {
  // Stack::run calls these in the order they were added.
  std::vector<std::function<void()>> actions;
  void add(std::function<void()> action) { actions.push_back(std::move(action)); }
};

namespace {

// What an RFCOMM open will come to, fixed when it starts.
enum class OpenOutcome { opens, opens_unannounced, refused, never_opens };

}  // namespace

Stack& stack() {
  // Never destroyed: the shim's thread and queue may still use it while the process exits.
  static Stack* const instance = new Stack();
  return *instance;
}

Stack::Stack() : background_(std::make_shared<SerialQueue>("corvane.platform.bluetooth")) {}

// '-' becomes ':' and every other character is upper-cased, so "a1-b2" gives "A1:B2". No character
// is removed, and other separators pass through as they are.
std::string Stack::normalise(std::string_view address) {
  std::string text(address);
  for (char& c : text) {
    c = c == '-' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// Must be called with the lock released, since the actions call delegates, peers and observers
// that may call back into the stack.
void Stack::run(Work& work) {
  for (auto& action : work.actions) action();
  work.actions.clear();
}

// Devices without an address never match. The first match in pairing order wins, which decides the
// case where listed_twice leaves two devices with one address.
std::shared_ptr<Device> Stack::find_locked(std::string_view address) const {
  const auto wanted = normalise(address);
  for (const auto& device : devices_) {
    if (device->address_ && device->normalised_ == wanted) return device;
  }
  return nullptr;
}

// --- the system's side ---

namespace {
// Held paired-device queries waiting on this thread.
thread_local int queries_held_here = 0;
}  // namespace

// The wait happens before the lock is taken. The returned vector shares the Device objects with
// the stack.
std::vector<std::shared_ptr<Device>> Stack::paired_devices() const {
  wait_for_query_turn();
  std::lock_guard lock(mutex_);
  return devices_;
}

// Each counted call takes the next turn number. Example: with queries_answered_ at 2, turns 1 and
// 2 pass. Turn 3 waits until the limit reaches 3 or is cleared.
void Stack::wait_for_query_turn() const {
  // Made by the run loop of a thread that waits on a held query: answered at once.
  if (queries_held_here > 0) return;
  std::unique_lock lock(mutex_);
  const std::uint64_t turn = ++queries_made_;
  const auto answered = [this, turn] { return !queries_answered_ || turn <= *queries_answered_; };
  if (answered()) return;
  // The counter marks this thread as waiting, so paired_devices calls from blocks run by the
  // nested loop skip both the count and the wait. Held undoes the mark on every return path.
  ++queries_held_here;
  struct Held {
    ~Held() { --queries_held_here; }
  } held;
  const auto loop = RunLoop::running_here();
  // Off a running loop, the thread just blocks on query_turns_, which set_paired_queries_answered
  // and reset notify.
  if (!loop) {
    query_turns_.wait(lock, answered);
    return;
  }
  // The lock must be released before running the loop, because the blocks it runs take the stack's
  // lock.
  lock.unlock();
  // The thread's blocks and timers run meanwhile; a timer ends this nested run once answered.
  auto watch = Timer::schedule(loop, std::chrono::milliseconds(2), true,
                               [this, answered, running = loop.get()](Timer& timer) {
                                 // Polls every 2 ms under the lock. Once the query is answered,
                                 // the timer invalidates itself and stops only this nested run.
                                 std::lock_guard guard(mutex_);
                                 if (!answered()) return;
                                 timer.invalidate();
                                 running->stop();
                               });
  loop->run();
  // Invalidated here too, in case the nested run ended by some other stop before the timer saw an
  // answer.
  watch->invalidate();
  // Ended by a stop meant for the thread's own run: passed on, and the query answers as it is.
  lock.lock();
  // run consumes a stop request when it returns, so issuing it again makes the thread's outer run
  // end as it was asked to.
  if (!answered()) loop->stop();
}

// The notify wakes queries blocked off a run loop. Queries held in a nested run loop notice at
// their timer's next tick.
void Stack::set_paired_queries_answered(std::optional<std::uint64_t> answered) {
  {
    std::lock_guard lock(mutex_);
    queries_answered_ = answered;
  }
  query_turns_.notify_all();
}

// The notification belongs to the calling thread's run loop. Devices already connected are
// gathered under the lock and delivered after it, each as a queued block, so the handler runs
// later on that loop and not inside this call. Expired watchers are pruned on every registration.
std::shared_ptr<UserNotification> Stack::register_for_connect_notifications(
    UserNotification::Handler handler) {
  auto notification =
      std::make_shared<UserNotification>(UserNotification::Private{}, RunLoop::current(), std::move(handler));
  std::vector<std::shared_ptr<Device>> connected;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(connect_watchers_, [](const auto& w) { return w.expired(); });
    connect_watchers_.push_back(notification);
    for (const auto& device : devices_) {
      if (device->connected_) connected.push_back(device);
    }
  }
  for (const auto& device : connected) notification->deliver(device);
  return notification;
}

UserNotification::UserNotification(Private, std::shared_ptr<RunLoop> loop, Handler handler)
    : loop_(std::move(loop)), handler_(std::move(handler)) {}

void UserNotification::unregister() {
  std::lock_guard lock(mutex_);
  registered_ = false;
}

bool UserNotification::is_registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

// is_registered is checked when the block runs, so unregistering before the loop gets to it
// suppresses the handler. The block keeps both the notification and the device alive until then.
void UserNotification::deliver(const std::shared_ptr<Device>& device) {
  loop_->perform([self = shared_from_this(), device] {
    if (self->is_registered()) self->handler_(*self, device);
  });
}

// --- links ---

void Stack::link_up_locked(Device& device, Work& work) {
  // A link already up, or a device no longer paired, is left alone, so no duplicate connect
  // notifications go out. Registered connect watchers and all link observers are queued into work,
  // not called here.
  if (device.connected_ || !device.present_) return;
  device.connected_ = true;
  auto self = device.shared_from_this();
  for (const auto& weak : connect_watchers_) {
    if (auto watcher = weak.lock(); watcher && watcher->is_registered()) {
      work.add([watcher, self] { watcher->deliver(self); });
    }
  }
  for (const auto& [id, observer] : link_observers_) {
    work.add([observer, address = device.normalised_] { observer(address, true); });
  }
}

void Stack::link_down_locked(Device& device, Work& work) {
  // Channels close first, even when the link is already down, so a channel still opening on a
  // device without a link also closes. The copy is needed because each close erases its channel
  // from channels_.
  for (const auto& channel : std::vector(device.channels_)) close_channel_locked(*channel, false, work);
  if (!device.connected_) return;
  device.connected_ = false;
  auto self = device.shared_from_this();
  // Expired or unregistered disconnect watchers are dropped. The rest stay and are told again on
  // any later drop of this device's link.
  std::erase_if(device.disconnect_watchers_, [](const auto& w) {
    const auto watcher = w.lock();
    return !watcher || !watcher->is_registered();
  });
  for (const auto& weak : device.disconnect_watchers_) {
    if (auto watcher = weak.lock()) work.add([watcher, self] { watcher->deliver(self); });
  }
  for (const auto& [id, observer] : link_observers_) {
    work.add([observer, address = device.normalised_] { observer(address, false); });
  }
}

// --- devices ---

Device::Device(Private, Stack& stack) : stack_(stack) {}

// These accessors take the stack's mutex because pair, the set_ calls and link changes write these
// fields under it.
std::optional<std::string> Device::address_string() const {
  std::lock_guard lock(stack_.mutex_);
  return address_;
}

std::optional<std::string> Device::name() const {
  std::lock_guard lock(stack_.mutex_);
  return name_;
}

std::optional<std::string> Device::name_or_address() const {
  std::lock_guard lock(stack_.mutex_);
  if (!has_name_or_address_) return std::nullopt;
  // A name wins over the address. With has_name_or_address_ false nothing is reported, even when a
  // name or address is stored.
  return name_ ? name_ : address_;
}

bool Device::is_connected() const {
  std::lock_guard lock(stack_.mutex_);
  // under_reports_link makes a live link read as down here, while the stack itself still treats
  // the device as connected.
  return connected_ && !behaviour_.under_reports_link;
}

IOReturn Device::open_connection() { return stack_.open_connection(*this); }
IOReturn Device::close_connection() { return stack_.close_connection(*this); }
IOReturn Device::perform_sdp_query() { return stack_.perform_sdp_query(*this); }

std::vector<ServiceRecord> Device::services() const {
  std::lock_guard lock(stack_.mutex_);
  return known_services_;
}

// Searches only known_services_, in record order. Records the earbuds offer but no SDP query has
// fetched are not found.
std::optional<ServiceRecord> Device::service_record_for_uuid(const SdpUuid& uuid) const {
  std::lock_guard lock(stack_.mutex_);
  for (const auto& record : known_services_) {
    if (record.has_service_class(uuid)) return record;
  }
  return std::nullopt;
}

RfcommOpen Device::open_rfcomm_channel_async(std::uint8_t channel_id,
                                             std::weak_ptr<RfcommChannelDelegate> delegate) {
  return stack_.open_rfcomm(*this, channel_id, std::move(delegate));
}

std::shared_ptr<UserNotification> Device::register_for_disconnect_notification(
    UserNotification::Handler handler) {
  auto notification =
      std::make_shared<UserNotification>(UserNotification::Private{}, RunLoop::current(), std::move(handler));
  bool down = false;
  {
    std::lock_guard lock(stack_.mutex_);
    // A device already down or unpaired is not watched. The caller instead gets one notification
    // right away.
    down = !connected_ || !present_;
    if (!down) disconnect_watchers_.push_back(notification);
  }
  // The link may have dropped before the caller heard it come up.
  if (down) notification->deliver(shared_from_this());
  return notification;
}

// The page kind in behaviour_.page decides the path. The generation, the device's presence and the
// powered-on state are checked again after each wait, so a reset, unpair or power change during a
// page ends it with aborted.
IOReturn Stack::open_connection(Device& device) {
  Work work;
  IOReturn status = io_return::success;
  {
    std::unique_lock lock(mutex_);
    const auto generation = generation_;
    const auto gone = [&] {
      return generation_ != generation || !device.present_ || manager_state_ != ManagerState::powered_on;
    };
    // Before any wait, an unpaired device gives no_device, and a paired device on an adapter that
    // is not powered on gives not_ready.
    if (gone()) return device.present_ ? io_return::not_ready : io_return::no_device;
    if (device.connected_) return io_return::success;
    switch (device.behaviour_.page) {
      case PageResponse::fails:
        return device.behaviour_.page_failure;
      // Returns the configured failure while still bringing the link up.
      case PageResponse::fails_but_connects:
        status = device.behaviour_.page_failure;
        link_up_locked(device, work);
        break;
      case PageResponse::no_answer:
        // The link may still come up from the earbuds' side while the page runs.
        changed_.wait_for(lock, timing_.page_timeout, [&] { return gone() || device.connected_; });
        // The wait ends early only when a notify of changed_ finds the link up. Otherwise
        // page_timeout passes and the result is timeout.
        if (gone()) return io_return::aborted;
        status = device.connected_ ? io_return::success : io_return::timeout;
        break;
      case PageResponse::answers:
        // An answered page takes timing_.page. link_up_locked does nothing if the link came up
        // during the wait.
        changed_.wait_for(lock, timing_.page, [&] { return gone() || device.connected_; });
        if (gone()) return io_return::aborted;
        link_up_locked(device, work);
        break;
    }
  }
  run(work);
  return status;
}

IOReturn Stack::close_connection(Device& device) {
  Work work;
  {
    std::lock_guard lock(mutex_);
    if (!device.present_) return io_return::no_device;
    // A configured close_status fails the close and leaves the link up.
    if (device.behaviour_.close_status != io_return::success) return device.behaviour_.close_status;
    link_down_locked(device, work);
    changed_.notify_all();
  }
  run(work);
  return io_return::success;
}

// Once the device is paired and the adapter is powered on, this returns success on every path. The
// records reach known_services_ only later, on the background queue after timing_.sdp_query. That
// happens only if no reset came in between and the device is still paired.
IOReturn Stack::perform_sdp_query(Device& device) {
  std::lock_guard lock(mutex_);
  if (!device.present_) return io_return::no_device;
  if (manager_state_ != ManagerState::powered_on) return io_return::not_ready;
  // A query fails quietly when the earbuds cannot be reached or are told to fail it.
  const bool reachable = device.connected_ || device.behaviour_.page == PageResponse::answers;
  if (device.behaviour_.sdp_query_fails || !reachable) return io_return::success;
  background_->async_after(timing_.sdp_query,
                           [this, generation = generation_, weak = device.weak_from_this()] {
                             auto target = weak.lock();
                             if (!target) return;
                             std::lock_guard lock(mutex_);
                             if (generation_ == generation && target->present_)
                               target->known_services_ = target->remote_services_;
                           });
  return io_return::success;
}

// --- channels ---

RfcommChannel::RfcommChannel(Private, Stack& stack, std::shared_ptr<Device> device, std::uint8_t channel_id,
                             std::shared_ptr<RunLoop> loop, std::weak_ptr<RfcommChannelDelegate> delegate)
    : stack_(stack),
      device_(std::move(device)),
      channel_id_(channel_id),
      loop_(std::move(loop)),
      delegate_(std::move(delegate)) {}

bool RfcommChannel::is_open() const {
  std::lock_guard lock(stack_.mutex_);
  return state_ == State::open;
}

std::uint16_t RfcommChannel::mtu() const {
  std::lock_guard lock(stack_.mutex_);
  return mtu_;
}

IOReturn RfcommChannel::write_sync(const void* data, std::size_t length) {
  return stack_.write(*this, data, length);
}

IOReturn RfcommChannel::close_channel() { return stack_.close_channel(*this); }

void RfcommChannel::set_delegate(std::weak_ptr<RfcommChannelDelegate> delegate) {
  std::lock_guard lock(stack_.mutex_);
  delegate_ = std::move(delegate);
}

// The outcome, failure status and delay are fixed under the lock, and a one-shot timer on the
// caller's run loop applies them. The caller gets the channel with success unless the device is
// gone, the adapter is off or the behaviour says not_created. The channel joins channels_ at once,
// so close_channels and live_channel_count see it while it opens.
RfcommOpen Stack::open_rfcomm(Device& device, std::uint8_t channel_id,
                              std::weak_ptr<RfcommChannelDelegate> delegate) {
  auto loop = RunLoop::current();
  std::shared_ptr<RfcommChannel> channel;
  Clock::duration delay{};
  OpenOutcome outcome = OpenOutcome::opens;
  IOReturn failure = io_return::success;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (!device.present_) return {io_return::no_device, nullptr};
    if (manager_state_ != ManagerState::powered_on) return {io_return::not_ready, nullptr};
    const auto& behaviour = device.behaviour_;
    if (behaviour.channel == ChannelResponse::not_created) return {io_return::error, nullptr};
    channel = std::make_shared<RfcommChannel>(RfcommChannel::Private{}, *this, device.shared_from_this(),
                                              channel_id, loop, std::move(delegate));
    device.channels_.push_back(channel);
    generation = generation_;
    delay = timing_.rfcomm_open;
    // Whether a channel is offered is judged against remote_services_, what the earbuds have, and
    // not against what a query has made known.
    const bool offered = std::ranges::any_of(
        device.remote_services_, [&](const ServiceRecord& r) { return r.rfcomm_channel == channel_id; });
    if (!device.connected_ && behaviour.page != PageResponse::answers) {
      // The channel needs the link, and the earbuds do not answer the page.
      outcome = OpenOutcome::refused;
      // no_answer refuses after page_timeout with timeout. Any other failing page refuses at once,
      // with a delay of zero, using page_failure.
      failure = behaviour.page == PageResponse::no_answer ? io_return::timeout : behaviour.page_failure;
      delay = behaviour.page == PageResponse::no_answer ? timing_.page_timeout : Clock::duration::zero();
    } else {
      // Without a link, an answered page adds timing_.page, so the defaults give 300 + 100 = 400
      // ms before the open completes.
      if (!device.connected_) delay += timing_.page;
      // Refusal takes precedence over never_opens and opens_unannounced. A channel id that no
      // record offers is refused with channel_refusal.
      if (!offered || behaviour.channel == ChannelResponse::refuses) {
        outcome = OpenOutcome::refused;
        failure = behaviour.channel_refusal;
      } else if (behaviour.channel == ChannelResponse::never_opens) {
        outcome = OpenOutcome::never_opens;
      } else if (behaviour.channel == ChannelResponse::opens_unannounced) {
        outcome = OpenOutcome::opens_unannounced;
      }
    }
  }
  // A never_opens channel gets no timer. It stays unopened until it is closed or its link drops.
  if (outcome != OpenOutcome::never_opens) {
    Timer::schedule(
        loop, delay, false, [this, weak = std::weak_ptr(channel), outcome, failure, generation](Timer&) {
          auto target = weak.lock();
          if (!target) return;
          Work work;
          std::shared_ptr<RfcommChannelDelegate> delegate;
          std::shared_ptr<RfcommPeer> peer;
          {
            std::lock_guard lock(mutex_);
            // A reset since the open began, or a close while opening, cancels the completion.
            if (generation_ != generation || target->state_ != RfcommChannel::State::opening) return;
            Device& device = *target->device_;
            delegate = target->delegate_.lock();
            if (outcome == OpenOutcome::refused) {
              target->state_ = RfcommChannel::State::closed;
              std::erase(device.channels_, target);
            } else {
              // A successful open brings the link up, which sends connect notifications if the
              // link was down.
              link_up_locked(device, work);
              target->state_ = RfcommChannel::State::open;
              target->mtu_ = device.behaviour_.mtu;
              // A RemoteChannel is made only when a non-null peer is registered for the address at
              // completion. A peer set later never reaches this channel.
              if (auto found = peers_.find(device.normalised_); found != peers_.end() && found->second) {
                peer = found->second;
                target->peer_ = peer;
                target->remote_ =
                    std::make_shared<RemoteChannel>(target, device.normalised_, target->channel_id_);
              }
            }
          }
          run(work);
          if (outcome == OpenOutcome::refused) {
            // Only a delegate alive at completion hears the failure. No closed callback follows,
            // because the state is set directly rather than through close_channel_locked.
            if (delegate) delegate->rfcomm_channel_open_complete(*target, failure);
            return;
          }
          // Bytes the peer sends from here arrive after this block, so after the open.
          if (peer) peer->channel_opened(target->remote_);
          // opens_unannounced opens the channel and tells the peer, but never calls
          // rfcomm_channel_open_complete.
          if (outcome == OpenOutcome::opens && delegate) {
            delegate->rfcomm_channel_open_complete(*target, io_return::success);
          }
        });
  }
  return {io_return::success, channel};
}

IOReturn Stack::write(RfcommChannel& channel, const void* data, std::size_t length) {
  std::shared_ptr<RfcommPeer> peer;
  std::shared_ptr<RemoteChannel> remote;
  {
    std::lock_guard lock(mutex_);
    // Writing needs an open channel, non-null data and 1 to mtu bytes, with an mtu of 0 treated as
    // 1. After pieces_before_write_failure writes, each further write fails uncounted. Example:
    // with 3, writes one to three succeed and the fourth returns write_failure.
    if (channel.state_ != RfcommChannel::State::open) return io_return::not_open;
    if (data == nullptr || length == 0 || length > std::max<std::size_t>(channel.mtu_, 1)) {
      return io_return::bad_argument;
    }
    const auto& behaviour = channel.device_->behaviour_;
    if (behaviour.pieces_before_write_failure &&
        channel.pieces_written_ >= *behaviour.pieces_before_write_failure) {
      return behaviour.write_failure;
    }
    ++channel.pieces_written_;
    peer = channel.peer_;
    remote = channel.remote_;
  }
  // The peer is called synchronously on the writer's thread, outside the lock. With no peer, the
  // bytes are dropped but the write still succeeds.
  if (peer) peer->received(remote, std::span(static_cast<const std::uint8_t*>(data), length));
  return io_return::success;
}

// Returns success every time, including for a channel that is already closed.
IOReturn Stack::close_channel(RfcommChannel& channel) {
  Work work;
  {
    std::lock_guard lock(mutex_);
    close_channel_locked(channel, false, work);
  }
  run(work);
  return io_return::success;
}

// Closing twice does nothing. A channel closed while opening or open gets a queued closed
// callback. The peer hears channel_closed only if the channel was open and the close did not come
// from the peer.
void Stack::close_channel_locked(RfcommChannel& channel, bool by_peer, Work& work) {
  if (channel.state_ == RfcommChannel::State::closed) return;
  const bool was_open = channel.state_ == RfcommChannel::State::open;
  channel.state_ = RfcommChannel::State::closed;
  auto self = channel.shared_from_this();
  std::erase(channel.device_->channels_, self);
  // The delegate is read when the callback runs: one cleared before the close hears nothing.
  channel.loop_->perform([this, self] {
    std::shared_ptr<RfcommChannelDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = self->delegate_.lock();
    }
    if (delegate) delegate->rfcomm_channel_closed(*self);
  });
  if (was_open && !by_peer && channel.peer_) {
    work.add([peer = channel.peer_, remote = channel.remote_] { peer->channel_closed(remote); });
  }
}

bool Stack::remote_send(const std::shared_ptr<RfcommChannel>& channel, std::span<const std::uint8_t> bytes) {
  // The bytes are copied because the sender's span need not outlive the queued block.
  std::function<void()> deliver = [this, channel, copy = std::vector(bytes.begin(), bytes.end())] {
    std::shared_ptr<RfcommChannelDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = channel->delegate_.lock();
    }
    if (delegate) delegate->rfcomm_channel_data(*channel, copy.data(), copy.size());
  };
  std::lock_guard lock(mutex_);
  // Bytes sent to a channel that is not open are refused with false.
  if (channel->state_ != RfcommChannel::State::open) return false;
  // Queued under the lock, so that a close can only come after it: bytes that arrived before
  // the channel closed are delivered, then the closed callback.
  channel->loop_->perform(std::move(deliver));
  return true;
}

// by_peer is true here, so the peer is not told of the close it made itself.
void Stack::remote_close(RfcommChannel& channel) {
  Work work;
  {
    std::lock_guard lock(mutex_);
    close_channel_locked(channel, true, work);
  }
  run(work);
}

RemoteChannel::RemoteChannel(std::weak_ptr<RfcommChannel> channel, std::string address,
                             std::uint8_t channel_id)
    : channel_(std::move(channel)), address_(std::move(address)), channel_id_(channel_id) {}

// The channel is held weakly, so once the application side releases it, is_open and send give
// false and close does nothing.
bool RemoteChannel::is_open() const {
  const auto channel = channel_.lock();
  return channel && channel->is_open();
}

bool RemoteChannel::send(std::span<const std::uint8_t> bytes) {
  const auto channel = channel_.lock();
  return channel && channel->stack_.remote_send(channel, bytes);
}

void RemoteChannel::close() {
  if (const auto channel = channel_.lock()) channel->stack_.remote_close(*channel);
}

// --- central managers ---

CentralManager::CentralManager(Private, std::weak_ptr<CentralManagerDelegate> delegate,
                               std::shared_ptr<SerialQueue> queue, CentralManagerOptions options)
    : delegate_(std::move(delegate)), queue_(std::move(queue)), options_(options) {}

std::shared_ptr<CentralManager> CentralManager::create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                       std::shared_ptr<SerialQueue> queue,
                                                       CentralManagerOptions options) {
  auto manager = std::make_shared<CentralManager>(Private{}, std::move(delegate), std::move(queue), options);
  stack().add_central(manager);
  return manager;
}

Authorization CentralManager::authorization() { return stack().authorization(); }

// The state is stored and the delegate told on the manager's own queue, so reports reach it in the
// order they were made.
void CentralManager::report(ManagerState state) {
  queue_->async([self = shared_from_this(), state] {
    self->state_.store(state);
    if (auto delegate = self->delegate_.lock()) delegate->central_manager_did_update_state(*self);
  });
}

// A new manager hears the current state once, through its queue. centrals_made_ counts every
// manager ever added, including those since destroyed.
void Stack::add_central(const std::shared_ptr<CentralManager>& manager) {
  ManagerState state{};
  {
    std::lock_guard lock(mutex_);
    std::erase_if(centrals_, [](const auto& w) { return w.expired(); });
    centrals_.push_back(manager);
    ++centrals_made_;
    state = manager_state_;
  }
  manager->report(state);
}

// --- control ---

void Stack::set_manager_state(ManagerState state) {
  // Any state but powered_on drops every link with its notifications. Every live manager is told,
  // even when the state has not changed.
  Work work;
  std::vector<std::shared_ptr<CentralManager>> managers;
  {
    std::lock_guard lock(mutex_);
    manager_state_ = state;
    if (state != ManagerState::powered_on) {
      for (const auto& device : devices_) link_down_locked(*device, work);
    }
    for (const auto& weak : centrals_) {
      if (auto manager = weak.lock()) managers.push_back(manager);
    }
    changed_.notify_all();
  }
  run(work);
  for (const auto& manager : managers) manager->report(state);
}

ManagerState Stack::manager_state() const {
  std::lock_guard lock(mutex_);
  return manager_state_;
}

void Stack::set_authorization(Authorization authorization) {
  std::lock_guard lock(mutex_);
  authorization_ = authorization;
}

Authorization Stack::authorization() const {
  std::lock_guard lock(mutex_);
  return authorization_;
}

std::size_t Stack::central_manager_count() const {
  std::lock_guard lock(mutex_);
  return centrals_made_;
}

std::vector<std::shared_ptr<CentralManager>> Stack::central_managers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<CentralManager>> managers;
  for (const auto& weak : centrals_) {
    if (auto manager = weak.lock()) managers.push_back(manager);
  }
  return managers;
}

// The Device is built before the lock is taken. Without listed_twice, an existing device with the
// same address first loses its link, is marked absent and removed, so old handles to it get
// no_device. With listed_twice both stay, and lookups by address find the older one.
std::shared_ptr<Device> Stack::pair(DeviceSpec spec) {
  auto device = std::make_shared<Device>(Device::Private{}, *this);
  device->address_ = spec.address;
  device->normalised_ = spec.address ? normalise(*spec.address) : std::string();
  device->name_ = std::move(spec.name);
  device->has_name_or_address_ = spec.has_name_or_address;
  device->behaviour_ = spec.behaviour;
  device->remote_services_ = spec.services;
  // remote_services_ is copied from spec.services before this move, so both fields end up with the
  // records.
  if (spec.services_known) device->known_services_ = std::move(spec.services);
  Work work;
  {
    std::lock_guard lock(mutex_);
    if (spec.address && !spec.listed_twice) {
      if (auto old = find_locked(*spec.address)) {
        link_down_locked(*old, work);
        old->present_ = false;
        std::erase(devices_, old);
      }
    }
    devices_.push_back(device);
    // An adapter that is not powered on has no links.
    if (spec.connected && manager_state_ == ManagerState::powered_on) link_up_locked(*device, work);
    changed_.notify_all();
  }
  run(work);
  return device;
}

void Stack::unpair(std::string_view address) {
  Work work;
  {
    std::lock_guard lock(mutex_);
    auto device = find_locked(address);
    // An unknown address does nothing.
    if (!device) return;
    link_down_locked(*device, work);
    device->present_ = false;
    std::erase(devices_, device);
    changed_.notify_all();
  }
  run(work);
}

std::shared_ptr<Device> Stack::device(std::string_view address) const {
  std::lock_guard lock(mutex_);
  return find_locked(address);
}

void Stack::set_behaviour(std::string_view address, const DeviceBehaviour& behaviour) {
  std::lock_guard lock(mutex_);
  // The new behaviour applies to later operations. Pages already waiting are woken to recheck, but
  // they keep the page kind they started with.
  if (auto device = find_locked(address)) device->behaviour_ = behaviour;
  changed_.notify_all();
}

std::optional<DeviceBehaviour> Stack::behaviour(std::string_view address) const {
  std::lock_guard lock(mutex_);
  auto device = find_locked(address);
  if (!device) return std::nullopt;
  return device->behaviour_;
}

void Stack::set_services(std::string_view address, std::vector<ServiceRecord> services, bool known) {
  std::lock_guard lock(mutex_);
  auto device = find_locked(address);
  if (!device) return;
  // remote_services_ changes in either case and decides what later opens and queries see. It is
  // assigned last because the copy for known_services_ needs services before the move.
  if (known) device->known_services_ = services;
  device->remote_services_ = std::move(services);
}

void Stack::set_link(std::string_view address, bool up) {
  Work work;
  {
    std::lock_guard lock(mutex_);
    auto device = find_locked(address);
    if (!device) return;
    // Dropping a link takes effect in any adapter state, while raising one is ignored unless the
    // adapter is powered on.
    if (!up) {
      link_down_locked(*device, work);
    } else if (manager_state_ == ManagerState::powered_on) {
      link_up_locked(*device, work);
    }
    changed_.notify_all();
  }
  run(work);
}

void Stack::close_channels(std::string_view address) {
  Work work;
  {
    std::lock_guard lock(mutex_);
    auto device = find_locked(address);
    if (!device) return;
    // by_peer is false, so peers of channels that were open are told of the close.
    for (const auto& channel : std::vector(device->channels_)) close_channel_locked(*channel, false, work);
  }
  run(work);
}

std::size_t Stack::live_channel_count(std::string_view address) const {
  std::lock_guard lock(mutex_);
  auto device = find_locked(address);
  // Counts channels that are opening or open. Refused and closed channels have already left
  // channels_.
  return device ? device->channels_.size() : 0;
}

void Stack::set_peer(std::string_view address, std::shared_ptr<RfcommPeer> peer) {
  std::lock_guard lock(mutex_);
  // A null peer removes any peer for the address. Channels already open keep the peer they were
  // given.
  if (peer) {
    peers_[normalise(address)] = std::move(peer);
  } else {
    peers_.erase(normalise(address));
  }
}

std::uint64_t Stack::add_link_observer(LinkObserver observer) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are not reused, since reset leaves next_observer_ alone.
  const auto id = next_observer_++;
  link_observers_.emplace(id, std::move(observer));
  return id;
}

void Stack::remove_link_observer(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  link_observers_.erase(id);
}

void Stack::set_timing(const Timing& timing) {
  std::lock_guard lock(mutex_);
  timing_ = timing;
}

Timing Stack::timing() const {
  std::lock_guard lock(mutex_);
  return timing_;
}

void Stack::reset() {
  Work work;
  std::vector<std::shared_ptr<CentralManager>> managers;
  std::map<std::string, std::shared_ptr<RfcommPeer>> peers;
  std::map<std::uint64_t, LinkObserver> observers;
  bool state_changed = false;
  {
    std::lock_guard lock(mutex_);
    // The generation bump voids pending SDP results and channel-open timers from before the reset.
    ++generation_;
    // Observers are moved out before links drop, so link_down_locked queues no observer calls. The
    // old peers and observers are destroyed only when these locals go, after the lock is released.
    observers = std::move(link_observers_);
    link_observers_.clear();
    for (const auto& device : devices_) {
      link_down_locked(*device, work);
      device->present_ = false;
    }
    devices_.clear();
    peers = std::move(peers_);
    peers_.clear();
    // Managers hear powered_on only if the state was something else. The query counter restarts,
    // and queries held off a run loop are woken.
    state_changed = manager_state_ != ManagerState::powered_on;
    manager_state_ = ManagerState::powered_on;
    authorization_ = Authorization::allowed_always;
    timing_ = Timing{};
    queries_answered_.reset();
    queries_made_ = 0;
    std::erase_if(connect_watchers_, [](const auto& w) {
      const auto watcher = w.lock();
      return !watcher || !watcher->is_registered();
    });
    for (const auto& weak : centrals_) {
      if (auto manager = weak.lock()) managers.push_back(manager);
    }
    changed_.notify_all();
    query_turns_.notify_all();
  }
  run(work);
  if (state_changed) {
    for (const auto& manager : managers) manager->report(ManagerState::powered_on);
  }
}

}  // namespace buds_bluetooth::platform
