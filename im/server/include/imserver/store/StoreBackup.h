// An online copy of the store made on the store's own connection, page by
// page between other work: a write the store takes meanwhile is copied too,
// so the finished copy is the store as it stands at the last step.
#pragma once

namespace imserver {

class StoreBackup {
  public:
    virtual ~StoreBackup() = default;
    // Copies up to pages more pages; true once the copy is whole. Only while
    // no transaction of the store is open (between batches). Throws
    // StoreError.
    virtual bool step(int pages) = 0;
    // Once the copy is whole, on a thread other than the store's: turns
    // what was copied into its final form (one file). Throws StoreError.
    virtual void finish() {}
};

}  // namespace imserver
