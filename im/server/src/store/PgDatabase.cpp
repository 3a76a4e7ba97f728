// The PostgreSQL engine of sql::Database (openPostgresql), on libpq: a pool
// of connections, statements prepared once per connection, and a
// transaction pinned to the connection of the thread that began it.
#include "imserver/store/SqlDatabase.h"

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "imserver/store/Store.h"
#include "store/PgDialect.h"

namespace imserver::sql {

namespace {

// Type oids of the parameters we send (pg_type.h is a server header).
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;
constexpr Oid kByteaOid = 17;

// How long a thread waits for a free connection before its request fails.
constexpr std::chrono::seconds kPoolWait{10};

// Lets every early throw free its PGresult without a cleanup path of its own.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Three parallel vectors in the layout libpq expects, one entry per parameter. They must keep the
// same length, which set ensures.
struct Parameters {
    std::vector<std::optional<std::string>> values;
    std::vector<Oid> types;
    std::vector<int> formats;

    void set(int index, Oid type, std::optional<std::string> value, int format) {
        if (index < 1) throw StoreError("bind failed: parameter " + std::to_string(index));
        auto at = std::size_t(index - 1);
        // Parameters may be bound in any order. Binding number 3 first grows the vectors to 3 and
        // leaves 1 and 2 as text NULLs until they are bound; binding a number again overwrites it.
        if (values.size() <= at) {
            values.resize(at + 1);
            types.resize(at + 1, kTextOid);
            formats.resize(at + 1, 0);
        }
        values[at] = std::move(value);
        types[at] = type;
        formats[at] = format;
    }
};

// When a connection to the database may be tried again after a failed
// attempt: the wait doubles from 50 ms up to 1 s, so a database that is down
// costs a request no more than a refusal, and one that came back is found
// within a second. Shared by the connections of one pool.
class ReconnectBackoff {
  public:
    // Throws StoreError while the wait after the last failure runs.
    void check() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        if (now < retryAt_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt_ - now);
            throw StoreError("database unavailable: " + lastError_ + " (next attempt in " +
                             std::to_string(left.count()) + " ms)");
        }
    }
    void failed(std::string error) {
        std::lock_guard<std::mutex> lock(mutex_);
        wait_ = std::min(kMaxWait, wait_ == std::chrono::milliseconds(0) ? kFirstWait : wait_ * 2);
        retryAt_ = std::chrono::steady_clock::now() + wait_;
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        lastError_ = std::move(error);
    }
    void succeeded() {
        std::lock_guard<std::mutex> lock(mutex_);
        wait_ = std::chrono::milliseconds(0);
        retryAt_ = {};
    }

  private:
    static constexpr std::chrono::milliseconds kFirstWait{50};
    static constexpr std::chrono::milliseconds kMaxWait{1000};
    std::mutex mutex_;
    std::chrono::milliseconds wait_{0};              // guarded by mutex_, like the two below
    std::chrono::steady_clock::time_point retryAt_;  // no attempt before
    std::string lastError_;
};

