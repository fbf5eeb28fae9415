// The errors the record services (history, sign-off, waiver, comment) raise
// for bad input and for runs or waivers that are not there. Their callers tell
// the two apart by type: the routes answer 400 and 404, the CLI exits 1.
#pragma once

#include "platform/error.hpp"

namespace murdal::services {

class InvalidArgumentError : public Error {
 public:
  using Error::Error;
};

// The run or waiver a request names does not exist ("Run not found: ...").
class NotFoundError : public InvalidArgumentError {
 public:
  using InvalidArgumentError::InvalidArgumentError;
};

}  // namespace murdal::services
