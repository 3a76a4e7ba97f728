// A thin RAII layer over SQLite: one open database, prepared statements with
// typed binds and column reads, and transactions that roll back unless
// committed. Every statement with values goes through prepare() and bind();
// exec() is for fixed schema text only.
//
// A Database and its statements belong to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imserver/store/StoreError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace imserver::sql {

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, std::int64_t(value)); }
    Statement& bind(int index, unsigned value) { return bind(index, std::int64_t(value)); }
    Statement& bind(int index, bool value) { return bind(index, std::int64_t(value ? 1 : 0)); }
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bindBlob(int index, std::string_view bytes);
    Statement& bindNull(int index);

    // Binds all values from parameter 1 on.
    template <class... Values>
    Statement& bindAll(const Values&... values) {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // Advances; true when a row is ready, false when the statement is done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    // Columns are numbered from 0.
    std::int64_t int64(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;
    bool isNull(int column) const;

  private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
  public:
    // Opens (creating) the file, or a private in-memory database for
    // ":memory:". Files are switched to write-ahead logging with full sync on
    // commit, so a committed write survives a killed process.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    template <class... Values>
    Statement prepare(std::string_view sql, const Values&... values) {
        Statement statement(db_, sql);
        statement.bindAll(values...);
        return statement;
    }

    // Runs fixed SQL text (schema statements); no values.
    void exec(const char* sql);
    std::int64_t lastInsertId() const;
    int changes() const;
    const std::string& path() const { return path_; }

    // BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless
    // commit() ran. Transactions do not nest.
    class Transaction {
      public:
        explicit Transaction(Database& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

      private:
        Database& db_;
        bool done_ = false;
    };

  private:
    sqlite3* db_ = nullptr;
    std::string path_;
};

}  // namespace imserver::sql