// One libpq connection and the statements prepared on it.
class PgConnection {
  public:
    PgConnection(std::string location, ReconnectBackoff& backoff)
        : location_(std::move(location)), backoff_(backoff) {
        connect();
    }
    ~PgConnection() { PQfinish(conn_); }
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Opens the connection anew when the database dropped it (a restart, a
    // network cut) or it was left in a state no caller can use (inside a
    // transaction, in pipeline mode); at most as often as the backoff lets.
    void ensureUsable() {
        if (usable()) return;
        backoff_.check();
        PQfinish(conn_);
        conn_ = nullptr;
        broken_ = false;
        prepared_.clear();
        deferred_.clear();
        connect();
    }

    // retry: the statement may be sent again once when the connection turns
    // out to be dropped (the database restarted since its last use); only
    // for statements outside a transaction, or a BEGIN, where nothing can
    // have happened yet.
    Result run(const std::string& sql, const Parameters& parameters, bool retry) {
        try {
            return runOnce(sql, parameters);
        } catch (const StoreError&) {
            if (!retry || usable()) throw;
        }
        ensureUsable();
        return runOnce(sql, parameters);
    }

    void exec(const char* sql, bool retry) {
        try {
            execOnce(sql);
            return;
        } catch (const StoreError&) {
            if (!retry || usable()) throw;
        }
        ensureUsable();
        execOnce(sql);
    }

    int changes() const { return changes_; }

    // Statements whose answer nobody waits for (savepoints and writes
    // inside a batch): sent in one pipeline with the next statement that is
    // waited for (at the latest the COMMIT), saving a round trip each. A
    // long queue goes out on its own, so that neither side's buffers fill.
    void defer(const char* sql) { queue(Deferred{sql, {}, {}}); }
    void defer(const std::string& sql, const Parameters& parameters) {
        queue(Deferred{sql, preparedName(sql, parameters), parameters});
    }
    bool deferredFailed() const { return deferredFailed_; }
    // Whether a deferred statement failed since the last call: the
    // transaction it was part of cannot be committed.
    bool takeDeferredFailure() {
        bool failed = deferredFailed_;
        deferredFailed_ = false;
        return failed;
    }

  private:
    void connect() {
        // A connect_timeout in the URI wins: the expanded dbname comes later.
        const char* keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"5", location_.c_str(), nullptr};
        conn_ = PQconnectdbParams(keywords, values, 1);
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            std::string message = conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            backoff_.failed(message);
            throw StoreError("cannot connect to the database: " + message);
        }
        backoff_.succeeded();
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }

    bool usable() const {
        return conn_ != nullptr && !broken_ && PQstatus(conn_) == CONNECTION_OK &&
               PQpipelineStatus(conn_) == PQ_PIPELINE_OFF &&
               PQtransactionStatus(conn_) == PQTRANS_IDLE;
    }

    // A statement to send later: fixed SQL (no name), or a prepared one.
    struct Deferred {
        std::string text;
        std::string name;
        Parameters parameters;
    };
    static constexpr std::size_t kMaxDeferred = 256;

    void queue(Deferred statement) {
        deferred_.push_back(std::move(statement));
        if (deferred_.size() >= kMaxDeferred) pipelined(nullptr);
    }

    // The name of sql prepared on this connection for these parameters'
    // types (prepared now, once).
    const std::string& preparedName(const std::string& sql, const Parameters& parameters) {
        std::string key = sql;
        key += '\0';
        for (Oid type : parameters.types) key += std::to_string(type) + ",";
        auto found = prepared_.find(key);
        if (found == prepared_.end()) {
            std::string name = "s" + std::to_string(prepared_.size());
            Result prepared(PQprepare(conn_, name.c_str(), sql.c_str(),
                                      int(parameters.types.size()), parameters.types.data()));
            check(prepared.get(), "prepare failed for \"" + sql + "\"");
            found = prepared_.emplace(std::move(key), std::move(name)).first;
        }
        return found->second;
    }

    int sendPrepared(const std::string& name, const Parameters& parameters) {
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const auto& value : parameters.values) {
            values.push_back(value ? value->data() : nullptr);
            lengths.push_back(value ? int(value->size()) : 0);
        }
        return PQsendQueryPrepared(conn_, name.c_str(), int(values.size()), values.data(),
                                   lengths.data(), parameters.formats.data(), 0);
    }

    Result runOnce(const std::string& sql, const Parameters& parameters) {
        const std::string& name = preparedName(sql, parameters);
        Result result;
        if (deferred_.empty()) {
            std::vector<const char*> values;
            std::vector<int> lengths;
            for (const auto& value : parameters.values) {
                values.push_back(value ? value->data() : nullptr);
                lengths.push_back(value ? int(value->size()) : 0);
            }
            result.reset(PQexecPrepared(conn_, name.c_str(), int(values.size()), values.data(),
                                        lengths.data(), parameters.formats.data(), 0));
        } else {
            std::function<int()> send = [&] { return sendPrepared(name, parameters); };
            result = pipelined(&send);
        }
        check(result.get(), "statement failed");
        changes_ = std::atoi(PQcmdTuples(result.get()));
        return result;
    }

    void execOnce(const char* sql) {
        std::function<int()> send = [&] {
            return PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
        };
        // The end of a transaction runs even when a deferred statement failed.
        bool ends = std::string_view(sql) == "COMMIT" || std::string_view(sql) == "ROLLBACK";
        Result result = deferred_.empty() ? Result(PQexec(conn_, sql)) : pipelined(&send, ends);
        check(result.get(), "statement failed");
        // A COMMIT of a transaction the server had aborted answers ROLLBACK.
        if (std::string_view(sql) == "COMMIT" &&
            std::string_view(PQcmdStatus(result.get())) != "COMMIT") {
            throw StoreError("the transaction was rolled back by the database");
        }
    }

    // Sends the deferred statements and then the one sendLast sends (when
    // given), in one pipeline, and returns the last one's result. A
    // deferred statement that failed (the ones after it are then skipped by
    // the server) throws.
    Result pipelined(const std::function<int()>* sendLast, bool syncBeforeLast = false) {
        sendPipeline(sendLast, syncBeforeLast);
        return readPipeline(sendLast != nullptr);
    }

    // The first half: the deferred statements and the last one go out,
    // ended by a sync; what was sent is kept for readPipeline(). With
    // syncBeforeLast the last statement follows a sync of its own, so the
    // database runs it even when a statement before it failed (a COMMIT then
    // ends the aborted transaction at once, letting its locks go without
    // waiting for anyone to read the failure).
    void sendPipeline(const std::function<int()>* sendLast, bool syncBeforeLast = false) {
        sent_.clear();
        sent_.swap(deferred_);
        if (PQenterPipelineMode(conn_) != 1) {
            deferredFailed_ = true;
            throw StoreError(std::string("statement failed: ") + PQerrorMessage(conn_));
        }
        bool sent = true;
        for (const Deferred& statement : sent_) {
            sent = sent && (statement.name.empty()
                                ? PQsendQueryParams(conn_, statement.text.c_str(), 0, nullptr,
                                                    nullptr, nullptr, nullptr, 0)
                                : sendPrepared(statement.name, statement.parameters)) == 1;
        }
        if (syncBeforeLast) sent = sent && PQpipelineSync(conn_) == 1;
        sent = sent && (sendLast == nullptr || (*sendLast)() == 1) && PQpipelineSync(conn_) == 1 &&
               PQflush(conn_) == 0;
        sentLast_ = sendLast != nullptr;
        syncs_ = syncBeforeLast ? 2 : 1;
        if (!sent) {
            sent_.clear();
            broken_ = true;
            deferredFailed_ = true;
            std::string message = PQerrorMessage(conn_);
            PQexitPipelineMode(conn_);
            throw StoreError("statement failed: " + message);
        }
    }

    // The second half: reads every result up to the sync (on any thread,
    // one at a time) and returns the last statement's when it was waited for.
    Result readPipeline(bool last) {
        std::vector<Deferred> ahead;
        ahead.swap(sent_);
        std::vector<Result> results(ahead.size() + (sentLast_ ? 1 : 0));
        std::size_t at = 0;
        int syncsLeft = syncs_;
        bool afterSync = false;  // no result since the last sync
        while (syncsLeft > 0) {
            Result next(PQgetResult(conn_));
            if (next == nullptr) {
                if (PQstatus(conn_) != CONNECTION_OK) break;
                if (!afterSync) ++at;
            } else if (PQresultStatus(next.get()) == PGRES_PIPELINE_SYNC) {
                // After the first of two syncs comes the last statement alone.
                if (--syncsLeft > 0) at = ahead.size();
                afterSync = true;
                continue;
            } else if (at < results.size() && results[at] == nullptr) {
                results[at] = std::move(next);
            }
            afterSync = false;
        }
        bool synced = syncsLeft == 0;
        std::string message = PQerrorMessage(conn_);
        // A pipeline left before all its results came (the connection
        // dropped) leaves the connection unusable: it is opened anew.
        if (PQexitPipelineMode(conn_) != 1) broken_ = true;
        for (std::size_t i = 0; i < ahead.size(); ++i) {
            ExecStatusType status =
                results[i] != nullptr ? PQresultStatus(results[i].get()) : PGRES_FATAL_ERROR;
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                deferredFailed_ = true;
                if (results[i] != nullptr) message = PQresultErrorMessage(results[i].get());
                throw StoreError("\"" + ahead[i].text + "\" failed: " + message);
            }
        }
        if (!synced) throw StoreError("statement failed: " + message);
        return last && sentLast_ ? std::move(results.back()) : Result();
    }

  public:
    // A COMMIT that is not waited for: sent with what the transaction
    // deferred; finishCommit() (on any thread) reads its outcome.
    void sendCommit() {
        std::function<int()> send = [&] {
            return PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
        };
        sendPipeline(&send, true);
    }
    void finishCommit() {
        Result result = readPipeline(true);
        check(result.get(), "statement failed");
        if (std::string_view(PQcmdStatus(result.get())) != "COMMIT") {
            throw StoreError("the transaction was rolled back by the database");
        }
    }

  private:
    void check(PGresult* result, const std::string& what) {
        // libpq returns no result at all when it is out of memory or could not send, so null
        // counts as a failure and the text comes from the connection.
        ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        std::string message = result != nullptr ? PQresultErrorMessage(result) : "";
        if (message.empty()) message = PQerrorMessage(conn_);
        // libpq ends its messages with a newline, which would break up the error text.
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
        throw StoreError(what + ": " + message);
    }

    const std::string location_;
    ReconnectBackoff& backoff_;
    PGconn* conn_ = nullptr;
    bool broken_ = false;                          // in a state only a new connection mends
    std::map<std::string, std::string> prepared_;  // statement text and types -> name
    int changes_ = 0;
    std::vector<Deferred> deferred_;  // sent ahead of the next statement
    std::vector<Deferred> sent_;      // in the pipeline under way, with...
    bool sentLast_ = false;           // ...a last statement after them,
    int syncs_ = 1;                   // ...and this many syncs
    bool deferredFailed_ = false;
};

