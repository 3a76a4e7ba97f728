// Chat both ways, read marks, withdrawal, history, offline delivery, typing
// notices, short messages, and history kept across a restart.
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

// The local id is built from the client id, so 7 becomes "local-7". Since sendChat() matches
// receipts by it, sends whose receipts must be told apart need different client ids. The display
// name is left empty on purpose: the name a receiver sees must then come from the server.
SendIMArg chatTo(const std::string& target, const std::string& content, std::int64_t clientId = 0) {
    SendIMArg arg;
    arg.chatType_ = 0;
    arg.target_ = target;
    arg.content_ = content;
    arg.displayName_ = "";
    arg.clientChatID_ = clientId;
    arg.localMsgID_ = "local-" + std::to_string(clientId);
    return arg;
}

// Sends and returns the server's receipt.
MessageSendAckNotify sendChat(Client& from, const SendIMArg& arg) {
    from.send(arg);
    // Matching the local id keeps the receipt of another send from being taken for this one.
    return from.waitFor<MessageSendAckNotify>(
        [&](const MessageSendAckNotify& r) { return r.localMsgID_ == arg.localMsgID_; });
}

// The conversation is named by the other party's account. Operation 0 pages from newer to older,
// starting at the newest message when fromId is 0; operation 1 pages from older to newer, starting
// just after fromId.
QueryHistoryMessageAck history(Client& client, const std::string& conversation,
                               std::uint32_t operation, std::int64_t fromId, int count) {
    QueryHistoryMessageArg arg;
    arg.operationType_ = operation;
    arg.sender_ = conversation;
    arg.msgID_ = fromId;
    arg.count_ = count;
    return client.request<QueryHistoryMessageAck>(arg);
}

// Keeps the order of the chats, so comparing the result checks their sequence as well as their
// texts.
std::vector<std::string> contents(const std::vector<ChatInfo>& chats) {
    std::vector<std::string> texts;
    for (const ChatInfo& chat : chats) texts.push_back(chat.content_);
    return texts;
}

// Follows one message in each direction. The receipt and the delivered copy must agree on the
// server's id, and the sender's client id 7 must come back in both.
TEST_F(ServerTest, ChatBothWaysWithReceiptsAndDelivery) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");

    MessageSendAckNotify receipt = sendChat(alice, chatTo("bob", "hello bob", 7));
    EXPECT_EQ(receipt.resultCode_, 0);
    EXPECT_EQ(receipt.clientChatID_, 7);
    EXPECT_EQ(receipt.target_, "bob");
    EXPECT_GT(receipt.serverChatID_, 0);

    ChatMessageNotify atBob = bob.waitFor<ChatMessageNotify>();
    EXPECT_EQ(atBob.chatInfo_.origin_, "alice");
    EXPECT_EQ(atBob.chatInfo_.target_, "bob");
    EXPECT_EQ(atBob.chatInfo_.content_, "hello bob");
    // The request carried an empty display name, so this one was filled in by the server.
    EXPECT_EQ(atBob.chatInfo_.name_, "Alice Chen");
    EXPECT_EQ(atBob.chatInfo_.serverChatID_, receipt.serverChatID_);
    EXPECT_EQ(atBob.chatInfo_.clientChatID_, 7);

    MessageSendAckNotify back = sendChat(bob, chatTo("alice", "hi alice", 8));
    ChatMessageNotify atAlice = alice.waitFor<ChatMessageNotify>();
    EXPECT_EQ(atAlice.chatInfo_.content_, "hi alice");
    // Server ids grow across both directions of a conversation, not separately per sender.
    EXPECT_GT(back.serverChatID_, receipt.serverChatID_);
    // Nobody gets their own message back.
    EXPECT_FALSE(alice.has<ChatMessageNotify>());
    // Relies on the waitFor calls above having taken out the expected message, so that a message
    // found now would be an extra one.
    EXPECT_FALSE(bob.has<ChatMessageNotify>());
}

