// A small C++ layer over the two SQL engines of the store, SQLite (embedded)
// and PostgreSQL (networked): prepared statements with typed binds and
// column reads, and transactions that roll back unless committed. Every
// statement with values goes through prepare() and bind(); exec() is for
// fixed schema text only.
//
// Statements are written once in the SQLite form with numbered parameters
// (?1, ?2, ...); the PostgreSQL engine rewrites them to its own (see
// PgDialect.h). A SQLite Database and its statements belong to one thread at
// a time; a PostgreSQL one may be used by several threads, each holding its
// own pooled connection while it runs a statement or a transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "imserver/store/StoreBackup.h"
#include "imserver/store/StoreError.h"

namespace imserver::sql {

enum class Dialect { Sqlite, Postgresql };

// One engine's prepared statement; Statement below is its owner.
class StatementEngine {
  public:
    virtual ~StatementEngine() = default;
    virtual void bind(int index, std::int64_t value) = 0;
    virtual void bind(int index, std::string_view text) = 0;
    virtual void bindBlob(int index, std::string_view bytes) = 0;
    virtual void bindNull(int index) = 0;
    virtual bool step() = 0;
    // Runs a statement that returns no rows and whose row count nobody
    // reads; inside a transaction an engine may send it with the next
    // statement that is waited for, its failure then making the commit fail.
    virtual void runDeferred() {
        while (step()) {
        }
    }
    virtual std::int64_t int64(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual std::string blob(int column) const = 0;
    virtual bool isNull(int column) const = 0;
};

// One engine's database: statements, fixed SQL, transactions (nested ones
// join the outermost), and what the last change of the calling thread did.
class DatabaseEngine {
  public:
    virtual ~DatabaseEngine() = default;
    virtual Dialect dialect() const = 0;
    virtual std::unique_ptr<StatementEngine> prepare(std::string_view sql) = 0;
    // A statement whose answer depends on no other transaction's writes (a
    // sequence's numbers): where commits are in flight, it need not wait
    // for them.
    virtual std::unique_ptr<StatementEngine> prepareUnordered(std::string_view sql) {
        return prepare(sql);
    }
    virtual void exec(const char* sql) = 0;
    // Fixed SQL inside a transaction whose result nobody waits for: an
    // engine may send it together with the next statement; its failure
    // then makes the outermost commit fail.
    virtual void execDeferred(const char* sql) { exec(sql); }
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Commits the outermost transaction without waiting for the disk;
    // sync() makes it durable later. An engine whose commit is durable by
    // itself commits as commit() does.
    virtual void commitUnsynced() { commit(); }
    // True when commitUnsynced() leaves the durable part to sync().
    virtual bool syncsApart() const { return false; }
    // A copy of the database into the (empty) file at path, made on this
    // connection; throws StoreError where the engine makes none.
    virtual std::unique_ptr<StoreBackup> backupTo(const std::string& path) {
        throw StoreError("this database makes no backup of its own: " + path);
    }
    // Makes every commit so far durable; may run on another thread while
    // the database's own thread goes on. Throws StoreError.
    virtual void sync() {}
    // After commitUnsynced(): the wait for that commit's outcome where the
    // engine sent it without waiting (throws StoreError when it failed; may
    // run on another thread); null where the commit is done already.
    virtual std::function<void()> takeCommitting() { return nullptr; }
    virtual std::int64_t lastInsertId() = 0;
    virtual int changes() = 0;
    // Whether a transaction is open (a failed statement may have made the
    // engine end it); engines that cannot tell say true.
    virtual bool inTransaction() const { return true; }
};

class Statement {
  public:
    explicit Statement(std::unique_ptr<StatementEngine> engine) : engine_(std::move(engine)) {}

    // Parameters are numbered from 1.
    Statement& bind(int index, std::int64_t value) {
        engine_->bind(index, value);
        return *this;
    }
    Statement& bind(int index, int value) { return bind(index, std::int64_t(value)); }
    Statement& bind(int index, unsigned value) { return bind(index, std::int64_t(value)); }
    Statement& bind(int index, bool value) { return bind(index, std::int64_t(value ? 1 : 0)); }
    Statement& bind(int index, std::string_view text) {
        engine_->bind(index, text);
        return *this;
    }
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bindBlob(int index, std::string_view bytes) {
        engine_->bindBlob(index, bytes);
        return *this;
    }
    Statement& bindNull(int index) {
        engine_->bindNull(index);
        return *this;
    }

