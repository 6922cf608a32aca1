// Process-wide state at exit and across threads: objects alive at exit or
// freed by static destructors, and independent objects made, used and
// freed on many threads at once.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/Objects.h>

#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call on the
// same line as the defined check. The macros tested below cover compilers that announce sanitizers
// that way.
#define SWIVLET_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SWIVLET_SANITIZED 1
#endif

namespace {

// Makes a top-down section and hands ownership to the caller. The colour table matters only at 8
// bits or fewer; its entries all differ, entry 10 being blue 10, green 245, red 40.
HBITMAP MakeDib(int width, int height, WORD bpp = 32) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } info{};
  info.header = {sizeof(BITMAPINFOHEADER), width, -height, 1, bpp, BI_RGB, 0, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i) info.colors[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 40, 0};
  return CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, nullptr, nullptr, 0);
}

// Work for the destructor of an object made before main, which runs after
// every static that the raster layer could have made on first use.
struct AtExit {
  // A plain function pointer, so the work cannot capture anything and takes its handles from the
  // globals below. It stays null unless a case sets it, which happens only in the child processes.
  void (*work)() = nullptr;
  ~AtExit() {
    if (work != nullptr) work();
  }
} atExit;

// Raw handles without destructors, so they can still be read while static objects are being
// destroyed.
HBITMAP keptBitmap = nullptr;
HDC keptDC = nullptr;

}  // namespace

