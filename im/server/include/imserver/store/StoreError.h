// The one exception type of the storage layer: a database that cannot be
// opened, a statement that does not prepare, a step that fails.
#pragma once

#include <stdexcept>
#include <string>

namespace imserver {

class StoreError : public std::runtime_error {
  public:
    explicit StoreError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace imserver
