/*
 * Checks that the pool runs tasks side by side on a bounded number of threads and that its
 * destructor drains the queue.
 */
#include "app/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace vantle::app;

TEST(ThreadPool, ABlockedTaskDoesNotStarveTheOthers) {
  ThreadPool pool(4);
  std::promise<void> release;
  auto released = release.get_future().share();
  pool.submit([released] { released.wait(); });  // a drag holding its worker
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Must come before the pool is destroyed: the destructor finishes the tasks and would wait
  // forever on the blocked one.
  release.set_value();
}

TEST(ThreadPool, RunsEveryTaskWithinItsLimit) {
  std::atomic<int> done{0};
  {
    ThreadPool pool(3);
    for (int i = 0; i < 200; ++i) pool.submit([&] { ++done; });
    EXPECT_LE(pool.threads(), 3u);
  }  // the destructor finishes the queue
  EXPECT_EQ(done.load(), 200);
}
