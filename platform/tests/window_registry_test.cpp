/*
 * Tests the registry that maps HWND values to window targets, and MemoryWindow, a window that
 * lives only in memory. Each test makes a MemoryWindow or registers its own WindowTarget, then
 * drives it through Win32-style calls and vyx message hooks. Posted and cross-thread work waits in
 * the window's queue until pump runs it on the calling thread. Several tests check that a handle
 * outliving its window makes each call fail with false or zero and leaves outputs untouched.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/window/window.h"
#include "testing/fakeclock.h"

using vyx::MemoryWindow;

TEST(WindowRegistry, StaleAndNullHandlesAreHarmless) {
  HWND stale;
  {
    MemoryWindow w(64, 32);
    stale = w.hwnd();
    EXPECT_TRUE(IsWindow(stale));
    RECT rc;
    ASSERT_TRUE(GetClientRect(stale, &rc));
    EXPECT_EQ((RECT{0, 0, 64, 32}), rc);
  }
  // Preset so the check below shows that a failed GetClientRect leaves its output as it was.
  RECT rc{1, 2, 3, 4};
  EXPECT_FALSE(IsWindow(stale));
  EXPECT_FALSE(IsWindow(nullptr));
  EXPECT_FALSE(GetClientRect(stale, &rc));
  EXPECT_EQ((RECT{1, 2, 3, 4}), rc);
  EXPECT_FALSE(PostMessage(stale, WM_USER, 1, 2));
  EXPECT_EQ(0, SendMessage(stale, WM_USER, 1, 2));
  EXPECT_FALSE(vyx::PresentPicture(stale, {}));
  // An id of 0 means no hook was added.
  EXPECT_EQ(0, vyx::AddMessageHook(stale, [](HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }));
  // A new window never gets the old handle back.
  MemoryWindow again(8, 8);
  EXPECT_NE(stale, again.hwnd());
}

TEST(WindowRegistry, PostFromAnotherThreadRunsOnTheWindowThread) {
  MemoryWindow w(10, 10);
  std::thread::id ranOn;
  int seen = 0;
  vyx::AddMessageHook(w.hwnd(), [&](HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT*) {
    if (msg == WM_USER + 5) {
      ranOn = std::this_thread::get_id();
      seen += static_cast<int>(wp + lp);
    }
    return false;
  });
  // The hook only counts WM_USER + 5, so the sum 3 + 4 = 7 appears only if this post is what gets
  // delivered.
  std::thread t([&] { EXPECT_TRUE(PostMessage(w.hwnd(), WM_USER + 5, 3, 4)); });
  t.join();
  EXPECT_EQ(0, seen);  // queued, not run on the poster's thread
  ASSERT_EQ(1u, w.postedMessages().size());
  EXPECT_EQ(WM_USER + 5, w.postedMessages()[0].msg);
  // pump returns how many queued tasks it ran; here one, on this thread.
  EXPECT_EQ(1, w.pump());
  EXPECT_EQ(7, seen);
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST(WindowRegistry, PostsQueuedForAWindowThatDiesAreDropped) {
  int delivered = 0;
  std::deque<std::function<void()>> leftovers;
  // This target stores each task in leftovers instead of running it, so the post is still pending
  // when the handle is unregistered.
  struct Keeper : vyx::WindowTarget {
    std::deque<std::function<void()>>* q;
    SIZE clientSize() override { return {}; }
    void present(const vyx::PictureView&) override {}
    void runOnWindowThread(std::function<void()> t) override { q->push_back(std::move(t)); }
    bool isWindowThread() override { return true; }
    LRESULT defaultProc(UINT, WPARAM, LPARAM) override { return 0; }
  } keeper;
  keeper.q = &leftovers;
  HWND h = vyx::RegisterWindow(&keeper);
  // Returns true after counting, so any delivery would show in delivered.
  vyx::AddMessageHook(h, [&](HWND, UINT, WPARAM, LPARAM, LRESULT*) { return ++delivered, true; });
  ASSERT_TRUE(PostMessage(h, WM_USER, 0, 0));
  vyx::UnregisterWindow(h);
  for (auto& t : leftovers) t();  // the toolkit still runs what it had queued
  EXPECT_EQ(0, delivered);
}

TEST(WindowRegistry, SendFromAnotherThreadWaitsForTheWindowThread) {
  MemoryWindow w(10, 10);
  vyx::AddMessageHook(w.hwnd(), [](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT* r) {
    if (msg != WM_USER) return false;
    *r = static_cast<LRESULT>(wp * 2);
    return true;
  });
  // 21 * 2 = 42, and the hook's true return makes *r the result of the send.
  EXPECT_EQ(42, SendMessage(w.hwnd(), WM_USER, 21, 0));  // own thread: at once
  std::atomic<LRESULT> got{-1};
  std::thread t([&] { got = SendMessage(w.hwnd(), WM_USER, 50, 0); });
  // Keeps pumping until the other thread's send has been queued and run.
  while (w.pump(1000) == 0) {
  }
  t.join();
  // 50 * 2 = 100, handed back to the blocked sender once the pump ran its task.
  EXPECT_EQ(100, got.load());
}

TEST(WindowRegistry, SendToAWindowThatDiesReturnsZero) {
  auto w = std::make_unique<MemoryWindow>(10, 10);
  HWND h = w->hwnd();
  std::thread t([&] { EXPECT_EQ(0, SendMessage(h, WM_USER, 1, 0)); });
  // The send is queued and its sender waits for a pump that never comes.
  EXPECT_TRUE(vyx::testing::WaitUntil([&] { return w->queuedTasks() == 1; }));
  // Destroying the window with the send still queued must release the waiting sender with 0.
  w.reset();
  t.join();
}

TEST(WindowRegistry, HooksRunNewestFirstAndStopWhenRemoved) {
  MemoryWindow w(10, 10);
  std::string order;
  int a = vyx::AddMessageHook(w.hwnd(), [&](HWND, UINT, WPARAM, LPARAM, LRESULT*) { return order += 'a', false; });
  int b = vyx::AddMessageHook(w.hwnd(), [&](HWND, UINT, WPARAM, LPARAM, LRESULT*) { return order += 'b', false; });
  // Both hooks return false, so each repaint passes through b, the newer one, and then on to a.
  w.repaint();
  EXPECT_EQ("ba", order);
  vyx::RemoveMessageHook(w.hwnd(), b);
  w.repaint();
  EXPECT_EQ("baa", order);
  vyx::RemoveMessageHook(w.hwnd(), a);
  w.repaint();
  EXPECT_EQ("baa", order);
}

TEST(WindowRegistry, RemovingAHookWaitsForItsRunOnTheWindowThread) {
  // anyThread lets repaint run on the painter thread below.
  MemoryWindow w(10, 10, /*anyThread=*/true);
  std::atomic<bool> inside{false}, finished{false};
  int id = vyx::AddMessageHook(w.hwnd(), [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg == WM_PAINT) {
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    }
    return false;
  });
  std::thread painter([&] { w.repaint(); });
  while (!inside) std::this_thread::yield();
  // Must block until the running hook call returns; the 50 ms sleep makes finished false if it did
  // not wait.
  vyx::RemoveMessageHook(w.hwnd(), id);
  EXPECT_TRUE(finished);
  painter.join();
}