    // Binds all values from parameter 1 on.
    template <class... Values>
    Statement& bindAll(const Values&... values) {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // Advances; true when a row is ready, false when the statement is done.
    bool step() { return engine_->step(); }
    // Runs a statement that returns no rows.
    void run() {
        while (step()) {
        }
    }
    // The same where nothing waits for it: no row count (changes()) to
    // read, and a failure may show only at the transaction's commit.
    void runDeferred() { engine_->runDeferred(); }

    // Columns are numbered from 0.
    std::int64_t int64(int column) const { return engine_->int64(column); }
    std::string text(int column) const { return engine_->text(column); }
    std::string blob(int column) const { return engine_->blob(column); }
    bool isNull(int column) const { return engine_->isNull(column); }

  private:
    std::unique_ptr<StatementEngine> engine_;
};

class Database {
  public:
    // Opens (creating) the SQLite file, or a private in-memory database for
    // ":memory:". Files are switched to write-ahead logging; commit() syncs
    // the log, so a committed write survives a killed process or a power
    // cut, and commitUnsynced() leaves that sync to sync().
    explicit Database(const std::string& path);
    // Takes an engine (PostgreSQL: openPostgresql in PgDatabase.h); name is
    // what errors call the database (never a password).
    Database(std::unique_ptr<DatabaseEngine> engine, std::string name)
        : engine_(std::move(engine)), path_(std::move(name)) {}
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    template <class... Values>
    Statement prepare(std::string_view sql, const Values&... values) {
        Statement statement(engine_->prepare(sql));
        statement.bindAll(values...);
        return statement;
    }

    // The same for a statement whose answer depends on no other
    // transaction's writes (DatabaseEngine::prepareUnordered).
    template <class... Values>
    Statement prepareUnordered(std::string_view sql, const Values&... values) {
        Statement statement(engine_->prepareUnordered(sql));
        statement.bindAll(values...);
        return statement;
    }

    Dialect dialect() const { return engine_->dialect(); }
    // Runs fixed SQL text (schema statements); no values.
    void exec(const char* sql) { engine_->exec(sql); }
    // Fixed SQL inside a transaction (savepoints) that may go out with the
    // next statement; a failure makes the transaction's commit fail.
    void execDeferred(const char* sql) { engine_->execDeferred(sql); }
    // Both only inside a transaction on PostgreSQL, of this thread's last change.
    std::int64_t lastInsertId() const { return engine_->lastInsertId(); }
    int changes() const { return engine_->changes(); }
    bool inTransaction() const { return engine_->inTransaction(); }
    const std::string& path() const { return path_; }

    // Transactions nest: the outermost begin() starts one (BEGIN IMMEDIATE
    // on SQLite), its commit() commits; a rollback() at any depth undoes the
    // whole transaction once the outermost level is left.
    void begin() { engine_->begin(); }
    void commit() { engine_->commit(); }
    void rollback() { engine_->rollback(); }

    // Group commit: commitUnsynced() ends the outermost transaction without
    // waiting for the disk, sync() (from one other thread at a time) then
    // makes everything committed so far durable. Where syncsApart() is false
    // the commit itself is durable and sync() does nothing.
    void commitUnsynced() { engine_->commitUnsynced(); }
    bool syncsApart() const { return engine_->syncsApart(); }
    void sync() { engine_->sync(); }
    // The wait for the outcome of the commitUnsynced() just made, where it
    // is still under way (PostgreSQL); null otherwise.
    std::function<void()> takeCommitting() { return engine_->takeCommitting(); }
    std::unique_ptr<StoreBackup> backupTo(const std::string& path) {
        return engine_->backupTo(path);
    }

    // begin() on construction, rollback() on destruction unless commit() ran.
    class Transaction {
      public:
        explicit Transaction(Database& db) : db_(db) { db_.begin(); }
        ~Transaction() {
            if (!done_) db_.rollback();
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit() {
            done_ = true;
            db_.commit();
        }

      private:
        Database& db_;
        bool done_ = false;
    };

  private:
    std::unique_ptr<DatabaseEngine> engine_;
    std::string path_;
};

// A PostgreSQL database at location (a libpq URI:
// postgresql://USER@HOST:PORT/DB?...) with a pool of at most connections
// open at once; one is opened now, so that a database out of reach is
// reported at once. Throws StoreError.
std::unique_ptr<Database> openPostgresql(const std::string& location, int connections);

}  // namespace imserver::sql
