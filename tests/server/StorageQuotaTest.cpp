// The storage quota against every kind of thing a user can make the server
// keep: one account stores items of one kind until it is refused, and what
// the store then holds for it is measured against the quota. Requests with
// an answer are refused in it; those without hear of it in a general notice.
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

// Counting the texts alone, six items of 6,000 bytes make 36,000 and fit, while a seventh would
// make 42,000. If either number changes, the sums in both tests below have to be worked out again.
constexpr std::int64_t kQuota = 40000;
constexpr std::size_t kItemText = 6000;
constexpr std::int32_t kRefused = code(ErrorCode::QuotaExceeded);

// What a request without an answer came to: the code of the general notice
// it was refused in, 0 when none came.
std::int32_t unanswered(Client& client, const BaseMessage& request) {
    client.send(request);
    if (!client.has<GeneralNotify>()) return 0;
    return client.waitFor<GeneralNotify>().code_;
}

// For requests whose acknowledgement has result_ and errorCode_. A missing answer gives -1, so it
// is not mistaken for a stored item; it ends the caller's loop and then fails the comparison with
// kRefused.
template <class Ack, class Arg>
std::int32_t answered(Client& client, const Arg& arg) {
    bool got = false;
    Ack ack = client.request<Ack>(arg, &got);
    if (!got) return -1;
    return ack.result_ ? 0 : ack.errorCode_;
}

// A group of alice's (fixed or discussion), for the kinds that need one.
std::string groupOf(Client& alice, bool fixed) {
    if (fixed) {
        AddFixedGroupArg arg;
        arg.name_ = "room";
        return alice.request<AddFixedGroupAck>(arg).id_;
    }
    AddDiscussionGroupArg arg;
    arg.name_ = "talk";
    return alice.request<AddDiscussionGroupAck>(arg).id_;
}

// One row of the table that drives the test below. The loop calls store with i rising from 0 until
// it returns something other than 0, so each function must turn its own kind of refusal into that
// one number.
struct Kind {
    const char* name;
    // Stores item i (of text) for alice; 0 or the refusal's code.
    std::function<std::int32_t(Client& alice, const std::string& group, int i,
                               const std::string& text)>
        store;
    // Left at 0, no group is created and store gets an empty group id.
    int needsGroup = 0;  // 1 fixed, 2 discussion
};