TEST(MemoryWindow, KeepsLastPictureAndReportsResizes) {
  MemoryWindow w(4, 2);
  std::vector<UINT> msgs;
  WINDOWPOS seenPos;
  vyx::AddMessageHook(w.hwnd(), [&](HWND, UINT msg, WPARAM, LPARAM lp, LRESULT*) {
    msgs.push_back(msg);
    if (msg == WM_WINDOWPOSCHANGED) seenPos = *reinterpret_cast<WINDOWPOS*>(lp);
    if (msg == WM_SIZE) {
      EXPECT_EQ(MAKELPARAM(0, 0), lp);
    }
    return false;
  });
  uint8_t px[2 * 12] = {};  // 2 x 2 picture with padded rows of 12 bytes
  px[0] = 1;
  // Row 1 starts at byte 12 and pixel 1 at 4 bytes further, so bytes 16 to 19 form pixel (1, 1),
  // read as 0xFF000009 with its first byte lowest.
  px[12 + 4] = 9;
  px[12 + 7] = 0xFF;
  // The 12 is the row stride, so the 4 padding bytes that end each 8-byte row are skipped.
  EXPECT_TRUE(vyx::PresentPicture(w.hwnd(), {px, 2, 2, 12}));
  EXPECT_EQ(1, w.presentCount());
  vyx::Picture p = w.lastPicture();
  ASSERT_EQ(2, p.width);
  EXPECT_EQ(1u, p.pixel(0, 0));
  EXPECT_EQ(0xFF000009u, p.pixel(1, 1));
  // A resize to 0 x 0 reports WM_WINDOWPOSCHANGED, then WM_SIZE with width and height 0.
  w.resize(0, 0);
  EXPECT_EQ((std::vector<UINT>{WM_WINDOWPOSCHANGED, WM_SIZE}), msgs);
  EXPECT_EQ(0, seenPos.cx);
  POINT pt;
  // Fails until a cursor position has been set.
  EXPECT_FALSE(vyx::WindowCursorPos(w.hwnd(), &pt));
  w.setCursorPos({3, 1});
  ASSERT_TRUE(vyx::WindowCursorPos(w.hwnd(), &pt));
  EXPECT_EQ(3, pt.x);
  // The invalidation is queued, so WM_PAINT reaches the hook only when pump runs it.
  EXPECT_TRUE(InvalidateRect(w.hwnd(), nullptr, FALSE));
  EXPECT_EQ(1, w.pump());
  EXPECT_EQ(WM_PAINT, msgs.back());
}

TEST(MemoryWindow, OwnedPicturesOfTheSameSizeAreSwappedNotCopied) {
  MemoryWindow w(2, 1);
  vyx::Picture p(2, 1);
  p.pixels[0] = 1;
  ASSERT_TRUE(vyx::PresentOwnedPicture(w.hwnd(), p));  // first one: copied
  EXPECT_EQ(1u, w.lastPicture().pixel(0, 0));
  const uint8_t* mine = p.pixels.data();
  p.pixels[0] = 2;
  ASSERT_TRUE(vyx::PresentOwnedPicture(w.hwnd(), p));
  EXPECT_EQ(2u, w.lastPicture().pixel(0, 0));
  // Second picture of the same size: the window keeps p's buffer and hands its old one back to p.
  EXPECT_NE(mine, p.pixels.data());  // the window's old buffer came back
  // 2 x 1 pixels at 4 bytes each.
  EXPECT_EQ(8u, p.pixels.size());
  vyx::Picture other(3, 3);
  ASSERT_TRUE(vyx::PresentOwnedPicture(w.hwnd(), other));  // another size: copied
  EXPECT_EQ(3, w.lastPicture().width);
  // 3 x 3 x 4 = 36: a picture of another size is copied, so other keeps its own buffer.
  EXPECT_EQ(36u, other.pixels.size());
  EXPECT_EQ(3, w.presentCount());
}