// At most `limit` connections, opened when needed and kept for reuse.
class PgPool {
  public:
    // The first connection is opened at once, so a wrong location fails here and not at the first
    // request. A limit below 1 becomes 1, since acquire could otherwise hand out nothing new.
    PgPool(std::string location, int limit) : location_(std::move(location)), limit_(limit) {
        if (limit_ < 1) limit_ = 1;
        release(open());
    }

    // Hands out the connection released last, or opens a new one while the limit allows.
    // Connecting and reconnecting happen outside the lock, so a slow server does not block threads
    // that only want to give a connection back.
    PgConnection* acquire() {
        PgConnection* connection = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // all_ counts connections in use and those still being opened. With a limit of 2, one
            // in use and one opening, a third thread waits here until a release or a failed open,
            // then gives up after kPoolWait.
            if (!freed_.wait_for(lock, kPoolWait,
                                 [&] { return !idle_.empty() || int(all_.size()) < limit_; })) {
                throw StoreError("no database connection free");
            }
            if (!idle_.empty()) {
                connection = idle_.back();
                idle_.pop_back();
            } else {
                all_.push_back(nullptr);  // the place of the one being opened
            }
        }
        if (connection == nullptr) return open();
        try {
            connection->ensureUsable();
        } catch (...) {
            // A connection that could not be restored stays in the pool and keeps its place; the
            // next thread to get it tries the reset again.
            release(connection);
            throw;
        }
        return connection;
    }

    void release(PgConnection* connection) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle_.push_back(connection);
        }
        freed_.notify_one();
    }

  private:
    // Opens a connection for a place already counted in all_.
    PgConnection* open() {
        std::unique_ptr<PgConnection> connection;
        try {
            backoff_.check();
            connection = std::make_unique<PgConnection>(location_, backoff_);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            dropPlaceholder();
            freed_.notify_one();
            throw;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& place : all_) {
            if (place == nullptr) {
                place = std::move(connection);
                return place.get();
            }
        }
        all_.push_back(std::move(connection));
        return all_.back().get();
    }

    void dropPlaceholder() {
        for (auto it = all_.begin(); it != all_.end(); ++it) {
            if (*it == nullptr) {
                all_.erase(it);
                return;
            }
        }
    }

    std::string location_;
    int limit_;
    ReconnectBackoff backoff_;
    std::mutex mutex_;
    std::condition_variable freed_;
    // Owns the connections; idle_ only points at those not handed out. A null entry is a place
    // reserved by acquire.
    std::vector<std::unique_ptr<PgConnection>> all_;
    std::vector<PgConnection*> idle_;
};