// Each case runs in a child process that exits normally; under
// AddressSanitizer a use of freed process state makes it fail.
TEST(ExitTest, ObjectsOutliveOrAreFreedAfterStaticState) {
  // In this style the child runs the test program afresh instead of going on from a forked copy,
  // so the raster layer's state is first made inside the case itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*setUp)();
  };
  const Case cases[] = {
      {"a 64 KiB DIB section deleted by a static destructor",
       [] {
         keptBitmap = MakeDib(128, 128);  // exactly 64 KiB
         atExit.work = [] {
           // At this stage the test framework can no longer report a failure, so abort is used:
           // the child then dies by a signal and does not exit with code 0.
           if (!DeleteObject(keptBitmap)) std::abort();
         };
       }},
      {"a selected DIB section, a context and a stock object used by a static destructor",
       [] {
         keptBitmap = MakeDib(300, 200);
         keptDC = CreateCompatibleDC(nullptr);
         SelectObject(keptDC, keptBitmap);
         atExit.work = [] {
           const RECT all{0, 0, 300, 200};
           if (FillRect(keptDC, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))) == 0) std::abort();
           // The context goes first, because the bitmap is still selected into it and could not be
           // deleted before.
           if (!DeleteDC(keptDC) || !DeleteObject(keptBitmap)) std::abort();
         };
       }},
      {"large DIB sections still alive at exit",
       [] {
         keptDC = CreateCompatibleDC(nullptr);  // the handle table first, then pixel memory
         // The bitmap's handle is dropped on purpose: it stays alive and selected when the process
         // exits, as do the four made below.
         SelectObject(keptDC, MakeDib(256, 256));
         DeleteObject(MakeDib(300, 300));  // the pool holds a block
         for (int k = 0; k < 4; ++k) MakeDib(200 + k, 200);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // std::exit runs the static destructors, and with them the work in atExit; ending the child by
    // _exit would skip what is being tested.
    EXPECT_EXIT(
        {
          c.setUp();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

namespace {

using gditest::GdiTest;

constexpr int kThreads = 8;

// One thread's work on its own objects: a picture drawn through clipping
// and saved states, turned into a mask and blitted in three formats.
// Returns a checksum of the result's pixels.
std::uint64_t Work(int seed) {
  std::uint64_t sum = 0;
  for (const int bpp : {32, 24, 8}) {
    // The odd width makes rows need padding: 183 bytes become 184 at 24 bits, and 61 become 64 at
    // 8 bits.
    HBITMAP picture = MakeDib(61, 47, static_cast<WORD>(bpp));
    HBITMAP out = MakeDib(80, 80);
    HDC source = CreateCompatibleDC(nullptr);
    HDC dest = CreateCompatibleDC(nullptr);
    HGDIOBJ oldSource = SelectObject(source, picture);
    HGDIOBJ oldDest = SelectObject(dest, out);
    // Seeds 0 to 7 give eight different colours, from 0x102030 to 0x810180, so threads that mixed
    // up their objects would change a checksum.
    HBRUSH brush = CreateSolidBrush(0x102030u * static_cast<COLORREF>(seed + 1));
    HPEN pen = CreatePen(PS_SOLID, 1 + seed % 3, 0x0000FF);
    const POINT star[5] = {{30, 0}, {48, 46}, {0, 16}, {60, 16}, {12, 46}};
    HRGN clip = CreatePolygonRgn(star, 5, WINDING);
    // Clip, brush and pen are set after this save, so the RestoreDC below removes all three: the
    // blits read an unclipped source, and brush and pen are free to be deleted.
    const int saved = SaveDC(source);
    SelectClipRgn(source, clip);
    // The hole's right edge runs from 25 to 32 with the seed, so each thread clips differently.
    ExcludeClipRect(source, 20, 20, 25 + seed, 30);
    SelectObject(source, brush);
    SelectObject(source, pen);
    Ellipse(source, 3, 3, 58, 44);
    Polygon(source, star, 5);
    RestoreDC(source, saved);
    HBITMAP mask = CreateColorKeyMask(picture, 0);
    MaskedStretchBlt(dest, 0, 0, 80, 80, source, 0, 0, 61, 47, mask);
    // The negative width mirrors the picture leftwards from x = 79, onto columns 49 to 78.
    StretchBlt(dest, 79, 0, -30, 30, source, 0, 0, 61, 47, SRCCOPY);
    std::vector<std::uint32_t> pixels(80 * 80);
    BITMAPINFO want = BitmapInfo32(80, -80);
    GetDIBits(dest, out, 0, 80, pixels.data(), &want, DIB_RGB_COLORS);
    // Multiplying before adding makes a pixel's position count as well as its value. The unsigned
    // sum wraps on overflow, which is well defined, and runs on through all three formats.
    for (std::uint32_t p : pixels) sum = sum * 1099511628211u + p;
    // The first bitmaps go back in before the contexts are deleted, so that picture and out are no
    // longer selected when DeleteObject must succeed on them.
    SelectObject(source, oldSource);
    SelectObject(dest, oldDest);
    DeleteDC(source);
    DeleteDC(dest);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(picture), static_cast<HGDIOBJ>(out), static_cast<HGDIOBJ>(brush),
                      static_cast<HGDIOBJ>(pen), static_cast<HGDIOBJ>(clip), static_cast<HGDIOBJ>(mask)})
      EXPECT_TRUE(DeleteObject(o));
  }
  return sum;
}

}  // namespace

class ThreadTest : public GdiTest {};

TEST_F(ThreadTest, IndependentObjectsOnEightThreadsDrawAsOnOne) {
  std::uint64_t expected[kThreads];
  // The reference values are computed one after another, before any thread starts.
  for (int t = 0; t < kThreads; ++t) expected[t] = Work(t);
  std::uint64_t got[kThreads][20] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &got] {
      // A thread writes only to its own row and the rows are read after the joins, so no lock is
      // needed.
      for (auto& g : got[t]) g = Work(t);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (std::uint64_t g : got[t]) EXPECT_EQ(g, expected[t]) << "thread " << t;
}

TEST_F(ThreadTest, ObjectsMadeOnOneThreadAreUsedAndFreedOnAnother) {
  constexpr int kCount = 200;
  std::vector<HGDIOBJ> made[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &made] {
      for (int k = 0; k < kCount; ++k) {
        // Even steps make bitmaps of at least 130 * 130 * 4 = 67600 bytes, odd ones regions. As k
        // is then at least 1, every region contains pixel (0, 0), which the second half tests.
        made[t].push_back(k % 2 == 0 ? static_cast<HGDIOBJ>(MakeDib(130, 130 + t))
                                     : static_cast<HGDIOBJ>(CreateRectRgn(0, 0, k, t + 1)));
      }
    });
  for (auto& th : threads) th.join();
  threads.clear();
  // Each thread frees the objects of the next, after drawing into them.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &made] {
      // Thread 0 takes the list of thread 1 and thread 7 that of thread 0, so each list has one
      // reader. The joins above make the finished lists visible to it.
      const std::vector<HGDIOBJ>& theirs = made[(t + 1) % kThreads];
      HDC dc = CreateCompatibleDC(nullptr);
      for (HGDIOBJ o : theirs) {
        if (GetObjectType(o) == OBJ_BITMAP) {
          HGDIOBJ old = SelectObject(dc, o);
          EXPECT_NE(SetPixel(dc, 5, 5, 0x00FF00), CLR_INVALID);
          EXPECT_EQ(GetPixel(dc, 5, 5), 0x00FF00u);
          // Deselects the bitmap again; otherwise the DeleteObject below would be refused.
          SelectObject(dc, old);
        } else {
          EXPECT_TRUE(PtInRegion(static_cast<HRGN>(o), 0, 0));
        }
        EXPECT_TRUE(DeleteObject(o));
      }
      DeleteDC(dc);
    });
  for (auto& th : threads) th.join();
}

