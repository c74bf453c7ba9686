#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sync/one_shot.h"

namespace velaxis::service {

// A one-shot signal without payload between the control handler and the service body. The
// sending side is move-only and sends at most once; the receiving side waits for it.
class StopSignal {
  // Given once: true when the sender sent, false when it was dropped unsent.
  using State = sync::OneShot<bool>;

 public:
  class Sender {
   public:
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Gives the signal; the sender is spent afterwards.
    void send() && {
      auto state = std::move(state_);
      if (state) state->set(true);
    }

   private:
    friend class StopSignal;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // A sender dropped without sending releases the waiter too: nobody could stop it any more.
    void close() noexcept {
      auto state = std::move(state_);
      if (state) state->set(false);
    }

    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    // Blocks until the signal is given (true) or its sender is dropped unsent (false).
    bool wait() const { return state_->wait(); }
    bool given() const { return state_->get().value_or(false); }

   private:
    friend class StopSignal;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

// The process-wide place where the control handler finds the current run's sending side. Its
// lock is held only to put or take the sender, never while sending. std::mutex carries no
// poisoned state: a holder that left by an exception leaves it as usable as before.
class StopSenderSlot {
 public:
  // Stores the sender, dropping whatever was there.
  void put(StopSignal::Sender sender) {
    std::optional<StopSignal::Sender> previous;
    {
      std::lock_guard guard(lock_);
      previous = std::exchange(sender_, std::move(sender));
    }
    // `previous` is dropped here, outside the lock.
  }

  std::optional<StopSignal::Sender> take() {
    std::lock_guard guard(lock_);
    return std::exchange(sender_, std::nullopt);
  }

 private:
  std::mutex lock_;
  std::optional<StopSignal::Sender> sender_;
};

// Gives the current run's stop signal, if a run has put one there and nobody took it yet.
inline void request_stop(StopSenderSlot& slot) {
  if (auto sender = slot.take()) std::move(*sender).send();
}

}  // namespace velaxis::service
