/*
 * Builds a long conversation between the load's users 0 and 1 straight in the database, and times
 * how a running server answers user 0's requests about it. The fill opens the store once for its
 * schema, finds the database that holds the conversation, and inserts messages, mailbox rows and
 * counters with a few SQL statements. The queries go over a real socket through QueryClient, one
 * request at a time, and end as spreads. Both halves name users by prefix and index, so they must
 * use the same prefix, and the queries need a conversation that already has messages.
 */
#include "Queries.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <thread>

#include "Socket.h"
#include "ctk/json.h"
#include "immessage/AllMessages.h"
#include "immessage/Fields.h"
#include "imserver/store/ChatShardLayout.h"
#include "imserver/store/SqlDatabase.h"
#include "imserver/store/Store.h"
#include "imservice/FrameCodec.h"

namespace imload {

namespace {

using namespace immessage;
using Clock = std::chrono::steady_clock;

// Stand-ins in the record template that the fill's SQL replaces per row.
constexpr const char* kIdMark = "900000000000000001";
// Both numeric marks are valid 64-bit integers, so the number fields of ChatInfo can hold them,
// and they are long enough not to turn up elsewhere in the template.
constexpr const char* kUtcMark = "900000000000000002";
constexpr const char* kOriginMark = "@origin@";
constexpr const char* kTargetMark = "@target@";
constexpr std::int64_t kFirstUtc = 1700000000000;

std::unique_ptr<imserver::sql::Database> openDatabase(const std::string& location) {
    if (imserver::isPostgresqlLocation(location)) return imserver::sql::openPostgresql(location, 1);
    return std::make_unique<imserver::sql::Database>(location);
}

// Gives 0 for an empty table, so that the numbering starts at 1 there.
std::int64_t lastMessageId(imserver::sql::Database& db) {
    auto last = db.prepare("SELECT COALESCE(MAX(id), 0) FROM messages");
    return last.step() ? last.int64(0) : 0;
}

// The database that keeps the conversation of account and peer: the one
// database on PostgreSQL, else the SQLite store's chat shard of that
// conversation, whose number its message ids carry.
struct ChatPlace {
    std::unique_ptr<imserver::sql::Database> db;
    int shard = -1;  // -1: not sharded
};

ChatPlace chatPlace(const std::string& location, const std::string& account,
                    const std::string& peer) {
    if (imserver::isPostgresqlLocation(location)) return {openDatabase(location), -1};
    int shards = 0;
    {
        // The main database is read and closed within this block, before the shard's file is
        // opened; without a row shards stays 0.
        auto main = openDatabase(location);
        auto layout = main->prepare("SELECT shards FROM chat_shards");
        if (layout.step()) shards = int(layout.int64(0));
    }
    int shard = imserver::chatShardOfPair(account, peer, shards);
    return {std::make_unique<imserver::sql::Database>(imserver::chatShardPath(location, shard)),
            shard};
}

std::string recordTemplate() {
    ChatInfo chat;
    chat.origin_ = kOriginMark;
    chat.target_ = kTargetMark;
    chat.content_ = std::string(100, 'x');
    chat.serverChatID_ = std::stoll(kIdMark);
    chat.utcStamp_ = std::stoll(kUtcMark);
    ctk::json::JsonUnit out;
    fields::writeObject(chat, out);
    return out.toString(false, true, 0);
}

// A few conversations and contacts beside the long conversation, written
// the way the server writes them.
void addSurroundings(imserver::Store& store, const FillSettings& settings) {
    const std::string me = settings.prefix + "0";
    store.atomically([&] {
        // Peers are numbered from 2, since 0 and 1 hold the long conversation: three conversations
        // use users 2, 3 and 4.
        for (int i = 0; i < settings.conversations; ++i) {
            std::string peer = settings.prefix + std::to_string(2 + i);
            imserver::MessageRow row;
            row.origin = peer;
            row.target = me;
            row.utc = kFirstUtc;
            store.addMessage(row, {{peer, me, 0, true, true}, {me, peer, 0, true, false}},
                             [](std::int64_t) { return std::string("{}"); });
        }
        std::int64_t group = store.addUserGroup({0, me, "Load", 0, 1, imserver::kStateActive, 1});
        for (int i = 0; i < settings.contacts; ++i) {
            std::string peer = settings.prefix + std::to_string(2 + i);
            std::int64_t contact =
                store.addContact({0, me, peer, "{\"name\":\"" + peer + "\"}", "0", 1});
            store.place(group, contact, 1);
        }
    });
}

}  // namespace

// New rows go after the highest id already there, so a repeated call lengthens the conversation.
// The return value is user 0's visible count, earlier fills included.
long long fillStore(const FillSettings& settings) {
    using imserver::sql::Dialect;
    const std::string me = settings.prefix + "0";
    const std::string peer = settings.prefix + "1";
    // One connection at a time: a SQLite file is its opener's alone.
    bool empty = false;
    {
        auto store = imserver::openStore(settings.database, 1);  // creates or migrates the schema
    }
    {
        ChatPlace place = chatPlace(settings.database, me, peer);
        // Looked up before any message is added, and only where the long conversation is kept, so
        // a second fill does not add the surroundings again.
        empty = lastMessageId(*place.db) == 0;
    }
    if (empty) addSurroundings(*imserver::openStore(settings.database, 1), settings);
    ChatPlace place = chatPlace(settings.database, me, peer);
    auto& db = place.db;
    // Ids one after another, or serial numbers with the shard in the
    // lowest bits.
    std::int64_t serial = 0, step = 1, shard = 0, first = 0;
    if (place.shard < 0) {
        serial = lastMessageId(*db) + 1;
        first = serial;
    } else {
        // An id is the serial shifted left with the shard below it. If there were 3 shard bits,
        // shard 5 and last id 85, the serial would be (85 >> 3) + 1 = 11 and the next id 11 * 8 +
        // 5 = 93. The INSERT computes this from step and shard, and must agree with chatMessageId,
        // which gives first.
        serial = (lastMessageId(*db) >> imserver::kChatShardBits) + 1;
        step = std::int64_t(1) << imserver::kChatShardBits;
        shard = place.shard;
        first = imserver::chatMessageId(serial, place.shard);
    }
    std::int64_t count = settings.messages;
    // Messages, mailbox rows and counters are committed together. The INSERT makes count rows, i
    // from 0 to count - 1, and fills in each record by nested replace() calls on the template. Row
    // i = 5 gets the time kFirstUtc + 1, as 5 / 4 is 1 in integers, and being odd it goes from
    // peer to me.
    imserver::sql::Database::Transaction transaction(*db);
    // Messages alternate between the two, four to a timestamp.
    db->prepare(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
          "INSERT INTO messages(id, chat_type, origin, target, group_id, utc, record) "
          "SELECT id, 0, origin, target, '', utc, "
          "  replace(replace(replace(replace(?5, ?6, CAST(id AS TEXT)), ?7, CAST(utc AS TEXT)), "
          "  ?8, origin), ?9, target) "
          "FROM (SELECT (?2 + i) * ?11 + ?12 AS id, ?4 + i / 4 AS utc, "
          "  CASE WHEN i % 2 = 0 THEN ?3 ELSE ?10 END AS origin, "
          "  CASE WHEN i % 2 = 0 THEN ?10 ELSE ?3 END AS target FROM n) AS s",
          count, serial, me, kFirstUtc, recordTemplate(), kIdMark, kUtcMark, kOriginMark,
          kTargetMark, peer, step, shard)
        .run();
    // Each side has a mailbox of its own, so the rows are written twice with the roles swapped; id
    // >= first picks out the messages just inserted.
    for (const auto& [account, conversation] : {std::pair(me, peer), std::pair(peer, me)}) {
        db->prepare(
              "INSERT INTO mailbox(account, message_id, conversation, conversation_type, "
              "delivered, is_read) SELECT ?1, id, ?2, 0, 1, 1 FROM messages WHERE id >= ?3",
              account, conversation, first)
            .run();
        // A first fill creates the row with count, a later one adds count to it. This has to
        // precede the UPDATE below, which would find no row to change.
        db->prepare(
              "INSERT INTO mailbox_conversations(account, conversation, visible) "
              "VALUES(?1, ?2, ?3) ON CONFLICT(account, conversation) "
              "DO UPDATE SET visible = mailbox_conversations.visible + ?3",
              account, conversation, count)
            .run();
        // The size is wanted in bytes, while SQLite's LENGTH of a text counts characters, hence
        // the cast to BLOB.
        std::string bytes = db->dialect() == Dialect::Sqlite ? "LENGTH(CAST(record AS BLOB))"
                                                             : "OCTET_LENGTH(record)";
        // Only messages this account sent are summed. SUM over no rows is NULL, which COALESCE
        // turns into 0: after a fill of one message, peer has sent none.
        db->prepare(
              "UPDATE mailbox_conversations SET sent_bytes = sent_bytes + (SELECT "
              "COALESCE(SUM(" +
                  bytes +
                  "), 0) FROM messages WHERE id >= ?3 AND origin = ?1) "
                  "WHERE account = ?1 AND conversation = ?2",
              account, conversation, first)
            .run();
    }
    // A PostgreSQL sequence does not move when ids are given explicitly; without this step the
    // next insert that draws its id from the sequence could hit one already used.
    if (db->dialect() == Dialect::Postgresql) {
        // Ids were given: the identity continues after them.
        db->prepare(
              "SELECT setval(pg_get_serial_sequence('messages', 'id'), (SELECT MAX(id) FROM "
              "messages))")
            .run();
    }
    transaction.commit();
    auto total = db->prepare(
        "SELECT visible FROM mailbox_conversations WHERE account = ?1 AND conversation = ?2", me,
        peer);
    return total.step() ? total.int64(0) : 0;
}

namespace {

// One logged-in client that sends a request and waits for its answer.
class QueryClient {
  public:
    explicit QueryClient(const LoadSettings& settings) : settings_(settings) {}
    ~QueryClient() { closeSocket(fd_); }
    QueryClient(const QueryClient&) = delete;
    QueryClient& operator=(const QueryClient&) = delete;