TEST_F(ThreadTest, StaleAndMadeUpHandlesFailWhileOthersAreDeleted) {
  // Handles deleted before the race starts, and values no call ever made.
  std::vector<HGDIOBJ> stale;
  // Regions, brushes and contexts in turn, so that stale handles of several kinds are offered to
  // calls that expect another kind.
  for (int k = 0; k < 256; ++k) {
    HGDIOBJ o = k % 3 == 0   ? static_cast<HGDIOBJ>(CreateRectRgn(0, 0, 2, 2))
                : k % 3 == 1 ? static_cast<HGDIOBJ>(CreateSolidBrush(0))
                             : static_cast<HGDIOBJ>(CreateCompatibleDC(nullptr));
    stale.push_back(o);
  }
  for (HGDIOBJ o : stale)
    if (GetObjectType(o) == OBJ_MEMDC) {
      DeleteDC(static_cast<HDC>(o));
    } else {
      DeleteObject(o);
    }
  for (std::uintptr_t v : {std::uintptr_t{1}, std::uintptr_t{0xFFFFFF}, ~std::uintptr_t{0}, std::uintptr_t{0x12345678}})
    stale.push_back(reinterpret_cast<HGDIOBJ>(v));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads / 2; ++t)
    threads.emplace_back([&] {
      // Churn: slots freed and reused all the time.
      for (int k = 0; k < 20000; ++k) {
        // New objects may take over the slots of the stale handles, which must still be refused
        // although something live is now there.
        HRGN r = CreateRectRgn(0, 0, k % 7 + 1, 3);
        HDC dc = CreateCompatibleDC(nullptr);
        DeleteDC(dc);
        DeleteObject(r);
      }
    });
  for (int t = 0; t < kThreads / 2; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) {
        for (HGDIOBJ o : stale) {
          // Cleared for every handle, so that an error code left by the previous one cannot pass
          // for this one's. The code is read only if all four calls refused the handle.
          SetLastError(ERROR_SUCCESS);
          if (GetObjectType(o) != 0 || DeleteObject(o) || PtInRegion(static_cast<HRGN>(o), 0, 0) ||
              SelectObject(static_cast<HDC>(o), GetStockObject(BLACK_PEN)) != nullptr ||
              GetLastError() != ERROR_INVALID_HANDLE)
            wrong.fetch_add(1);
        }
      }
    });
  // The first half of the threads are the churning ones. They are joined before stop is set,
  // because the checking threads loop until then and joining those first would wait for ever.
  for (int t = 0; t < kThreads / 2; ++t) threads[static_cast<std::size_t>(t)].join();
  stop.store(true);
  for (std::size_t t = kThreads / 2; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ThreadTest, TheTableGrowsPastItsFirstChunksOnEveryThread) {
  constexpr int kPerThread = 2500;  // 20000 live objects: five chunks of slots
  std::vector<HRGN> made[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &made] {
      // Every region gets its own rectangle, for example {3, 10, 4, 11} for thread 3 and step 10,
      // so two threads given the same slot would show as a wrong box below.
      for (int k = 0; k < kPerThread; ++k) made[t].push_back(CreateRectRgn(t, k, t + 1, k + 1));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kPerThread; ++k) {
      HRGN r = made[t][static_cast<std::size_t>(k)];
      ASSERT_NE(r, nullptr);
      RECT box{};
      EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
      EXPECT_EQ(box, (RECT{t, k, t + 1, k + 1}));
      EXPECT_TRUE(DeleteObject(r));
    }
}