class PgDatabase;

class PgStatement final : public StatementEngine {
  public:
    PgStatement(PgDatabase& db, std::string sql, bool ordered)
        : db_(db), sql_(std::move(sql)), ordered_(ordered) {}

    void bind(int index, std::int64_t value) override {
        // Sent as decimal text but typed as a 64-bit integer, so byte order does not matter.
        parameters_.set(index, kInt8Oid, std::to_string(value), 0);
    }
    void bind(int index, std::string_view text) override {
        parameters_.set(index, kTextOid, std::string(text), 0);
    }
    void bindBlob(int index, std::string_view bytes) override {
        // Format 1 is binary: the bytes go out unescaped.
        parameters_.set(index, kByteaOid, std::string(bytes), 1);
    }
    void bindNull(int index) override { parameters_.set(index, kTextOid, std::nullopt, 0); }

    bool step() override;
    void runDeferred() override;

    std::int64_t int64(int column) const override {
        // A NULL column has an empty value in libpq and so reads as 0; isNull tells the two apart.
        return std::strtoll(PQgetvalue(result_.get(), row_, column), nullptr, 10);
    }
    std::string text(int column) const override {
        return std::string(PQgetvalue(result_.get(), row_, column),
                           std::size_t(PQgetlength(result_.get(), row_, column)));
    }
    std::string blob(int column) const override {
        std::size_t size = 0;
        // Results are requested in text format, where bytea arrives escaped. The decoded copy is
        // allocated by libpq and has to be freed with PQfreemem.
        unsigned char* bytes = PQunescapeBytea(
            reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row_, column)), &size);
        if (bytes == nullptr) throw StoreError("cannot read a stored blob");
        std::string data(reinterpret_cast<const char*>(bytes), size);
        PQfreemem(bytes);
        return data;
    }
    bool isNull(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }

  private:
    PgDatabase& db_;
    std::string sql_;
    const bool ordered_;  // waits for the commits in flight
    Parameters parameters_;
    Result result_;
    int row_ = -1;
};

