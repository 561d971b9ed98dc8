// Lines written from several threads at once, each through its own stream,
// reach the shared stream whole, in pieces written any way.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/SerialLines.h"

namespace {

TEST(SerialLines, EveryThreadsLinesArriveWholeAndInTheirOrder) {
  std::ostringstream target;
  util::SerialLines lines(target);
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&lines, t] {
      const auto out = lines.NewStream();
      for (int i = 0; i < kLines; ++i) {
        // A line in several pieces, as the progress lines are written.
        *out << "[w" << t << "] line " << i << ": "
             << std::string(static_cast<std::size_t>(i % 50), 'x') << '\n';
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<int, int> next;  // per thread, the line expected next
  std::istringstream read(target.str());
  int count = 0;
  for (std::string line; std::getline(read, line); ++count) {
    int thread = -1, number = -1;
    char close = 0;
    std::istringstream fields(line);
    fields.ignore(2);  // "[w"
    fields >> thread >> close;
    fields.ignore(6);  // " line "
    fields >> number;
    ASSERT_TRUE(fields && close == ']') << line;
    ASSERT_EQ(number, next[thread]++) << line;
    ASSERT_EQ(line, "[w" + std::to_string(thread) + "] line " + std::to_string(number) + ": " +
                        std::string(static_cast<std::size_t>(number % 50), 'x'))
        << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(SerialLines, ALineLeftOpenGoesOutWhenItsStreamEndsOrIsFlushed) {
  std::ostringstream target;
  util::SerialLines lines(target);
  auto out = lines.NewStream();
  *out << "first\nsecond, not ended";
  EXPECT_EQ(target.str(), "first\n");
  out->flush();
  EXPECT_EQ(target.str(), "first\nsecond, not ended");
  *out << " and more";
  out.reset();
  EXPECT_EQ(target.str(), "first\nsecond, not ended and more");
}

}  // namespace