    // Logs in as user 0, a side of the long conversation. The answer comes through ask(), so the
    // wait for it ends after 30 seconds.
    bool login() {
        fd_ = connectTo(settings_.address, settings_.port);
        if (fd_ < 0) return false;
        LoginArg arg;
        arg.account_ = settings_.prefix + "0";
        arg.password_ = settings_.password;
        arg.authType_ = 1;
        arg.version_ = "imload";
        LoginAck ack;
        return ask(arg, ack) >= 0 && ack.result_;
    }

    // The round trip in microseconds (negative when no answer came); the
    // answer is decoded into ack after the clock stopped. Each request goes
    // to a quiet server, after a pause that lets the work the one before
    // left (a commit) end.
    template <class Ack>
    double ask(const BaseMessage& request, Ack& ack) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string bytes;
        imservice::encodeFrame(request.type(), ++sequence_,
                               request.toJson().toString(false, true, 0), bytes);
        auto started = Clock::now();
        if (!sendAll(fd_, bytes)) return -1;
        // The answer is recognised by its type and not by its sequence, which is enough while only
        // one request is out at a time.
        std::optional<imservice::Frame> frame = await(Ack::kType);
        auto ended = Clock::now();
        if (!frame) return -1;
        try {
            ctk::json::JsonInputStream body(frame->body.c_str(), frame->body.size());
            ack.readJson(body.unit());
        } catch (const ctk::json::Exception&) {
            return -1;
        }
        return std::chrono::duration<double, std::micro>(ended - started).count();
    }

