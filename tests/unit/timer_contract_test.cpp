// The window timer's rules, held against both timers that implement them: the
// Qt one the window and the unattended run use, and the test double's that
// the unit tests of the automation rely on. Setting the interval it already
// has or enabling it while enabled changes nothing; a new interval while
// enabled starts the wait again; it repeats until switched off.
//
// The Qt timer runs on the real clock, so its cases wait real time, and check
// only bounds that waiting longer cannot break.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <memory>

#include "fakes/FakeDesk.h"
#include "loop/QtLoop.h"

namespace {

// The application object the Qt timer needs, made before the first test and
// destroyed after the last one, while Qt's own process-wide objects still
// exist.
class QtCoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "unit_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

// GoogleTest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kQtCoreEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<QtCoreEnvironment>().release());

class QtTimerUnderTest {
 public:
  ui::Timer& timer() { return timer_; }
  int remaining() const { return timer_.RemainingMs(); }
  // At least `ms` of real time, with the loop running.
  void Elapse(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Runs the loop until `ticks` ticks came or a generous limit passed.
  void ElapseUntil(const int& counter, int ticks) {
    QElapsedTimer clock;
    clock.start();
    while (counter < ticks && clock.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
  }

 private:
  ui::QtTimer timer_;
};

class FakeTimerUnderTest {
 public:
  ui::Timer& timer() { return loop_.timer; }
  int remaining() const { return loop_.timer.RemainingMs(); }
  void Elapse(int ms) { loop_.Advance(ms); }
  void ElapseUntil(const int& counter, int ticks) {
    for (int i = 0; i < 1000 && counter < ticks; ++i) loop_.Advance(10);
  }

 private:
  fakes::FakeLoop loop_;
};

template <class T>
class TimerContract : public ::testing::Test {
 protected:
  T under;
  ui::Timer& timer() { return under.timer(); }
};

using Timers = ::testing::Types<QtTimerUnderTest, FakeTimerUnderTest>;
class TimerNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, QtTimerUnderTest> ? "Qt" : "TestDouble";
  }
};
TYPED_TEST_SUITE(TimerContract, Timers, TimerNames);

TYPED_TEST(TimerContract, RepeatsUntilSwitchedOff) {
  int ticks = 0;
  this->timer().OnTimer = [&] { ticks++; };
  this->timer().SetInterval(30);
  EXPECT_EQ(this->under.remaining(), -1);
  this->timer().SetEnabled(true);
  this->under.ElapseUntil(ticks, 3);
  EXPECT_GE(ticks, 3);
  this->timer().SetEnabled(false);
  const int before = ticks;
  this->under.Elapse(150);
  EXPECT_EQ(ticks, before);
}

TYPED_TEST(TimerContract, SameIntervalOrEnablingAgainDoesNotRestartTheWait) {
  this->timer().SetInterval(10000);
  this->timer().SetEnabled(true);
  this->under.Elapse(300);
  this->timer().SetInterval(10000);
  EXPECT_LE(this->under.remaining(), 9700);
  this->timer().SetEnabled(true);
  EXPECT_LE(this->under.remaining(), 9700);
  EXPECT_TRUE(this->timer().Enabled());
}

TYPED_TEST(TimerContract, NewIntervalWhileEnabledStartsTheWaitAgain) {
  this->timer().SetInterval(10000);
  this->timer().SetEnabled(true);
  this->under.Elapse(300);
  this->timer().SetInterval(8000);
  EXPECT_GT(this->under.remaining(), 7700);
  EXPECT_LE(this->under.remaining(), 8000);
}

TYPED_TEST(TimerContract, IntervalSetWhileOffCountsFromTheEnabling) {
  int ticks = 0;
  this->timer().OnTimer = [&] { ticks++; };
  this->timer().SetInterval(5000);
  this->under.Elapse(300);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(this->timer().Interval(), 5000);
  this->timer().SetEnabled(true);
  EXPECT_GT(this->under.remaining(), 4700);
  EXPECT_LE(this->under.remaining(), 5000);
}

}  // namespace