// A refused send is still answered with a receipt: it carries the error code and a server id of 0.
// The rows use client ids 1, 2 and 3, so their receipts cannot be confused.
TEST_F(ServerTest, ChatToUnknownUserIsRefusedInTheReceipt) {
    Client& alice = loggedIn("alice");
    struct Row {
        const char* name;
        SendIMArg arg;
        ErrorCode expected;
    };
    SendIMArg unknownTarget = chatTo("mallory", "x", 1);
    SendIMArg badType = chatTo("bob", "x", 2);
    // The target is a known user, which leaves the chat type as the sole reason for the refusal.
    badType.chatType_ = 3;
    SendIMArg unknownGroup = chatTo("", "x", 3);
    // Type 2 addresses a group through groupID_, so the target stays empty.
    unknownGroup.chatType_ = 2;
    unknownGroup.groupID_ = "999";
    const Row rows[] = {
        {"unknown target", unknownTarget, ErrorCode::NotFound},
        {"unknown chat type", badType, ErrorCode::InvalidRequest},
        {"unknown group", unknownGroup, ErrorCode::NotFound},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MessageSendAckNotify receipt = sendChat(alice, row.arg);
        EXPECT_EQ(receipt.resultCode_, code(row.expected));
        EXPECT_EQ(receipt.serverChatID_, 0);
    }
    // The refused message to the unknown user must not have been stored either.
    EXPECT_EQ(history(alice, "mallory", 0, 0, 10).chatList_.size(), 0u);
}

TEST_F(ServerTest, ReadMarkGoesToTheSender) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::int64_t id = sendChat(alice, chatTo("bob", "read me", 1)).serverChatID_;
    // Waits until the message has reached bob, so that he marks something he has already received.
    bob.waitFor<ChatMessageNotify>();

    SetMessageReadArg arg;
    // The entry names the message by its sender and by the server's id from the receipt, not by
    // the client id.
    arg.messageList_.push_back({0, "alice", id});
    EXPECT_TRUE(bob.request<SetMessageReadAck>(arg).result_);
    MessageReadNotify mark = alice.waitFor<MessageReadNotify>();
    EXPECT_EQ(mark.account_, "bob");
    ASSERT_EQ(mark.messageList_.size(), 1u);
    EXPECT_EQ(mark.messageList_[0].msgID_, id);
    EXPECT_EQ(mark.messageList_[0].sender_, "alice");

    // A second mark of the same message tells nobody again.
    EXPECT_TRUE(bob.request<SetMessageReadAck>(arg).result_);
    // The repeated request still succeeds; what must be missing is a second notice to alice.
    EXPECT_FALSE(alice.has<MessageReadNotify>());
    // Marking one's own message, or another pair's, marks nothing.
    SetMessageReadArg own;
    own.messageList_.push_back({0, "alice", id});
    alice.request<SetMessageReadAck>(own);
    EXPECT_FALSE(alice.has<MessageReadNotify>());
}

// Two messages are sent and one is withdrawn, so the test can tell removing the listed id from
// emptying the whole conversation.
TEST_F(ServerTest, WithdrawTellsSenderAndReceiverAndEmptiesHistory) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::int64_t keep = sendChat(alice, chatTo("bob", "keep", 1)).serverChatID_;
    std::int64_t drop = sendChat(alice, chatTo("bob", "oops", 2)).serverChatID_;
    // Drops what bob has received so far, leaving the checks below to look at what the withdrawal
    // causes.
    bob.clear();

    WithdrawIMArg arg;
    arg.msgType_ = 0;
    arg.originA_ = arg.originB_ = "alice";
    arg.target_ = "bob";
    arg.originName_ = "Alice Chen";
    arg.msgIDList_ = {drop};
    arg.notLastMsg_ = 0;
    alice.send(arg);
    WithdrawIMResultNotify result = alice.waitFor<WithdrawIMResultNotify>();
    EXPECT_EQ(result.resultCode_, 0);
    EXPECT_EQ(result.msgIDList_, std::vector<std::int64_t>{drop});
    WithdrawIMNotify notice = bob.waitFor<WithdrawIMNotify>();
    EXPECT_EQ(notice.origin_, "alice");
    EXPECT_EQ(notice.originName_, "Alice Chen");
    EXPECT_EQ(notice.msgIDList_, std::vector<std::int64_t>{drop});

    EXPECT_EQ(contents(history(bob, "alice", 0, 0, 10).chatList_),
              std::vector<std::string>{"keep"});

    // Only the sender withdraws, and only once.
    WithdrawIMArg foreign = arg;
    // The copied request still names alice as the origin although bob sends it. The refusal
    // therefore has to depend on who is logged in, not on what the request claims.
    foreign.msgIDList_ = {keep};
    bob.send(foreign);
    EXPECT_EQ(bob.waitFor<WithdrawIMResultNotify>().resultCode_, code(ErrorCode::NotFound));
    // The same request again: its message is already withdrawn, so the answer is NotFound and bob
    // gets no second notice.
    alice.send(arg);
    EXPECT_EQ(alice.waitFor<WithdrawIMResultNotify>().resultCode_, code(ErrorCode::NotFound));
    EXPECT_FALSE(bob.has<WithdrawIMNotify>());
}

