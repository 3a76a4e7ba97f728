// Everything the server keeps. The server talks to this interface only, so a
// networked database can stand in for the embedded one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "imserver/store/AccountStore.h"
#include "imserver/store/ContactStore.h"
#include "imserver/store/GroupStore.h"
#include "imserver/store/MessageStore.h"
#include "imserver/store/SettingsStore.h"
#include "imserver/store/StoreBackup.h"
#include "imserver/store/StoreError.h"

namespace imserver {

class Store : public AccountStore,
              public ContactStore,
              public MessageStore,
              public GroupStore,
              public SettingsStore {
  public:
    ~Store() override = default;
    // Runs f inside one write transaction of the store (nested calls join
    // the outer transaction).
    template <class F>
    void atomically(F&& f) {
        begin();
        try {
            f();
        } catch (...) {
            rollback();
            throw;
        }
        commit();
    }

    // Group commit. Between beginBatch() and endBatch() every write that
    // finishes (atomically() returns) is kept, not yet durable, in one open
    // transaction; a write that fails is undone alone. endBatch() commits
    // the batch's writes (true when there were any), or throws StoreError
    // after undoing all of them.
    // Where syncsApart() is false that commit is durable (one sync); where
    // it is true, the commit only reached the operating system and
    // syncCommitted() makes every commit so far durable, from another
    // thread while the next batch runs. The server sends a batch's answers
    // only once its writes are durable. A store without batching commits
    // each write itself (durably) and ignores all of these.
    virtual void beginBatch() {}
    virtual bool endBatch() { return false; }
    virtual bool syncsApart() const { return false; }
    // Requests per batch, at most, where the configuration names none.
    virtual int defaultCommitBatch() const { return 512; }
    // Throws StoreError when the sync failed: what was committed since the
    // last successful one may be lost.
    virtual void syncCommitted() {}
    // After endBatch() returned true: the wait for that batch's commit
    // where the commit is still under way (PostgreSQL: the next batch runs
    // meanwhile; every read waits for it); throws StoreError when the
    // commit failed, and may run on another thread. Null where endBatch()
    // finished the commit.
    virtual std::function<void()> takeCommitWait() { return nullptr; }

    // An online copy into the empty file at path (see StoreBackup); throws
    // StoreError for a store that makes none (PostgreSQL: pg_dump does).
    virtual std::unique_ptr<StoreBackup> backupTo(const std::string& path) {
        throw StoreError("this store makes no backup of its own: " + path);
    }
    // From now on every write throws StoreError of kind WritesRefused (the
    // server calls it once a sync failed: the disk may have dropped what it
    // was given, so nothing more is taken until an operator restarted the
    // server). Reads go on. From any thread.
    virtual void refuseWrites() {}
    // Every sync of the store's own (beside the server's sync thread's)
    // through gate: tests hold syncs or make them fail. Before the server
    // starts.
    virtual void gateSyncs(const std::function<void(const std::function<void()>&)>& gate) {
        (void)gate;
    }

  protected:
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
};

// The embedded store on SQLite: a file path, or ":memory:". Creates and
// migrates the schema; throws StoreError when the database cannot be used.
std::unique_ptr<Store> openSqliteStore(const std::string& path);

// True for a PostgreSQL connection URI (postgresql://... or postgres://...).
bool isPostgresqlLocation(const std::string& location);

// The store at location: PostgreSQL for its URI (with at most connections
// open at once), else SQLite for a path. Throws StoreError.
std::unique_ptr<Store> openStore(const std::string& location, int connections);

// location as it may be shown or logged: a password in a URI is left out.
std::string displayLocation(const std::string& location);

}  // namespace imserver