class PgDatabase final : public DatabaseEngine {
  public:
    PgDatabase(const std::string& location, int connections) : pool_(location, connections) {}
    ~PgDatabase() override {
        for (auto& [thread, held] : slots_) finishUntaken(held);
    }

    Dialect dialect() const override { return Dialect::Postgresql; }

    std::unique_ptr<StatementEngine> prepare(std::string_view sql) override {
        return std::make_unique<PgStatement>(*this, toPostgresqlStatement(sql), true);
    }
    std::unique_ptr<StatementEngine> prepareUnordered(std::string_view sql) override {
        return std::make_unique<PgStatement>(*this, toPostgresqlStatement(sql), false);
    }

    void exec(const char* sql) override {
        withConnection([&](PgConnection& connection, bool retry) { connection.exec(sql, retry); });
    }

    void execDeferred(const char* sql) override {
        Slot& held = slot();
        // Outside a transaction there is no pinned connection and perhaps no next statement to
        // travel with, so it runs at once. Inside one, its failure shows up at the next statement
        // or at the commit.
        if (held.connection == nullptr) {
            exec(sql);
            return;
        }
        held.connection->defer(sql);
    }

    // Inside a transaction: sent with the next statement waited for.
    void runDeferred(const std::string& sql, const Parameters& parameters) {
        Slot& held = slot();
        if (held.connection == nullptr) {
            run(sql, parameters);
            return;
        }
        held.connection->defer(sql, parameters);
    }

