// An error that carries its own user-facing description. Errors of the
// application layer derive from it (besides std::exception), so the texts
// that show a failure can take the sentence the error gives.
#pragma once

#include <QString>

namespace quenlo::app {

class LocalizedError {
 public:
  virtual ~LocalizedError() = default;
  // The sentence shown to the user; may be empty.
  virtual QString errorDescription() const = 0;
};

}  // namespace quenlo::app
