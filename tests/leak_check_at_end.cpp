// Sanitizer builds only: the leak check runs once every test of the process has run, while the
// libraries the tests loaded are all still mapped. At exit the GL dispatch library unloads its vendor
// library first, and the blocks that vendor still pointed to would be reported as our leaks.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheckAtEnd : public ::testing::Environment {
 public:
  void TearDown() override { __lsan_do_leak_check(); }
};

[[maybe_unused]] ::testing::Environment* const REGISTERED = ::testing::AddGlobalTestEnvironment(new LeakCheckAtEnd);

}  // namespace