    // ordered: after the commits in flight (what they wrote is read).
    Result run(const std::string& sql, const Parameters& parameters, bool ordered = true) {
        Result result;
        withConnection(
            [&](PgConnection& connection, bool retry) {
                result = connection.run(sql, parameters, retry);
                slot().changes = connection.changes();
            },
            ordered);
        return result;
    }

    void begin() override {
        Slot& held = slot();
        finishUntaken(held);
        if (held.depth == 0) {
            PgConnection* connection = pool_.acquire();
            try {
                connection->takeDeferredFailure();  // of an earlier transaction
                connection->exec("BEGIN", true);
            } catch (...) {
                pool_.release(connection);
                throw;
            }
            held.connection = connection;
            held.doomed = false;
        }
        ++held.depth;
    }

    void commit() override {
        Slot& held = slot();
        if (held.depth == 0) return;
        // After two begins, the first commit lowers the depth from 2 to 1 and sends nothing; the
        // second reaches 0 and ends the transaction.
        if (--held.depth > 0) return;
        if (held.doomed) {
            finish(held, "ROLLBACK");
            throw StoreError("transaction rolled back: an inner part of it failed");
        }
        if (held.connection->takeDeferredFailure()) {
            finish(held, "ROLLBACK");
            throw StoreError("transaction rolled back: a savepoint of it failed");
        }
        finish(held, "COMMIT");
    }

    // The COMMIT goes out with what the transaction deferred, and nothing
    // waits for it here: takeCommitting() gives the wait for its outcome,
    // which may run on another thread while this one begins the next
    // transaction on another connection. Until it is done, every statement
    // that is waited for waits for it first, so that what is read includes
    // what every earlier transaction of this database wrote.
    void commitUnsynced() override {
        Slot& held = slot();
        if (held.depth != 1 || held.doomed || held.connection->deferredFailed()) {
            commit();
            return;
        }
        held.depth = 0;
        PgConnection* connection = std::exchange(held.connection, nullptr);
        try {
            connection->sendCommit();
        } catch (...) {
            pool_.release(connection);
            throw;
        }
        {
            std::lock_guard<std::mutex> lock(commitsMutex_);
            ++commitsInFlight_;
        }
        held.committing = connection;
    }
    bool syncsApart() const override { return true; }
    std::function<void()> takeCommitting() override {
        PgConnection* connection = std::exchange(slot().committing, nullptr);
        if (connection == nullptr) return nullptr;
        return [this, connection] { endCommit(connection); };
    }

    void rollback() override {
        Slot& held = slot();
        if (held.depth == 0) return;
        if (--held.depth > 0) {
            // An inner part cannot be undone alone, so the whole transaction is marked and the
            // outermost commit turns into a rollback with an error.
            held.doomed = true;
            return;
        }
        try {
            finish(held, "ROLLBACK");
        } catch (const StoreError&) {
            // A lost connection has rolled the transaction back already.
        }
    }

