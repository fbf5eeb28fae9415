// The error the HTTP services raise for bad input and for missing runs,
// waivers or comments; the routes answer it with 400 or 404 and every other
// failure with 500.
#pragma once

#include "platform/error.hpp"

namespace murdal::services {

class InvalidArgumentError : public Error {
 public:
  using Error::Error;
};

}  // namespace murdal::services
