// An error that ends the handler that raised it and reaches the
// application's error display (a box in the window, a line of `harvester run`);
// the program goes on. Its text is code-page text.
#pragma once

#include <stdexcept>

class HarvesterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