TEST_F(ServerTest, HistoryPagesByMessageIdAndCount) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 5; ++i) {
        // Odd numbers go from alice to bob and even ones back, so m1, m3 and m5 are hers. ids[0]
        // belongs to m1 and ids[4] to m5.
        Client& from = i % 2 ? alice : bob;
        ids.push_back(sendChat(from, chatTo(i % 2 ? "bob" : "alice", "m" + std::to_string(i), i))
                          .serverChatID_);
    }
    // A message in another conversation, which must appear in neither the pages nor the total of
    // 5.
    sendChat(alice, chatTo("carol", "elsewhere", 9));

    struct Row {
        const char* name;
        std::uint32_t operation;
        std::int64_t from;
        int count;
        std::vector<std::string> expected;
    };
    // The starting id itself is excluded, and the count is taken from the end nearest to it. After
    // m2 with a count of 2 the page is m3 and m4, not m4 and m5; before m4 it runs down from m3.
    const Row rows[] = {
        {"newest first", 0, 0, 2, {"m5", "m4"}},
        {"older than the fourth", 0, ids[3], 10, {"m3", "m2", "m1"}},
        {"newer than the second", 1, ids[1], 2, {"m3", "m4"}},
        {"newer than the last", 1, ids[4], 10, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QueryHistoryMessageAck ack = history(alice, "bob", row.operation, row.from, row.count);
        EXPECT_TRUE(ack.result_);
        EXPECT_EQ(contents(ack.chatList_), row.expected);
        // The total is the size of the conversation, not of the page: it is 5 even for the row
        // that returns nothing.
        EXPECT_EQ(ack.totalCount_, 5);
        EXPECT_EQ(ack.sender_, "bob");
    }
    // Bob sees the same conversation under alice's name.
    EXPECT_EQ(contents(history(bob, "alice", 0, 0, 1).chatList_), std::vector<std::string>{"m5"});
}

// Deletion is a per-user view of a shared conversation: after each of alice's deletions, bob's
// history must still hold both messages.
TEST_F(ServerTest, HistoryDeletionHidesOnlyForTheDeleter) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::int64_t first = sendChat(alice, chatTo("bob", "one", 1)).serverChatID_;
    sendChat(alice, chatTo("bob", "two", 2));

    DelHistoryMessageArg arg;
    arg.sender_ = "bob";
    arg.optType_ = 0;
    arg.msgIDs_ = {first};
    EXPECT_TRUE(alice.request<DelHistoryMessageAck>(arg).result_);
    EXPECT_EQ(contents(history(alice, "bob", 0, 0, 10).chatList_), std::vector<std::string>{"two"});
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(contents(history(bob, "alice", 0, 0, 10).chatList_),
              (std::vector<std::string>{"two", "one"}));

    // Type 1 clears the whole conversation for the caller and needs no ids, whereas type 0 hides
    // the ids listed.
    arg.optType_ = 1;
    arg.msgIDs_.clear();
    EXPECT_TRUE(alice.request<DelHistoryMessageAck>(arg).result_);
    EXPECT_TRUE(history(alice, "bob", 0, 0, 10).chatList_.empty());
    EXPECT_EQ(history(bob, "alice", 0, 0, 10).chatList_.size(), 2u);

    arg.optType_ = 0;  // the listed messages, but none listed
    EXPECT_FALSE(alice.request<DelHistoryMessageAck>(arg).result_);
}

// Bob is not connected while alice sends. At his login the kept messages come together in one
// list, oldest first, which is the reverse of a history page read from the newest.
TEST_F(ServerTest, MessagesForAnOfflineUserArriveAtItsNextLogin) {
    Client& alice = loggedIn("alice");
    sendChat(alice, chatTo("bob", "while you were out", 1));
    sendChat(alice, chatTo("bob", "and this", 2));

    Client& bob = connect();
    bob.loginOk("bob", "bob-pw");
    ChatListNotify kept = bob.waitFor<ChatListNotify>();
    EXPECT_TRUE(kept.isLast_);
    EXPECT_EQ(contents(kept.chatList_),
              (std::vector<std::string>{"while you were out", "and this"}));
    // The kept messages must not arrive a second time as single notices.
    EXPECT_FALSE(bob.has<ChatMessageNotify>());

    // Delivered once only.
    Client& again = connect();
    // A second login of the same account finds nothing waiting, because the first one already
    // received the list.
    again.loginOk("bob", "bob-pw");
    EXPECT_FALSE(again.has<ChatListNotify>());
}