// Each kind runs against a fresh in-memory server, so nothing one kind stored counts against the
// next. Three things must hold: the refusal carries the quota's code, at least one item got in
// before it, and what the store counts for alice afterwards is within the quota.
TEST(StorageQuota, EveryStoredKindCountsAgainstIt) {
    const Kind kinds[] = {
        {"short message",
         [](Client& alice, const std::string&, int i, const std::string& text) {
             SendSms sms;
             // The index gives each message an id of its own.
             sms.msgID_ = "sms-" + std::to_string(i);
             sms.content_ = text;
             sms.receiverList_ = "555-0100";
             return unanswered(alice, sms);
         }},
        {"performance report",
         [](Client& alice, const std::string&, int, const std::string& text) {
             ClientPerformanceDataReport report;
             report.reportList_ = {{1, text}};
             return unanswered(alice, report);
         }},
        {"push registration",
         [](Client& alice, const std::string&, int i, const std::string& text) {
             RegisterPushArg arg;
             // The token changes with i, making each request a new registration, while the bulk
             // sits in the language field.
             arg.deviceToken_ = "token-" + std::to_string(i);
             arg.language_ = text;
             return answered<RegisterPushAck>(alice, arg);
         }},
        {"group file",
         [](Client& alice, const std::string& group, int i, const std::string& text) {
             GroupFilePreUploadArg arg;
             arg.groupID_ = group;
             // The bulk is in the name. The declared file size is a single byte, so the quota can
             // only be reached if the stored name counts.
             arg.fileName_ = text + std::to_string(i);
             arg.fileSize_ = 1;
             return answered<GroupFilePreUploadAck>(alice, arg);
         },
         1},
        {"image",
         [](Client& alice, const std::string&, int, const std::string& text) {
             SetImageArg arg;
             arg.data_ = text;
             // The declared length matches the data sent.
             arg.length_ = std::int32_t(text.size());
             return answered<SetImageAck>(alice, arg);
         }},
        {"contact",
         [](Client& alice, const std::string&, int, const std::string& text) {
             AddContactArg arg;
             arg.contactInfo_.name_ = text;
             return answered<AddContactAck>(alice, arg);
         }},
        {"user group",
         [](Client& alice, const std::string&, int, const std::string& text) {
             AddUserGroupArg arg;
             arg.name_ = text;
             return answered<AddUserGroupAck>(alice, arg);
         }},
        {"fixed group",
         [](Client& alice, const std::string&, int, const std::string& text) {
             AddFixedGroupArg arg;
             arg.name_ = text;
             return answered<AddFixedGroupAck>(alice, arg);
         }},
        {"discussion group",
         [](Client& alice, const std::string&, int, const std::string& text) {
             AddDiscussionGroupArg arg;
             arg.name_ = text;
             return answered<AddDiscussionGroupAck>(alice, arg);
         }},
        {"phone member",
         [](Client& alice, const std::string& group, int i, const std::string& text) {
             AddDiscussionGroupPhoneMemberNotify arg;
             arg.groupID_ = group;
             arg.phones_ = {text + std::to_string(i)};
             return unanswered(alice, arg);
         },
         2},
        {"pinned conversation",
         [](Client& alice, const std::string&, int i, const std::string& text) {
             TopRecentConversationArg arg;
             // With the index appended, each round pins a different conversation instead of
             // repeating the same pin.
             arg.conversationList_ = {{text + std::to_string(i), 0}};
             arg.operateType_ = 1;
             return answered<TopRecentConversationAck>(alice, arg);
         }},
        {"setting",
         [](Client& alice, const std::string&, int, const std::string& text) {
             // Every round sets the same flag to the same text, and a refusal is still expected
             // within the loop's twenty rounds. The signature and the nickname below are repeated
             // in the same way.
             SetMuteForMobileArg arg;
             arg.muteFlag_ = text;
             return answered<SetMuteForMobileAck>(alice, arg);
         }},
        {"profile",
         [](Client& alice, const std::string&, int, const std::string& text) {
             SetUserInfoArg arg;
             arg.signature_ = text;
             return unanswered(alice, arg);
         }},
        {"nickname in a group",
         [](Client& alice, const std::string& group, int, const std::string& text) {
             SetFixedGroupMemberNickNameArg arg;
             arg.groupID_ = group;
             arg.nickName_ = text;
             return answered<SetFixedGroupMemberNickNameAck>(alice, arg);
         },
         1},
    };
    const std::string text(kItemText, 'q');
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ServerConfig config;
        config.storageQuotaBytes = kQuota;
        auto server = startServer(":memory:", true, config);
        Client alice(server->port());
        alice.loginOk("alice", "alice-pw");
        std::string group = kind.needsGroup ? groupOf(alice, kind.needsGroup == 1) : "";
        int stored = 0;
        std::int32_t refusal = 0;
        // Twenty rounds would come to 120,000 bytes, three times the quota. A kind that is not
        // counted therefore leaves the loop with refusal still 0 and fails the first check,
        // instead of running forever.
        for (int i = 0; i < 20 && refusal == 0; ++i) {
            refusal = kind.store(alice, group, i, text);
            stored += refusal == 0;
        }
        EXPECT_EQ(refusal, kRefused);
        EXPECT_GE(stored, 1);
        std::int64_t kept = 0;
        server->withStore([&](Store& store) {
            // The store reports an account's usage in two parts, and it is their sum that must
            // stay within the quota.
            kept = store.bytesStoredBy("alice") + store.itemBytesStoredBy("alice");
        });
        EXPECT_LE(kept, kQuota) << stored << " stored";
        // Another account stores on.
        Client bob(server->port());
        bob.loginOk("bob", "bob-pw");
        SetMuteForMobileArg small;
        small.muteFlag_ = "1";
        // The quota is per account: alice's being used up must not stop bob from storing a small
        // setting on the same server.
        EXPECT_EQ(answered<SetMuteForMobileAck>(bob, small), 0);
    }
}

// Chat messages and the other kinds share the one quota, and what an
// account stored is read back after a restart.
TEST(StorageQuota, KindsShareTheQuotaAcrossARestart) {
    TempDir dir;
    const std::string database = (dir.path() / "quota.db").string();
    ServerConfig config;
    config.storageQuotaBytes = kQuota;
    const std::string text(kItemText, 'q');
    // The same message is sent again and again, without an id of its own; each accepted send still
    // uses up quota.
    SendSms sms;
    sms.content_ = text;
    sms.receiverList_ = "555-0100";
    {
        auto server = startServer(database, true, config);
        Client alice(server->port());
        alice.loginOk("alice", "alice-pw");
        for (int i = 0; i < 3; ++i) {
            SendIMArg chat;
            chat.target_ = "bob";
            chat.content_ = text;
            chat.localMsgID_ = std::to_string(i);
            alice.send(chat);
            EXPECT_EQ(alice.waitFor<MessageSendAckNotify>().resultCode_, 0);
        }
        // Three chats and three short messages make 36,000 bytes of text, so all six are accepted.
        // The fourth short message would reach 42,000 and is refused, though neither kind alone
        // has come near the limit.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(unanswered(alice, sms), 0);
        EXPECT_EQ(unanswered(alice, sms), kRefused);
    }
    // The block above has ended, so the first server is gone before this one opens the same file.
    auto server = startServer(database, false, config);
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    // The very first request after the restart is refused, so the usage was read back from the
    // file. A count starting again at zero would have let it in.
    EXPECT_EQ(unanswered(alice, sms), kRefused);
    SendIMArg chat;
    chat.target_ = "bob";
    chat.content_ = text;
    alice.send(chat);
    // A chat message is refused in its own acknowledgement, not in a general notice.
    EXPECT_EQ(alice.waitFor<MessageSendAckNotify>().resultCode_, kRefused);
}

}  // namespace
}  // namespace imserver::test
