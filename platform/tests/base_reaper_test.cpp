#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/reaper.h"
#include "testing/fakeclock.h"

namespace {

using vyx::testing::WaitUntil;

// A read that returns only when the test lets it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lk(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What a reader uses: it notes whether its thread had ended when let go.
struct Kept {
  std::atomic<bool> threadEnded{false};
  std::shared_ptr<std::atomic<int>> freedAfterEnd;
  std::shared_ptr<std::atomic<int>> freedEarly;
  ~Kept() { (threadEnded ? *freedAfterEnd : *freedEarly) += 1; }
};

struct Reader {
  Gate gate;
  std::weak_ptr<Kept> kept;
};

// Hands the reaper a thread held in `reader`'s read.
void HandOver(vyx::Reaper& reaper, Reader& reader, const std::shared_ptr<std::atomic<int>>& afterEnd,
              const std::shared_ptr<std::atomic<int>>& early) {
  auto kept = std::make_shared<Kept>();
  kept->freedAfterEnd = afterEnd;
  kept->freedEarly = early;
  reader.kept = kept;
  Kept* raw = kept.get();
  std::thread t([&reader, raw] {
    reader.gate.Wait();
    raw->threadEnded = true;  // the last it does with what it uses
  });
  reaper.Adopt(std::move(t), std::move(kept));
}

// One thread held up for good does not keep those handed over after it: each
// is joined and its keep let go once its own read returns, in whatever order
// the reads return; the held one is freed only when its read returns.
TEST(Reaper, EachThreadIsFreedWhenItsOwnReadReturnsWhateverAnotherWaitsFor) {
  auto afterEnd = std::make_shared<std::atomic<int>>(0);
  auto early = std::make_shared<std::atomic<int>>(0);
  Reader hung;
  std::vector<std::unique_ptr<Reader>> healthy;
  {
    for (int i = 0; i < 6; ++i) healthy.push_back(std::make_unique<Reader>());
    Reader late;
    vyx::Reaper reaper;
    // However the test ends, every read returns before the reaper goes.
    struct OpenAll {
      std::vector<Gate*> gates;
      ~OpenAll() {
        for (Gate* g : gates) g->Open();
      }
    } openAll{{&hung.gate, &late.gate}};
    for (auto& r : healthy) openAll.gates.push_back(&r->gate);

    HandOver(reaper, hung, afterEnd, early);
    for (auto& r : healthy) HandOver(reaper, *r, afterEnd, early);
    EXPECT_EQ(reaper.Pending(), 7u);

    // Their reads return out of the order they came in.
    for (int i : {3, 0, 5, 1, 4, 2}) {
      healthy[i]->gate.Open();
      ASSERT_TRUE(WaitUntil([&] { return healthy[i]->kept.expired(); })) << "reader " << i;
    }
    ASSERT_TRUE(WaitUntil([&] { return reaper.Pending() == 1; }));
    EXPECT_FALSE(hung.kept.expired()) << "let go while its thread still reads";

    // Later ones still go at once.
    HandOver(reaper, late, afterEnd, early);
    late.gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return late.kept.expired(); }));
    EXPECT_FALSE(hung.kept.expired());

    hung.gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return hung.kept.expired() && reaper.Pending() == 0; }));
  }
  EXPECT_EQ(*afterEnd, 8);
  EXPECT_EQ(*early, 0) << "a keep let go before its thread ended";
}

// A test's own reaper, ended while a thread is still held up, waits for it:
// nothing it handed over outlives it.
TEST(Reaper, EndingItWaitsForTheThreadsStillHeldUp) {
  auto afterEnd = std::make_shared<std::atomic<int>>(0);
  auto early = std::make_shared<std::atomic<int>>(0);
  Reader held;
  std::thread ender;
  std::atomic<bool> ended{false};
  {
    auto reaper = std::make_unique<vyx::Reaper>();
    HandOver(*reaper, held, afterEnd, early);
    reaper->Adopt(std::thread());  // an empty thread is ignored
    EXPECT_EQ(reaper->Pending(), 1u);
    ender = std::thread([&, r = std::move(reaper)]() mutable {
      r.reset();
      ended = true;
    });
  }
  // The reaper cannot end before the read returns, so its keep is still held.
  EXPECT_FALSE(held.kept.expired());
  EXPECT_FALSE(ended);
  held.gate.Open();
  ender.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(*afterEnd, 1);
  EXPECT_EQ(*early, 0);
}

}  // namespace
