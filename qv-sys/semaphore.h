// qv::sys::Semaphore — a fair counting semaphore whose waits watch a token.
//
// Permits are granted first come, first served. A `Permit` gives its unit
// back when it is destroyed, however the work it admitted ended. The count is
// fixed at construction; the semaphore is never closed or resized.
//
//   auto permit = slots.acquire(ctx.cancel);   // waits for a permit or the token
//   if (!permit) return cancelled_error();
//   auto now = slots.try_acquire();            // never waits
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "qv-sys/cancel.h"

namespace qv::sys {

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&&) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class Semaphore;
    struct State;
    explicit Permit(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  // A permit, or none when the token is cancelled first.
  std::optional<Permit> acquire(const CancelToken& token);
  // A permit only when one is free and nobody is queued before us.
  std::optional<Permit> try_acquire();
  std::size_t available() const;
  // How many acquires are queued for a permit.
  std::size_t waiting() const;

 private:
  std::shared_ptr<Permit::State> state_;
};

}  // namespace qv::sys
