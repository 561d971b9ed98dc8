// A password source that gives the answer the test chose and remembers being
// asked, so that a test sees whether and for whom the password was asked.
#pragma once

#include <optional>
#include <string>

#include "settings/Password.h"

namespace fakes {

class FakePasswordSource : public run::PasswordSource {
 public:
  explicit FakePasswordSource(std::optional<std::string> answer = std::nullopt)
      : answer_(std::move(answer)) {}

  std::optional<std::string> Ask(const std::string& user, const std::string& site) override {
    ++asked;
    askedUser = user;
    askedSite = site;
    return answer_;
  }

  int asked = 0;
  std::string askedUser, askedSite;

 private:
  std::optional<std::string> answer_;
};

}  // namespace fakes
