// The one exception type of the storage layer: a database that cannot be
// opened, a statement that does not prepare, a step that fails; and a store
// that refuses every change (after a failed sync of its disk).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "imserver/ErrorCodes.h"

namespace imserver {

class StoreError : public std::runtime_error {
  public:
    enum class Kind {
        Failed,         // this statement or transaction failed
        WritesRefused,  // the store takes no change until the server is restarted
        SyncFailed,     // a sync failed: what it was to make durable may be lost
    };
    explicit StoreError(const std::string& what, Kind kind = Kind::Failed)
        : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// The error code of a request that failed with error: StoreReadOnly for a
// store that refuses changes, else StoreFailure.
inline ErrorCode storeErrorCode(const std::exception& error) {
    const auto* store = dynamic_cast<const StoreError*>(&error);
    return store != nullptr && store->kind() == StoreError::Kind::WritesRefused
               ? ErrorCode::StoreReadOnly
               : ErrorCode::StoreFailure;
}

}  // namespace imserver
