// The open sessions a second stop signal deletes at once: every one on its
// own server, none twice, a server that never answers holding up nobody, and
// none taken in afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser/webdriver/OpenSessions.h"
#include "browser/webdriver/SessionKeeper.h"
#include "scripted_http_server.h"

namespace browser::webdriver {
namespace {

namespace http = test_http::http;
using test_http::Reply;
using test_http::ScriptedHttpServer;
using namespace std::chrono_literals;

const Reply kDeleted{http::status::ok, R"({"value":null})"};

TEST(OpenSessions, EndAllNowDeletesEveryOpenSessionOnItsServerOnce) {
  ScriptedHttpServer grid({kDeleted, kDeleted, kDeleted});
  ScriptedHttpServer driver({kDeleted});
  OpenSessions sessions;
  ASSERT_TRUE(sessions.Add(grid.endpoint(), "/session/g1"));
  const auto ended = sessions.Add(grid.endpoint(), "/session/g2");
  ASSERT_TRUE(ended);
  ASSERT_TRUE(sessions.Add(grid.endpoint(), "/session/g3"));
  ASSERT_TRUE(sessions.Add(driver.endpoint(), "/wd/session/d1"));
  sessions.Remove(*ended);  // its owner ended it
  EXPECT_EQ(sessions.size(), 3u);

  EXPECT_EQ(sessions.EndAllNow(10s), 3u);
  EXPECT_EQ(sessions.size(), 0u);
  std::vector<std::string> gridTargets;
  for (const auto& asked : grid.asked()) {
    EXPECT_EQ(asked.method, "DELETE");
    gridTargets.push_back(asked.target);
  }
  std::sort(gridTargets.begin(), gridTargets.end());  // sent at once, answered in any order
  EXPECT_EQ(gridTargets, (std::vector<std::string>{"/session/g1", "/session/g3"}));
  ASSERT_EQ(driver.asked().size(), 1u);
  EXPECT_EQ(driver.asked()[0].target, "/wd/session/d1");

  // Nobody would delete one now: its creator must.
  EXPECT_FALSE(sessions.Add(driver.endpoint(), "/session/late"));
}

TEST(OpenSessions, EndAllNowDoesNotWaitForAServerThatNeverAnswers) {
  ScriptedHttpServer silent({{http::status::ok, "", true}});
  ScriptedHttpServer refusing({{http::status::not_found, "no such session"}});
  ScriptedHttpServer answering({kDeleted});
  OpenSessions sessions;
  ASSERT_TRUE(sessions.Add(silent.endpoint(), "/session/a"));
  ASSERT_TRUE(sessions.Add(refusing.endpoint(), "/session/b"));
  ASSERT_TRUE(sessions.Add(answering.endpoint(), "/session/c"));
  // Only the one that said so counts as deleted; the call returns all the same.
  EXPECT_EQ(sessions.EndAllNow(2s), 1u);
  EXPECT_EQ(answering.asked().size(), 1u);
}

// The keeper of a run killed outright: when the run's pipe closes, it
// deletes the sessions that were still open, and only those.
TEST(SessionKeeper, DeletesTheSessionsStillOpenWhenTheRunIsGone) {
  ScriptedHttpServer server({kDeleted});
  std::string error;
  std::shared_ptr<SessionKeeper> keeper = SessionKeeper::Start(error);
  ASSERT_TRUE(keeper) << error;
  OpenSessions sessions;
  sessions.KeepWith(keeper);
  ASSERT_TRUE(sessions.Add(server.endpoint(), "/session/left"));
  const auto ended = sessions.Add(server.endpoint(), "/session/ended");
  ASSERT_TRUE(ended);
  sessions.Remove(*ended);  // its owner ended it
  EXPECT_TRUE(server.asked().empty()) << "the keeper acted while the run lived";

  EXPECT_EQ(keeper->CloseAndWait(), 0);
  ASSERT_EQ(server.asked().size(), 1u);
  EXPECT_EQ(server.asked()[0].method, "DELETE");
  EXPECT_EQ(server.asked()[0].target, "/session/left");
}

}  // namespace
}  // namespace browser::webdriver