    std::int64_t lastInsertId() override {
        Slot& held = slot();
        if (held.connection == nullptr) throw StoreError("lastInsertId outside a transaction");
        awaitCommits(held);
        Result result = held.connection->run("SELECT lastval()", Parameters{}, false);
        return std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
    }

    int changes() override { return slot().changes; }

  private:
    // What one thread holds: its transaction's connection and depth, and the
    // row count of its last change.
    struct Slot {
        PgConnection* connection = nullptr;
        int depth = 0;
        bool doomed = false;
        int changes = 0;
        PgConnection* committing = nullptr;  // a commit in flight nobody took yet
    };

    // Reads the outcome of a commit in flight and gives its connection back.
    void endCommit(PgConnection* connection) {
        std::exception_ptr failure;
        try {
            connection->finishCommit();
        } catch (...) {
            // The transaction has ended already (the COMMIT follows a sync of
            // its own): the connection is idle, or opened anew at its next use.
            failure = std::current_exception();
        }
        pool_.release(connection);
        {
            std::lock_guard<std::mutex> lock(commitsMutex_);
            --commitsInFlight_;
        }
        commitsDone_.notify_all();
        if (failure) std::rethrow_exception(failure);
    }

    // A commit in flight whose wait nobody took: waited for here; its
    // outcome has no one to hear it.
    void finishUntaken(Slot& held) {
        if (held.committing == nullptr) return;
        try {
            endCommit(std::exchange(held.committing, nullptr));
        } catch (const StoreError&) {
        }
    }

    void awaitCommits(Slot& held) {
        finishUntaken(held);
        std::unique_lock<std::mutex> lock(commitsMutex_);
        commitsDone_.wait(lock, [this] { return commitsInFlight_ == 0; });
    }

    Slot& slot() {
        // The lock protects the map itself. The returned entry is used without it, since a thread
        // only reaches its own.
        std::lock_guard<std::mutex> lock(slotsMutex_);
        return slots_[std::this_thread::get_id()];
    }

    template <class F>
    void withConnection(F&& f, bool ordered = true) {
        Slot& held = slot();
        if (ordered) awaitCommits(held);
        if (held.connection != nullptr) {
            f(*held.connection, false);
            return;
        }
        PgConnection* connection = pool_.acquire();
        try {
            f(*connection, true);
        } catch (...) {
            pool_.release(connection);
            throw;
        }
        pool_.release(connection);
    }

    // Ends the transaction and gives its connection back, also on failure.
    void finish(Slot& held, const char* sql) {
        PgConnection* connection = held.connection;
        // Cleared before the statement runs, so the thread can begin anew even when it throws.
        held.connection = nullptr;
        held.depth = 0;
        try {
            // No retry: after a lost connection the new session has no such transaction, and a
            // repeated COMMIT would appear to succeed.
            connection->exec(sql, false);
        } catch (...) {
            pool_.release(connection);
            throw;
        }
        pool_.release(connection);
    }

    PgPool pool_;
    std::mutex commitsMutex_;
    std::condition_variable commitsDone_;
    int commitsInFlight_ = 0;  // guarded by commitsMutex_
    std::mutex slotsMutex_;
    std::map<std::thread::id, Slot> slots_;  // nodes of a map stay where they are
};

bool PgStatement::step() {
    if (!result_) {
        result_ = db_.run(sql_, parameters_, ordered_);
        row_ = -1;
    }
    return ++row_ < PQntuples(result_.get());
}

void PgStatement::runDeferred() {
    db_.runDeferred(sql_, parameters_);
}

}  // namespace

// The pool connects during construction, so an unreachable server throws StoreError from here.
std::unique_ptr<Database> openPostgresql(const std::string& location, int connections) {
    return std::make_unique<Database>(std::make_unique<PgDatabase>(location, connections),
                                      displayLocation(location));
}

}  // namespace imserver::sql
