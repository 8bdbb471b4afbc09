#pragma once
// A seeded random schedule for tests that let threads meet at random moments
// instead of holding one of them: short random pauses drawn from one seed.
// The seed is printed (so that a failing run can be repeated) and
// ZMT_SCHEDULE_SEED, when set, replaces the one the test gives.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace zmttest {

class Schedule {
 public:
  explicit Schedule(uint64_t seed) : seed_(fromEnvironment(seed)), random_(seed_) {
    std::fprintf(stderr, "schedule seed %llu (ZMT_SCHEDULE_SEED repeats it)\n",
                 static_cast<unsigned long long>(seed_));
  }

  uint64_t seed() const { return seed_; }
  // A number in [low, high].
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // Sleeps between 0 and maxUs microseconds.
  void pause(int maxUs) { std::this_thread::sleep_for(std::chrono::microseconds(between(0, maxUs))); }

 private:
  static uint64_t fromEnvironment(uint64_t given) {
    const char* text = std::getenv("ZMT_SCHEDULE_SEED");
    return text && *text ? std::strtoull(text, nullptr, 10) : given;
  }

  uint64_t seed_;
  std::mt19937_64 random_;
};

}  // namespace zmttest
