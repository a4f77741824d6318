// The process heap's policy for a program that sits in the tray between the moments a window is
// open: memory freed at the top of any of the allocator's arenas goes back to the system at once
// (with glibc's default the threshold rises with the largest block freed, and the arenas of the
// worker threads keep their tops), and closing a window hands back the free pages inside the
// heap as well.
#pragma once

namespace vesk::platform {

// Once, at start-up, before worker threads run.
void set_heap_policy();

// Returns the free memory of every arena to the system (after a window's teardown).
void release_heap();

}  // namespace vesk::platform
