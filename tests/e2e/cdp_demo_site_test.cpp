// The whole road of a run on the demo site, through the browser binding
// only: frameset, login, search, the refused notice pop-up, the result
// tables read in one round trip, and the "다음" cell.
#include <string>

#include "cdp_e2e_fixture.h"
#include "site/DemoSite.h"

namespace browser::cdp::testing {
namespace {

const std::string kNext = "\xEB\x8B\xA4\xEC\x9D\x8C";     // 다음
const std::string kNumber = "\xEB\xB2\x88\xED\x98\xB8";   // 번호
const std::string kKeyword = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남

class CdpDemoSite : public CdpE2ETest {
 protected:
  void SetUp() override {
    CdpE2ETest::SetUp();
    const auto [user, password] = site::DemoSite::GenerateAccount();
    site::DemoSiteOptions options;
    options.userId = user;
    options.password = password;
    demo_ = std::make_unique<site::DemoSite>(options);
    ASSERT_TRUE(demo_->Start()) << demo_->error();
    user_ = user;
    password_ = password;
  }

  bool LogHas(const std::string& path) const {
    for (const auto& line : demo_->AccessLog()) {
      if (line.find(" " + path) != std::string::npos) return true;
    }
    return false;
  }

  // Waits for the next completion whose address contains `part`.
  bool WaitForCompletion(const std::string& part, std::size_t from) {
    return Run([&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].kind == Recorded::Completed &&
            events_[i].url.find(part) != std::string::npos) {
          return true;
        }
      }
      return false;
    });
  }

  static auto InputNamed(const std::string& name) {
    return [name](const Node& n) { return n.QueryInput()->get_name() == name; };
  }

  std::unique_ptr<site::DemoSite> demo_;
  std::string user_;
  std::string password_;
};

TEST_F(CdpDemoSite, LoginSearchRefusedNoticeAndNextPage) {
  int popups = 0;
  browser_->OnNewWindow2 = [&](bool& cancel) {
    ++popups;
    cancel = true;
  };
  const std::string root = demo_->rootUrl();
  NavigateAndWait(root);
  EXPECT_EQ(events_.back().url, root);
  EXPECT_EQ(events_.back().readyState, kReadyStateComplete);

  // Login: both fields, then the page's own check-and-submit function.
  auto main = MainDocument();
  ASSERT_TRUE(main);
  auto all = main->get_all();
  ASSERT_TRUE(all);
  ASSERT_TRUE(Find(*all, "INPUT", InputNamed("userid"))->QueryInput()->put_value(user_));
  ASSERT_TRUE(Find(*all, "INPUT", InputNamed("passwd"))->QueryInput()->put_value(password_));
  auto script = main->get_Script();
  const auto submit = script->GetIDsOfNames("chkLoginSubmit");
  ASSERT_TRUE(submit);
  std::size_t mark = events_.size();
  ASSERT_TRUE(script->Invoke(*submit));
  ASSERT_TRUE(Run([&] {
    return !events_.empty() && events_.back().kind == Recorded::Completed &&
           events_.back().url == root && events_.size() > mark;
  })) << "the home page again, at the top";

  // Search: the keyword, then the link that submits it.
  main = MainDocument();
  ASSERT_TRUE(main);
  all = main->get_all();
  ASSERT_TRUE(Find(*all, "INPUT", InputNamed("qry"))->QueryInput()->put_value(kKeyword));
  auto link = Find(*all, "A", [](const Node& n) {
    return n.QueryAnchor()->get_href() == "javascript:qrychk();";
  });
  ASSERT_TRUE(link);
  mark = events_.size();
  ASSERT_TRUE(link->QueryElement()->click());
  ASSERT_TRUE(WaitForCompletion("zorvik/search.jsp", mark));
  ASSERT_TRUE(Run([&] { return popups == 1; })) << "the notice window was asked for";

  // The result page, read in one round trip.
  main = MainDocument();
  ASSERT_TRUE(main);
  const auto before = browser_->connection().roundTrips();
  all = main->get_all();
  ASSERT_TRUE(all);
  auto tables = all->tags("TABLE");
  int dataRows = 0;
  bool header = false;
  Ref<Element> next;
  for (std::int32_t t = 0; t < tables->get_length().value_or(0); ++t) {
    auto rows = tables->item(t)->QueryTable()->get_rows();
    for (std::int32_t r = 0; r < rows->get_length().value_or(0); ++r) {
      auto cells = rows->item(r)->QueryRow()->get_cells();
      if (cells->get_length() == 5) ++dataRows;
      for (std::int32_t c = 0; c < cells->get_length().value_or(0); ++c) {
        auto cell = cells->item(c)->QueryElement();
        const auto html = cell->get_innerHTML().value_or("");
        header = header || html == kNumber;
        if (html == kNext && !next) next = std::move(cell);
      }
    }
  }
  EXPECT_EQ(browser_->connection().roundTrips() - before, 1u);
  EXPECT_TRUE(header) << "EUC-KR text arrives as UTF-8";
  EXPECT_GT(dataRows, 1);
  ASSERT_TRUE(next) << "more than one page of results";

  mark = events_.size();
  ASSERT_TRUE(next->click());
  ASSERT_TRUE(WaitForCompletion("zorvik/search.jsp", mark));
  // Two page loads after the pop-up was refused, it has never been asked for.
  EXPECT_FALSE(LogHas("/popup/notice.jsp"));
  EXPECT_EQ(popups, 1) << "only the first result page greets";
  EXPECT_TRUE(failures_.empty());
}

}  // namespace
}  // namespace browser::cdp::testing
