// Waking the event loop from any thread: an SDL user event (which ends SDL's sleep on the display
// connection) and an eventfd (which ends the loop's poll while no display is open). The main
// queue wakes the loop through it on every post; the loop publishes the event type and the
// descriptor when it is created and takes each wake-up at the start of a turn. Apart from the loop
// so that the queue does not include it.
#pragma once

#include <cstdint>

namespace vesk::platform {

// Wakes the event loop from any thread: the next wait ends at once. Does nothing before the loop
// exists. Every main-queue post calls it.
void wake_event_loop();

// Whether a wake-up was posted that no turn has taken yet (tests).
[[nodiscard]] bool wake_pending();

// The SDL event type the layer uses for wake-ups (0 before the loop exists); such events carry
// nothing and are never handed to a handler.
[[nodiscard]] std::uint32_t wake_event_type();

// The side of the loops that take wake-ups: the event loop's, and an alert's nested loop while it
// serves its window alone; nothing else calls these.
namespace wake_detail {
// The descriptor published so far (-1 before the first loop); it outlives every loop.
[[nodiscard]] int fd();
// Makes wake-ups go out as events of `type`, and to the descriptor.
void publish(std::uint32_t type, int fd);
// Wake-ups do nothing again (the loop is gone).
void retract();
// A turn has taken its events (the wake-up events among them): the wake-ups posted so far are
// taken, before the turn runs the main queue or looks at what a wake-up announced. A wake-up
// event left in SDL's queue with its flag still set would make every later post skip its own.
void begin_turn();
}  // namespace wake_detail

}  // namespace vesk::platform