TEST_F(ThreadTest, APenSharedByContextsOnManyThreadsCanBeDeletedAfterwards) {
  HPEN pen = CreatePen(PS_SOLID, 2, 0x0000FF);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([pen] {
      HDC dc = CreateCompatibleDC(nullptr);
      for (int k = 0; k < 2000; ++k) {
        HGDIOBJ old = SelectObject(dc, pen);
        SelectObject(dc, old);
      }
      // Here the pen is left selected, so DeleteDC has to release it. A release lost among the
      // threads would leave the pen in use and make the final DeleteObject fail.
      SelectObject(dc, pen);
      DeleteDC(dc);
    });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(DeleteObject(pen));
}

namespace {

// A bounded queue of handles from one thread to one other.
class HandleQueue {
 public:
  // For one pushing thread only. It waits while 256 handles are queued, which bounds how many
  // objects are alive.
  void Push(HGDIOBJ handle) {
    // Relaxed is enough, since only this thread writes the tail.
    const std::size_t tail = FTail.load(std::memory_order_relaxed);
    while (tail - FHead.load(std::memory_order_acquire) == FItems.size()) std::this_thread::yield();
    FItems[tail % FItems.size()] = handle;
    // The release store publishes the item together with the new tail; the acquire load in Pop
    // pairs with it.
    FTail.store(tail + 1, std::memory_order_release);
  }
  HGDIOBJ Pop() {
    const std::size_t head = FHead.load(std::memory_order_relaxed);
    while (FTail.load(std::memory_order_acquire) == head) std::this_thread::yield();
    HGDIOBJ handle = FItems[head % FItems.size()];
    // Moved on only after the item was read, as the producer may overwrite the slot as soon as it
    // sees the new head.
    FHead.store(head + 1, std::memory_order_release);
    return handle;
  }

 private:
  // The indexes only count up and are reduced when used: 300 falls on item 44. The size is a power
  // of two, so this stays right even if they wrap.
  std::array<HGDIOBJ, 256> FItems{};
  // Separate 64-byte alignment keeps the two counters off one cache line, so the threads do not
  // slow each other down.
  alignas(64) std::atomic<std::size_t> FHead{0};
  alignas(64) std::atomic<std::size_t> FTail{0};
};

}  // namespace

TEST_F(ThreadTest, SlotsFreedOnAnotherThreadAreReused) {
  // One thread makes brushes and regions, another deletes them: at most a
  // few hundred are alive at once, so the table must not grow with the
  // number made.
#ifdef SWIVLET_SANITIZED
  constexpr int kMade = 200'000;
#else
  constexpr int kMade = 2'500'000;
#endif
  constexpr std::uint32_t kGrowth = 16 * 1024;  // four chunks of slots
  // Earlier tests may already have grown the table, so only the growth from here on is judged.
  const std::uint32_t claimedBefore = gdi::detail::ClaimedSlots();
  HandleQueue queue;
  std::atomic<int> failed{0};
  std::thread producer([&] {
    for (int k = 0; k < kMade; ++k) {
      HGDIOBJ o = k % 2 == 0 ? static_cast<HGDIOBJ>(CreateSolidBrush(static_cast<COLORREF>(k)))
                             : static_cast<HGDIOBJ>(CreateRectRgn(0, 0, 1, 1));
      // A null is still pushed: the consumer pops exactly kMade times and would otherwise wait for
      // ever.
      if (o == nullptr) failed.fetch_add(1, std::memory_order_relaxed);
      queue.Push(o);
    }
  });
  int wrong = 0;
  for (int k = 0; k < kMade; ++k) {
    // The queue keeps order, so the k-th handle popped is the k-th made and the parity of k tells
    // its kind.
    HGDIOBJ o = queue.Pop();
    if (o == nullptr) continue;
    // Deleted, the handle stays stale while its slot is made again.
    if (GetObjectType(o) != (k % 2 == 0 ? OBJ_BRUSH : OBJ_REGION) || !DeleteObject(o) || GetObjectType(o) != 0) ++wrong;
  }
  producer.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong, 0);
  // About 258 objects can be alive at once, 256 queued and one in each thread's hands, so reaching
  // this limit would mean freed slots are not being reused.
  EXPECT_LT(gdi::detail::ClaimedSlots() - claimedBefore, kGrowth);
}
