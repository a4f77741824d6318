#include "platform/heap.h"

#include <malloc.h>

namespace vesk::platform {
namespace {

// glibc's own starting value, kept fixed instead of rising to the largest block freed.
constexpr int TRIM_THRESHOLD = 128 * 1024;

}  // namespace

void set_heap_policy() { mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD); }

void release_heap() { malloc_trim(0); }

}  // namespace vesk::platform
