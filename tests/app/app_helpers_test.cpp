// The window's platform helpers: the tick count's text and the floating-point control word.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cfenv>
#include <cmath>
#include <cstdint>

#include "app/frames/tick_count.h"
#include "app/startup/fpu_control.h"
#include "app/window/picture_file.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// Bit 6 of the x87 word is reserved and reads back as 1 whatever was loaded.
constexpr std::uint16_t kX87ReservedBit = 0x0040;
// Clears the reserved bit from the word read back, so that it compares equal to constants written
// without it: a register holding 0x037F gives 0x033F.
std::uint16_t LoadedWord() {
  return fpu::CurrentControlWord() & ~kX87ReservedBit;
}

TEST(FormatTickCount, WritesPlainUnsignedDigitsAcrossTheWholeRange) {
  struct Case {
    std::uint32_t ticks;
    const char* text;
  };
  // 2147483648 is the first count a signed 32-bit conversion would print with a minus sign, and
  // 4294967295 would come out as -1.
  for (const Case& c : {Case{0, "0"}, Case{1234567, "1234567"}, Case{2147483647u, "2147483647"},
                        Case{2147483648u, "2147483648"}, Case{4294967295u, "4294967295"}}) {
    EXPECT_EQ(FormatTickCount(c.ticks).toStdString(), c.text);
  }
}

TEST(GetTickCount32, AdvancesInMilliseconds) {
  const std::uint32_t first = GetTickCount32();
  timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  const std::uint32_t elapsed = GetTickCount32() - first;  // unsigned: right across a wrap too
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 2000u);
}

class FpuControlTest : public testing::Test {
 protected:
  // Runs after a failed assertion too, so a word with unmasked exceptions or another rounding does
  // not carry over into the next test.
  void TearDown() override { fpu::SetControlWord(fpu::kMaskedControlWord); }
};

TEST_F(FpuControlTest, SetControlWordLoadsItAndMakesItTheDefault) {
  fpu::SetControlWord(fpu::kMaskedControlWord);
  EXPECT_EQ(fpu::DefaultControlWord(), fpu::kMaskedControlWord);
#if defined(__x86_64__)
  EXPECT_EQ(LoadedWord(), fpu::kMaskedControlWord);
  // The six exception masks of MXCSR are bits 7 to 12, which makes this 0x1F80.
  constexpr unsigned kAllSseMasks = 0x3Fu << 7;
  EXPECT_EQ(_mm_getcsr() & kAllSseMasks, kAllSseMasks);
#endif
  // Volatile makes the division happen at run time under the loaded word; a constant expression
  // could be folded by the compiler.
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));  // masked: no trap, an infinity
  EXPECT_TRUE(std::isnan(std::log(-1.0 + zero)));
}

#if defined(__x86_64__)
TEST_F(FpuControlTest, TheSseUnitFollowsTheMasksAndRoundingOfTheWord) {
  // The two registers place the same settings differently: the zero-divide mask is bit 2 of this
  // word but bit 9 of MXCSR, and the rounding is bits 10-11 here but 13-14 there.
  constexpr std::uint16_t kZeroDivideUnmaskedRoundDown = 0x173B;  // ZM clear, RC = 01 (down)
  fpu::SetControlWord(kZeroDivideUnmaskedRoundDown);
  const unsigned csr = _mm_getcsr();
  fpu::SetControlWord(fpu::kMaskedControlWord);  // before anything could trap
  EXPECT_EQ(csr & (1u << 9), 0u);                // zero-divide unmasked
  EXPECT_EQ((csr >> 13) & 3u, 1u);               // round down
  EXPECT_EQ(csr & (1u << 7), 1u << 7);           // invalid stays masked
}
#endif

TEST_F(FpuControlTest, SetControlWordClearsPendingFlags) {
  volatile double zero = 0.0;
  volatile double sink = 1.0 / zero;
  (void)sink;
  // Stops here if the division raised no flag, since the check after the reload would then pass
  // with nothing to clear.
  ASSERT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
  fpu::SetControlWord(fpu::kMaskedControlWord);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}

TEST_F(FpuControlTest, MaskedScopePutsBackTheDefaultItFound) {
  constexpr std::uint16_t kOther = 0x033F;  // Linux's default word, reserved bit aside
  fpu::SetControlWord(kOther);
  {
    // The inner braces end the scope before the last checks, which therefore see what its
    // destructor put back.
    fpu::MaskedScope scope;
    EXPECT_EQ(fpu::DefaultControlWord(), fpu::kMaskedControlWord);
  }
  EXPECT_EQ(fpu::DefaultControlWord(), kOther);
#if defined(__x86_64__)
  EXPECT_EQ(LoadedWord(), kOther);
#endif
}

}  // namespace

TEST(PictureFile, NamesThePictureAfterThePieceAndItsTime) {
  const struct {
    const char* title;
    qint64 positionMs;
    const char* name;
  } cases[] = {
      {"Song", 83'999, "Song 1m23s.png"},
      {"  Song  ", 5'000, "Song 0m05s.png"},
      {"", 0, "Mirelune 0m00s.png"},
      {"..", 0, "Mirelune 0m00s.png"},
      {"AC/DC live", 3'600'000, "AC_DC live 60m00s.png"},
      {"tab\there", -40, "tab_here 0m00s.png"},
  };
  // 83'999 ms gives 1m23s because the part of a second is dropped; minutes run on past 59 instead
  // of turning into hours, and a negative position counts as zero.
  for (const auto& c : cases) {
    EXPECT_EQ(picture_file::FileName(QString::fromUtf8(c.title), c.positionMs).toStdString(),
              c.name);
  }
  // The title alone is cut, to 100 characters; the time and extension follow whole, 110 characters
  // in all.
  const QString longName = picture_file::FileName(QString(300, QLatin1Char('x')), 0);
  EXPECT_EQ(longName, QString(100, QLatin1Char('x')) + " 0m00s.png");
}

TEST(PictureFile, WritesAPngThatReadsBackAndSaysWhyWhenItCannot) {
  QTemporaryDir dir;
  QImage picture(7, 5, QImage::Format_RGB32);
  picture.fill(qRgb(10, 200, 30));
  QString error;
  const QString path = QDir(dir.path()).filePath("p.png");
  ASSERT_TRUE(picture_file::Save(picture, path, error)) << error.toStdString();
  const QImage back(path, "png");
  EXPECT_EQ(back.size(), picture.size());
  EXPECT_EQ(back.pixel(3, 2), picture.pixel(3, 2));

  EXPECT_FALSE(picture_file::Save(QImage(), QDir(dir.path()).filePath("none.png"), error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("none.png")));
  // Emptied so that the last check sees a message from the next call and not the one left by the
  // null image.
  error.clear();
  EXPECT_FALSE(picture_file::Save(picture, QDir(dir.path()).filePath("gone/p.png"), error));
  EXPECT_FALSE(error.isEmpty());
}
