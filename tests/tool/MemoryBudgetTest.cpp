// The run's memory budget: large images wait for each other, one larger than the budget runs alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tool/BatchRun.h"

namespace {

TEST(MemoryBudget, AnImageThatDoesNotFitWaitsForTheOthersToFinish) {
  TMemoryBudget budget(10);
  budget.Acquire(6);
  std::atomic<bool> isReleased{false};
  std::atomic<bool> sawRelease{false};
  std::thread second([&] {
    budget.Acquire(6);
    sawRelease = isReleased.load();
    budget.Release(6);
  });
  // Time for the second image to reach its wait; were it let through, it would see no release yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  isReleased = true;
  budget.Release(6);
  second.join();
  EXPECT_TRUE(sawRelease);
}

TEST(MemoryBudget, ImagesThatFitRunTogetherAndOneTooLargeRunsAlone) {
  auto budget = std::make_shared<TMemoryBudget>(10);
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Detached: should an acquisition wait for ever, the test fails instead of hanging.
  std::thread([budget, done] {
    budget->Acquire(4);
    budget->Acquire(6);  // fits beside the first
    budget->Release(4);
    budget->Release(6);
    budget->Acquire(25);  // alone it runs, however large
    budget->Release(25);
    done->set_value();
  }).detach();
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
