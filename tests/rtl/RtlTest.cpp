/*
 * Checks the runtime layer's arithmetic, colours, sets, streams, allocation-failure switch and
 * UTF-8 conversion against fixed inputs with known results. The tests build their own data, except
 * that the fault tests share the switch, whose state outlives a single call. Each of those tests
 * therefore has to leave the switch disarmed, or a later one would start in the middle of a count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <swivlet/platform/rtl/Color.h>
#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/Set.h>
#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>
#include <swivlet/platform/rtl/Unicode.h>

using namespace swivlet;

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFlagsFailures) {
  struct Case {
    std::int32_t a, b, c, expected;
  };
  // Rounding works on the magnitude, so -7.5 becomes -8 and not -7. A result of -1 is ambiguous:
  // it reports a zero divisor or an overflow, but -1 * 1 / 2 also gives it. The last row overflows
  // by one, since negating the smallest value gives 2147483648.
  const Case cases[] = {
      {10, 3, 4, 8},    // 7.5 -> 8
      {-10, 3, 4, -8},  // -7.5 -> -8
      {10, -3, 4, -8},
      {10, 3, -4, -8},
      {-10, -3, 4, 8},
      {7, 1, 4, 2},                                          // 1.75 -> 2
      {5, 1, 4, 1},                                          // 1.25 -> 1
      {301, 105, 425, 74},                                   // 74.36
      {1, 1, 2, 1},                                          // 0.5 -> 1
      {-1, 1, 2, -1},                                        // -0.5 -> -1
      {65536, 65536, 65536, 65536},                          // the product needs 64 bits
      {5, 5, 0, -1},                                         // zero divisor
      {std::numeric_limits<std::int32_t>::max(), 2, 1, -1},  // overflow
      {std::numeric_limits<std::int32_t>::min(), -1, 1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(Rounding, RoundGoesToEvenAndTruncTowardZero) {
  // The halves are exact in binary, so they are true ties: 0.5 goes to 0 while 1.5 and 2.5 both go
  // to 2. The values just off a tie go to the nearest integer instead.
  const std::pair<Extended, std::int64_t> rounds[] = {{0.5L, 0},   {1.5L, 2},   {2.5L, 2},    {-0.5L, 0},
                                                      {-1.5L, -2}, {-2.5L, -2}, {2.4999L, 2}, {-2.5001L, -3}};
  for (auto [v, r] : rounds) EXPECT_EQ(Round(v), r) << static_cast<double>(v);
  EXPECT_EQ(Trunc(2.9L), 2);
  EXPECT_EQ(Trunc(-2.9L), -2);
  // 1e30 is finite but far beyond the 64-bit range of about 9.2e18, so it must raise just as NaN
  // and infinity do.
  for (Extended bad : {std::numeric_limits<Extended>::quiet_NaN(), std::numeric_limits<Extended>::infinity(), 1e30L}) {
    EXPECT_THROW(Round(bad), EInvalidOp);
    EXPECT_THROW(Trunc(bad), EInvalidOp);
  }
}

TEST(Rect, OffsetRectMovesOrRefusesOverflow) {
  TRect r = Rect(1, 2, 3, 4);
  EXPECT_EQ(OffsetRect(r, 10, -20), TRUE);
  EXPECT_EQ(r, Rect(11, -18, 13, -16));
  // The right edge already holds the largest value, so moving by 1 cannot be represented. A
  // refused move must leave all four edges as they were.
  TRect big = Rect(0, 0, std::numeric_limits<std::int32_t>::max(), 5);
  EXPECT_EQ(OffsetRect(big, 1, 0), FALSE);
  EXPECT_EQ(big, Rect(0, 0, std::numeric_limits<std::int32_t>::max(), 5));
}

TEST(Color, SystemColoursResolveThroughTheTable) {
  EXPECT_EQ(ColorToRGB(clBtnFace), static_cast<TColor>(GetSysColor(COLOR_BTNFACE)));
  EXPECT_EQ(ColorToRGB(clWindow), clWhite);
  EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
  EXPECT_EQ(ColorToRGB(clBtnShadow), RGB(128, 128, 128));
  // Any negative colour goes through the table by its low byte.
  EXPECT_EQ(ColorToRGB(static_cast<TColor>(0x80000014u)), clWhite);
  // This 0 equals black, so the value alone does not tell a caller that the index was unusable.
  EXPECT_EQ(GetSysColor(200), 0u);
  // Non-negative values come back whole, fourth byte included.
  EXPECT_EQ(ColorToRGB(0x12345678), 0x12345678);
  EXPECT_EQ(ColorToRGB(clDefault), clDefault);
  // Red sits in the lowest byte: 17, 34 and 51 are 0x11, 0x22 and 0x33, which read from the top as
  // 0x332211.
  EXPECT_EQ(RGB(17, 34, 51), 0x332211);
}

// The ordinals serve as bit positions in the set: fA is bit 0, fB bit 1 and fC bit 2.
enum class TFlag { fA, fB, fC };

TEST(Set, IncludeExcludeContains) {
  TSet<TFlag, std::uint8_t> s{TFlag::fA, TFlag::fC};
  // The set takes no more room than its storage type.
  static_assert(sizeof s == 1);
  EXPECT_TRUE(s.Contains(TFlag::fA));
  EXPECT_FALSE(s.Contains(TFlag::fB));
  s.Exclude(TFlag::fA);
  s.Include(TFlag::fB);
  // The set starts as 101 in binary, becomes 100 without fA and 110 once fB is in.
  EXPECT_EQ(s.Bits(), 0b110);
  EXPECT_EQ(s, (TSet<TFlag, std::uint8_t>{TFlag::fB, TFlag::fC}));
  s.Clear();
  EXPECT_TRUE(s.Empty());
}

TEST(Streams, MemoryStreamAndBoundedReader) {
  TMemoryStream m;
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  m.WriteBuffer(bytes, sizeof bytes);
  // Two of the six bytes remain from here, so the first read ends exactly at the end and one more
  // byte must raise.
  m.SetPosition(4);
  std::uint8_t two[2];
  m.ReadBuffer(two, 2);
  EXPECT_EQ(two[1], 6);
  EXPECT_THROW(m.ReadBuffer(two, 1), EReadError);

  // The reader starts at the first byte although the stream stands at its end. Values are
  // little-endian, so bytes 1 and 2 give 0x0201, and the two reads use up all six bytes.
  rtl::ByteReader<EInvalidGraphic> r(m.Bytes(), "BMP");
  EXPECT_EQ(r.U16(), 0x0201);
  EXPECT_EQ(r.U32(), 0x06050403u);
  try {
    r.U8();
    FAIL() << "read past the end";
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(e.Message().find("BMP: data is truncated"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(r.At(5, 2), EInvalidGraphic);
  // Offset plus length would wrap round to 1 here and pass a check made on the sum.
  EXPECT_THROW(r.At(std::numeric_limits<std::size_t>::max(), 2), EInvalidGraphic);
  EXPECT_THROW(TFileStream("/nonexistent/dir/x.bmp", TFileMode::fmOpenRead), EFOpenError);
}

TEST(FaultInjectionTest, FailsTheArmedAllocationOnceAndOnlyOnItsThread) {
  // The count is of calls from this point on, so the third one fails. It runs on to 5 after the
  // failure. That figure covers the direct calls alone, so the vector's own allocations must not
  // pass through the switch.
  rtl::fault::Arm(3);
  std::vector<bool> fails;
  for (int k = 0; k < 5; ++k) fails.push_back(rtl::fault::AllocationFails());
  EXPECT_EQ(fails, (std::vector<bool>{false, false, true, false, false}));
  EXPECT_TRUE(rtl::fault::Fired());
  EXPECT_EQ(rtl::fault::Counted(), 5u);

  rtl::fault::Arm(1);
  // Starts as true so that a false afterwards can only come from the thread's call, which would
  // have failed had the arming applied there.
  bool other = true;
  std::thread([&] { other = rtl::fault::AllocationFails(); }).join();
  EXPECT_FALSE(other);
  rtl::fault::Disarm();
  EXPECT_FALSE(rtl::fault::AllocationFails());
  EXPECT_FALSE(rtl::fault::Fired());

  {
    // Arming with 0 counts without failing anything, which tells how many allocations a scenario
    // makes.
    const rtl::fault::TArmed countOnly(0);
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(rtl::fault::AllocationFails());
    EXPECT_EQ(rtl::fault::Counted(), 4u);
  }
  EXPECT_FALSE(rtl::fault::AllocationFails());
}

// A suspended switch neither counts nor fails, and the run goes on where it
// was; the hook runs once, when the armed allocation fails.
TEST(FaultInjectionTest, SuspendingKeepsThePlaceAndTheHookSeesTheFailure) {
  // Static so that the hook can reach it without a capture; it is reset below because it keeps its
  // value if the test is repeated.
  static int hooked = 0;
  hooked = 0;
  rtl::fault::SetFiredHook([] { ++hooked; });
  rtl::fault::Arm(2);
  EXPECT_FALSE(rtl::fault::AllocationFails());
  {
    const rtl::fault::TSuspended quiet;
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(rtl::fault::AllocationFails());
  }
  EXPECT_EQ(rtl::fault::Counted(), 1u);
  EXPECT_EQ(hooked, 0);
  // The three suspended calls left the count at 1, so this is the second call and the one armed to
  // fail.
  EXPECT_TRUE(rtl::fault::AllocationFails());
  EXPECT_EQ(hooked, 1);
  EXPECT_FALSE(rtl::fault::AllocationFails());
  EXPECT_EQ(hooked, 1);
  rtl::fault::Disarm();
  rtl::fault::SetFiredHook(nullptr);
  {
    const rtl::fault::TSuspended quiet;  // while disarmed, stays disarmed after
  }
  EXPECT_FALSE(rtl::fault::AllocationFails());
  EXPECT_EQ(rtl::fault::Counted(), 3u);  // the three calls made while armed and not suspended
}

TEST(FaultInjectionTest, OutOfMemoryIsThePlatformsException) {
  EXPECT_EQ(TranslateOutOfMemory([] { return 7; }), 7);
  try {
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // as void.
    TranslateOutOfMemory([]() -> int { throw std::bad_alloc(); });
    FAIL() << "no exception";
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(e.Message(), "Out of memory");
  }
  EXPECT_THROW(TranslateOutOfMemory([] { Raise<EConvertError>("other errors pass"); }), EConvertError);
}

TEST(Unicode, Utf8BothWaysAndMalformedBytes) {
  // One character for each UTF-8 length, from one byte to four.
  const std::u32string text = U"a\u00E9\u20AC\U0001F600";
  EXPECT_EQ(EncodeUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(DecodeUtf8(EncodeUtf8(text)), text);
  // A stray continuation byte and a bad lead are skipped byte by byte; a
  // sequence cut short at the end ends the text.
  EXPECT_EQ(DecodeUtf8("x\x80y\xFFz"), U"xyz");
  // The lead byte expects a continuation and finds a bracket; only the lead is dropped, and the
  // bracket is decoded in its own right.
  EXPECT_EQ(DecodeUtf8("\xC3(ok"), U"(ok");
  EXPECT_EQ(DecodeUtf8("ab\xE2\x82"), U"ab");
}
