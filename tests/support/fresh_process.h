// Facts about a process in which something has not happened yet: the program opens its display,
// sizes its thread pool and starts watching the appearance once per process, so a test of what
// comes before cannot follow other tests in one process. in_fresh_process runs such a check in a
// new process of the test program (GoogleTest starts the program again for this one test and runs
// the check there, as it does for death tests); the test fails when the check does.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace vesk::testing {

namespace detail {

// In the new process: runs the check and ends the process, with status 1 when it failed. Each
// failure goes to standard error, which the first process shows with its own failure.
[[noreturn]] inline void run_check_and_exit(const std::function<void()>& check) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    check();
  }
  int failures = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failures;
    std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() != nullptr ? r.file_name() : "?", r.line_number(),
                 r.message());
  }
  std::fflush(nullptr);
  std::_Exit(failures == 0 ? 0 : 1);
}

}  // namespace detail

inline void in_fresh_process(const std::function<void()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(detail::run_check_and_exit(check), ::testing::ExitedWithCode(0), "")
      << "the check failed in a process of its own";
}

}  // namespace vesk::testing