  private:
    // Reads until a frame of type arrives; others (notices) are dropped.
    std::optional<imservice::Frame> await(std::uint32_t type) {
        // One deadline covers the whole wait, so notices that are dropped on the way do not
        // prolong it.
        auto deadline = Clock::now() + std::chrono::seconds(30);
        std::string buffer(65536, '\0');
        for (;;) {
            // Frames already decoded are used up before polling, because one that sits in decoder_
            // would not make the socket readable.
            while (auto frame = decoder_.next()) {
                if (frame->type == type) return frame;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0) return {};
            ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got <= 0 || !decoder_.feed(std::string_view(buffer.data(), std::size_t(got))))
                return {};
        }
    }

    const LoadSettings& settings_;
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
    // Kept between calls, as one recv may bring part of a frame, or more frames than the one
    // awaited.
    imservice::FrameDecoder decoder_;
};

}  // namespace

QueryResult runQueries(const LoadSettings& settings, int rounds) {
    QueryResult result;
    QueryClient client(settings);
    if (!client.login()) return result;
    const std::string peer = settings.prefix + "1";
    constexpr int kWarmUp = 3;
    std::vector<double> clock, newest, middle, recent, contacts;
    // Rounds -3 to -1 send the same requests, but keep() drops their times: 50 rounds make 53
    // passes and 50 samples of each kind.
    for (int round = -kWarmUp; round < rounds; ++round) {
        auto keep = [round](std::vector<double>& samples, double trip) {
            if (trip < 0) return false;
            if (round >= 0) samples.push_back(trip);
            return true;
        };
        GetCurrentUtcTimeAck now;
        if (!keep(clock, client.ask(GetCurrentUtcTimeArg{}, now))) return result;

        // A new argument in each round leaves msgID_ at its default for the newest page; it is set
        // only for the second request.
        QueryHistoryMessageArg page;
        page.operationType_ = 0;
        page.sender_ = peer;
        page.count_ = 20;
        QueryHistoryMessageAck first;
        if (!keep(newest, client.ask(page, first)) || first.chatList_.empty()) return result;
        result.total = first.totalCount_;
        // Pages from places spread over the conversation (its ids are consecutive).
        std::int64_t newestId = first.chatList_.front().serverChatID_;
        // The part of total subtracted grows with the round but stays below the whole. With 50
        // rounds and a total of 54000 it is 54000 * 1 / 54 = 1000 in the first warm-up round and
        // 54000 * 53 / 54 = 53000 in the last round.
        page.msgID_ =
            newestId - std::int64_t(result.total) * (round + kWarmUp + 1) / (rounds + kWarmUp + 1);
        QueryHistoryMessageAck inner;
        if (!keep(middle, client.ask(page, inner)) || inner.chatList_.empty()) return result;

        GetRecentConversationArg list;
        GetRecentConversationAck listed;
        if (!keep(recent, client.ask(list, listed))) return result;
        result.conversations = int(listed.conversationList_.size());

        GetUserProfileArg profile;
        profile.isSyncAll_ = true;
        GetUserProfileAck profiled;
        if (!keep(contacts, client.ask(profile, profiled))) return result;
        result.contactEntries = int(profiled.contactList_.size());
    }
    result.clock = spreadOf(std::move(clock));
    result.newestPage = spreadOf(std::move(newest));
    result.middlePage = spreadOf(std::move(middle));
    result.recent = spreadOf(std::move(recent));
    result.contacts = spreadOf(std::move(contacts));
    // Set only after the last round. A run cut short returns with ok still false, even if some of
    // its counts are filled in.
    result.ok = true;
    return result;
}

}  // namespace imload