// The account field changes meaning on the way: alice sends it naming the target, bob, and bob
// receives it naming the sender, alice. Carol is logged in to show that the notice is not
// broadcast.
TEST_F(ServerTest, TypingNoticeReachesTheTargetOnly) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    Client& carol = loggedIn("carol");
    IMInputNotify typing;
    typing.account_ = "bob";
    typing.type_ = 1;
    alice.send(typing);
    PeerInputNotify notice = bob.waitFor<PeerInputNotify>();
    EXPECT_EQ(notice.account_, "alice");
    EXPECT_EQ(notice.type_, 1u);
    EXPECT_FALSE(carol.has<PeerInputNotify>());
    EXPECT_FALSE(alice.has<PeerInputNotify>());
}

TEST_F(ServerTest, ShortMessageIsStoredAndReceiptedWhenAsked) {
    Client& alice = loggedIn("alice");
    SendSms sms;
    sms.msgID_ = "sms-1";
    sms.content_ = "call me";
    sms.bindNO_ = "555-0101";
    // Several receivers travel as one comma-separated string, which the receipt and the store
    // return unsplit.
    sms.receiverList_ = "555-0202,555-0201";
    sms.sendTime_ = "19000000000000";
    sms.needReceipt_ = true;
    alice.send(sms);
    SmsNotify receipt = alice.waitFor<SmsNotify>();
    EXPECT_EQ(receipt.smsInfo_.clientMsgID_, "sms-1");
    EXPECT_EQ(receipt.smsInfo_.target_, "555-0202,555-0201");
    EXPECT_GT(receipt.smsInfo_.serverMsgID_, 0);

    // Without a receipt there is no answer to inspect, so the stored rows below show that the
    // second message was accepted too.
    sms.msgID_ = "sms-2";
    sms.needReceipt_ = false;
    alice.send(sms);
    EXPECT_FALSE(alice.has<SmsNotify>());
    server().withStore([](Store& store) {
        std::vector<SmsRow> stored = store.smsOf("alice");
        // Stops the lambda when the count is wrong, before the rows are indexed.
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].clientMsgId, "sms-1");
        EXPECT_EQ(stored[1].clientMsgId, "sms-2");
        EXPECT_EQ(stored[1].receivers, "555-0202,555-0201");
    });
}

// Starts two servers in turn on one database file, so that whatever the second one knows must have
// come from disk.
TEST(ServerRestart, HistoryAndPendingMessagesSurviveARestart) {
    TempDir dir;
    std::string database = (dir.path() / "im.db").string();
    std::int64_t firstId = 0;
    {
        // At the end of this block the client is destroyed before the server, in reverse order of
        // declaration. Both are gone before the file is opened again.
        auto server = startServer(database);
        Client alice(server->port());
        alice.loginOk("alice", "alice-pw");
        alice.send(chatTo("bob", "before the restart", 1));
        // Needs no matching by local id, since each send here is followed by waiting for its
        // receipt.
        firstId = alice.waitFor<MessageSendAckNotify>().serverChatID_;
        alice.send(chatTo("bob", "still waiting", 2));
        alice.waitFor<MessageSendAckNotify>();
    }
    auto server = startServer(database, false);
    Client bob(server->port());
    bob.loginOk("bob", "bob-pw");
    // Neither message was delivered before the restart, so both are still pending and come in
    // sending order.
    EXPECT_EQ(contents(bob.waitFor<ChatListNotify>().chatList_),
              (std::vector<std::string>{"before the restart", "still waiting"}));
    QueryHistoryMessageAck page = history(bob, "alice", 0, 0, 10);
    EXPECT_EQ(contents(page.chatList_),
              (std::vector<std::string>{"still waiting", "before the restart"}));
    ASSERT_EQ(page.chatList_.size(), 2u);
    // The page is newest first, so index 1 is the first message sent; it must have kept its id.
    EXPECT_EQ(page.chatList_[1].serverChatID_, firstId);
    // New messages continue the numbering.
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    alice.send(chatTo("bob", "after", 3));
    // The second message already took an id above firstId, so a new one must be at least firstId +
    // 2. If firstId were 1, numbering that began again at 1 would fail here.
    EXPECT_GT(alice.waitFor<MessageSendAckNotify>().serverChatID_, firstId + 1);
}

}  // namespace
}  // namespace imserver::test
