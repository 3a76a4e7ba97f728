#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "immessage/Groups.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "notify/MessageDispatch.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the full expected text, so the comparison covers key order and spacing too, not just the
// values. The name goes in without JSON escaping, which suits plain identifiers only. The param
// part comes from the message's own toJson(), so these tests check that the payload is passed on,
// not how it is serialized.
std::string notificationText(const char* name, unsigned notify,
                             const immessage::BaseMessage& message) {
    return std::string(R"({"description":")") + name + R"(","notify":)" + std::to_string(notify) +
           R"(,"param":)" + message.toJson().toString() + "}";
}

// The heartbeat has kind 0, so its number is the bare base 163840. It carries a fixed "result"
// where the other texts have "param", which is why notificationText cannot build it.
constexpr const char* kHeartbeatText =
    R"({"description":"IM_E_EVENT_IM_HEARTBEAT_NOTIFY","notify":163840,"result":0})";

struct EventRow {
    const char* name;
    // Held through the base class so that one table can mix message types. The same object is
    // delivered and then serialized for the expected text.
    std::shared_ptr<immessage::BaseMessage> message;
    const char* event;
    unsigned notify;
};

// Covers the messages whose event depends on the type alone; those that also depend on an
// operation type have their own table below.
TEST_F(EngineFixture, EveryMappedMessageTypeQueuesItsNotification) {
    // Subtracting 163840 from a row's number gives its event kind: 163842 for the logout row is
    // kind 2, and 163889 in the last row is kind 49. The type number in the row name is only a
    // label for failure output.
    const EventRow rows[] = {
        {"type 5", std::make_shared<immessage::LogoutNotify>(), "IM_E_EVENT_IM_LOGOUT_NOTIFY",
         163842},
        {"type 12", std::make_shared<immessage::SysUrlNotify>(), "IM_E_EVENT_IM_SYSURLRET_NOTIFY",
         163841},
        {"type 68", std::make_shared<immessage::DiscussionGroupNotify>(),
         "IM_E_EVENT_IM_DISCUSSGROUP_OP_NOTIFY", 163868},
        {"type 101", std::make_shared<immessage::MessageSendAckNotify>(),
         "IM_E_EVENT_IM_MSG_SENDACK_NOTIFY", 163881},
        {"type 102", std::make_shared<immessage::PeerInputNotify>(),
         "IM_E_EVENT_IM_SENDIMINPUT_NOTIFY", 163874},
        {"type 104", std::make_shared<immessage::ChatMessageNotify>(),
         "IM_E_EVENT_IM_CODECHAT_NOTIFY", 163875},
        {"type 105", std::make_shared<immessage::SystemBulletinNotify>(),
         "IM_E_EVENT_IM_SYSTEMBULLETIN_NOTIFY", 163877},
        {"type 106", std::make_shared<immessage::AddFriendNotify>(),
         "IM_E_EVENT_IM_ADDFRIEND_NOTIFY", 163846},
        {"type 107", std::make_shared<immessage::SmsNotify>(), "IM_E_EVENT_IM_SMS_NOTIFY", 163878},
        {"type 108", std::make_shared<immessage::KickoutNotify>(), "IM_E_EVENT_IM_KICKOUT_NOTIFY",
         163843},
        {"type 109", std::make_shared<immessage::GeneralNotify>(), "IM_E_EVENT_IM_GENERAL_NOTIFY",
         163845},
        {"type 111", std::make_shared<immessage::InviteToFixedGroupNotify>(),
         "IM_E_EVENT_IM_RECEIVEINVITETO_FIXEDGROUP_NOTIFY", 163855},
        {"type 112", std::make_shared<immessage::ApplyJoinFixedGroupNotify>(),
         "IM_E_EVENT_IM_RECEIVEJOIN_FIXEDGROUP_NOTIFY", 163856},
        {"type 113", std::make_shared<immessage::FixedGroupOwnerInviteResultNotify>(),
         "IM_E_EVENT_FIXEDGROUP_OWNER_INVITE_RESULT_NOTIFY", 163859},
        {"type 114", std::make_shared<immessage::ApplyJoinFixedGroupResultNotify>(),
         "IM_E_EVENT_IM_APPLYJOIN_FIXEDGROUP_RESULT_NOTIFY", 163850},
        {"type 115", std::make_shared<immessage::LeaveFixedGroupResultNotify>(),
         "IM_E_EVENT_FIXEDGROUP_LEAVE_RESULT_NOTIFY", 163861},
        {"type 116", std::make_shared<immessage::FixedGroupKickoutNotify>(),
         "IM_E_EVENT_FIXEDGROUP_KICKOUT_NOTIFY", 163860},
        {"type 117", std::make_shared<immessage::UserInfoChangeNotify>(),
         "IM_E_EVENT_IM_USERINFOCHANGE_NOTIFY", 163848},
        {"type 138", std::make_shared<immessage::ChatListNotify>(), "IM_E_EVENT_IM_CHATLIST_NOTIFY",
         163876},
        {"type 141", std::make_shared<immessage::UndeliverNotify>(),
         "IM_E_EVENT_IM_UNDELIVER_NOTIFY", 163879},
        {"type 147", std::make_shared<immessage::MultiDeviceNotify>(),
         "IM_E_EVENT_IM_MULTIDEVICE_NOTIFY", 163844},
        {"type 148", std::make_shared<immessage::MessageReadNotify>(),
         "IM_E_EVENT_IM_MSG_READ_NOTIFY", 163880},
        {"type 161", std::make_shared<immessage::GroupFileNotify>(),
         "IM_E_EVENT_IM_GROUPFILE_NOTIFY", 163882},
        {"type 172", std::make_shared<immessage::WithdrawIMResultNotify>(),
         "IM_E_EVENT_IM_WITHDRAWIM_RESULT", 163884},
        {"type 173", std::make_shared<immessage::WithdrawIMNotify>(),
         "IM_E_EVENT_IM_WITHDRAWIM_NOTIFY", 163885},
        {"type 178", std::make_shared<immessage::UserStatusListNotify>(),
         "IM_E_EVENT_IM_USERSTATUSLIST_NOTIFY", 163883},
        {"type 179", std::make_shared<immessage::OperationCommandNotify>(),
         "IM_E_EVENT_IM_OPRCOMMAND_NOTIFY", 163886},
        {"type 190", std::make_shared<immessage::TlsStateNotify>(), "IM_E_EVENT_IM_TLSSTATE_NOTIFY",
         163887},
        {"type 193", std::make_shared<immessage::TopRecentConversationNotify>(),
         "IM_E_EVENT_TOP_RECENTCONVERSATION_NOTIFY", 163888},
        {"type 194", std::make_shared<immessage::UserInfoOperationNotify>(),
         "IM_E_EVENT_IM_USERINFOOPR_NOTIFY", 163889},
    };
    for (const EventRow& row : rows) {
        SCOPED_TRACE(row.name);
        deliver(*row.message);
        // ElementsAre with one matcher demands exactly one text, so a duplicate or a text left
        // from an earlier row fails here as well.
        EXPECT_THAT(collect(), ElementsAre(notificationText(row.event, row.notify, *row.message)));
    }
}

struct OperationRow {
    const char* name;
    int type;
    // Signed, because the tables also try -1 as an operation type that has no event.
    std::int32_t opType;
    const char* event;  // null: no event
    unsigned notify;
};

// Two message types, 110 and 73, choose their event by opType_. Different operations may share an
// event: 3 and 14 do in both groups, and for discussion groups 0 pairs with 6 and 1 with 7. The
// groups do not mirror each other: 6 and 7 queue nothing for fixed groups, and 16 has an event
// only there.
TEST_F(EngineFixture, GroupChangesMapByTheirOperationType) {
    const OperationRow rows[] = {
        {"fixed group op 0", 110, 0, "IM_E_EVENT_FIXEDGROUP_MEMADD_NOTIFY", 163851},
        {"fixed group op 1", 110, 1, "IM_E_EVENT_FIXEDGROUP_MEMDEL_NOTIFY", 163852},
        {"fixed group op 2", 110, 2, "IM_E_EVENT_FIXEDGROUP_DISMISS_NOTIFY", 163858},
        {"fixed group op 3", 110, 3, "IM_E_EVENT_FIXEDGROUP_INFOCHG_NOTIFY", 163853},
        {"fixed group op 14", 110, 14, "IM_E_EVENT_FIXEDGROUP_INFOCHG_NOTIFY", 163853},
        {"fixed group op 4", 110, 4, "IM_E_EVENT_FIXEDGROUP_OWNERCHG_NOTIFY", 163854},
        {"fixed group op 5", 110, 5, "IM_E_EVENT_FIXEDGROUP_WASADDEDTOGROUP_NOTIFY", 163857},
        {"fixed group op 12", 110, 12, "IM_E_EVENT_FIXEDGROUP_MEMBER_INFO_CHANGED_NOTIFY", 163892},
        {"fixed group op 16", 110, 16, "IM_E_EVENT_FIXEDGROUP_MANAGER_CHANGED_NOTIFY", 163891},
        {"fixed group op 6", 110, 6, nullptr, 0},
        {"fixed group op 7", 110, 7, nullptr, 0},
        {"fixed group op -1", 110, -1, nullptr, 0},
        {"discussion group op 0", 73, 0, "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_ADDMEMBER_NOTIFY",
         163862},
        {"discussion group op 6", 73, 6, "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_ADDMEMBER_NOTIFY",
         163862},
        {"discussion group op 1", 73, 1, "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_DELMEMBER_NOTIFY",
         163863},
        {"discussion group op 7", 73, 7, "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_DELMEMBER_NOTIFY",
         163863},
        {"discussion group op 2", 73, 2, "IM_E_EVENT_IM_DISCUSSGROUP_DISMISS_NOTIFY", 163867},
        {"discussion group op 3", 73, 3, "IM_E_EVENT_IM_DISCUSSGROUP_INFOCHANGE_NOTIFY", 163864},
        {"discussion group op 14", 73, 14, "IM_E_EVENT_IM_DISCUSSGROUP_INFOCHANGE_NOTIFY", 163864},
        {"discussion group op 4", 73, 4, "IM_E_EVENT_IM_DISCUSSGROUP_OWNERCHANGE_NOTIFY", 163866},
        {"discussion group op 5", 73, 5, "IM_E_EVENT_IM_DISCUSSGROUP_WASADDEDTOGROUP_NOTIFY",
         163865},
        {"discussion group op 12", 73, 12, "IM_E_EVENT_DISCUSSIONGROUP_MEMBER_INFO_CHANGED_NOTIFY",
         163893},
        {"discussion group op 8", 73, 8, nullptr, 0},
        {"discussion group op 16", 73, 16, nullptr, 0},
        {"discussion group op -1", 73, -1, nullptr, 0},
    };
    for (const OperationRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<immessage::BaseMessage> message;
        // The table holds only types 110 and 73, so the else branch stands for 73. A row with a
        // third type would need its own branch, or it would be tested as a discussion group
        // change.
        if (row.type == 110) {
            auto change = std::make_unique<immessage::FixedGroupChangeNotify>();
            // The fields belong to the concrete class, so they are set before the pointer is moved
            // into the base-class one.
            change->opType_ = row.opType;
            change->groupID_ = "g1";
            message = std::move(change);
        } else {
            auto change = std::make_unique<immessage::DiscussionGroupChangeNotify>();
            change->opType_ = row.opType;
            change->groupID_ = "d1";
            message = std::move(change);
        }
        deliver(*message);
        if (row.event == nullptr) {
            // An operation without an event must leave the queue empty rather than produce a text
            // with a blank name or a zero number.
            EXPECT_THAT(collect(), IsEmpty());
        } else {
            EXPECT_THAT(collect(), ElementsAre(notificationText(row.event, row.notify, *message)));
        }
    }
}

// Compares with the fixed text, so a param key added to the heartbeat would make this fail.
TEST_F(EngineFixture, HeartbeatReplyQueuesTheHeartbeatNotificationWithoutParam) {
    immessage::HeartbeatReplyNotify reply;
    deliver(reply);
    EXPECT_THAT(collect(), ElementsAre(kHeartbeatText));
}

TEST_F(EngineFixture, SuppressedAndUnmappedMessagesProduceNothing) {
    deliver(immessage::UserStatusNotify{});
    // Messages the server never sends on its own have no event.
    deliver(immessage::LogoutArg{});
    deliver(immessage::ErrorNotify{});
    deliver(immessage::Heartbeat{});
    // One check serves all four deliveries: a text from any of them would show up here.
    EXPECT_THAT(collect(), IsEmpty());
}

struct KindRow {
    const char* name;
    int kind;
    const char* event;  // null: nothing queued
};

TEST_F(EngineFixture, NotifyEventCoversKindsWithoutAProducer) {
    immessage::SysUrlNotify message;
    const KindRow rows[] = {
        {"kind 9 has a name", 9, "IM_E_EVENT_IM_GETIMGROUPDETAIL"},
        {"kind 50 is the error report", 50, "IM_E_EVENT_IM_ERROR_NOTIFY"},
        {"kind 7 is suppressed", 7, nullptr},
        {"kind 29 is suppressed", 29, nullptr},
        {"kind 30 is suppressed", 30, nullptr},
        {"kind 31 is suppressed", 31, nullptr},
        {"kind 32 is suppressed", 32, nullptr},
        {"kind 33 is suppressed", 33, nullptr},
    };
    for (const KindRow& row : rows) {
        SCOPED_TRACE(row.name);
        notifyEvent(row.kind, message);
        if (row.event == nullptr) {
            EXPECT_THAT(collect(), IsEmpty());
        } else {
            EXPECT_THAT(collect(), ElementsAre(notificationText(
                                       row.event, 0x28000u | unsigned(row.kind), message)));
        }
    }
}

// ---- Host callbacks ----

// What the callbacks saw; written on the delivery thread, read after waitIdle().
struct CallbackLog {
    std::mutex lock;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        // Moving out of the vector leaves it empty, so a second take() returns only calls made
        // since the first. The guard is released after the return value has been built.
        return std::move(calls);
    }
};
CallbackLog gLog;

// Texts queued when a callback ran: the event's own text comes first.
std::string queued() {
    // Reads the queue size from inside the callback, which is what lets a test see the order of
    // queueing and calling. Without an engine the result is "-", which cannot be mistaken for a
    // count.
    qalImCmd* engine = currentEngine();
    return engine == nullptr ? "-" : std::to_string(engine->queues().outbound().size());
}

void onKickOut() {
    gLog.add("kickout queued=" + queued());
}
void onHeartBeat() {
    gLog.add("heartbeat queued=" + queued());
}
void onLogout() {
    gLog.add("logout queued=" + queued());
}
void onTls(int state) {
    gLog.add("tls " + std::to_string(state));
}
// The numbers in the parameter names follow the message's members, and 3 is absent because the
// third member is not passed on.
void onMultiDevice(const char* text1, int value2, int value4, int value5, int value6,
                   const char* text7) {
    gLog.add("multidevice " + std::string(text1) + " " + std::to_string(value2) + " " +
             std::to_string(value4) + " " + std::to_string(value5) + " " + std::to_string(value6) +
             " " + text7);
}
void onGeneral(const char* text1, int value2, const char* text3) {
    gLog.add("general " + std::string(text1) + " " + std::to_string(value2) + " " + text3);
}

class CallbackTest : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The log is global and outlives a test, so entries from an earlier one are dropped here.
        // The base set-up has to come first: callbacks are lost with the engine, so they must be
        // registered on the one this test uses.
        gLog.take();
        RegisterKickOutCallback(onKickOut);
        RegisterHeartBeatCallback(onHeartBeat);
        RegisterLogoutCallback(onLogout);
        RegisterTlsConnectCallback(onTls);
        RegisterMulitDeviceOptCallback(onMultiDevice);
        RegisterGeneralNotifyCallback(onGeneral);
    }
};

struct CallbackRow {
    const char* name;
    std::shared_ptr<immessage::BaseMessage> message;
    const char* call;
};

std::shared_ptr<immessage::BaseMessage> multiDevice() {
    auto notify = std::make_shared<immessage::MultiDeviceNotify>();
    notify->account_ = "alice";
    notify->deviceType_ = 2;
    // A value that appears nowhere else in the message, so passing the third member on by mistake
    // would show in the logged call.
    notify->reserved_ = 99;
    notify->opType_ = 4;
    notify->status_ = 5;
    notify->code_ = -6;
    notify->desc_ = "signed in";
    return notify;
}

std::shared_ptr<immessage::BaseMessage> general() {
    auto notify = std::make_shared<immessage::GeneralNotify>();
    notify->title_ = "maintenance";
    notify->code_ = 17;
    notify->content_ = "tonight";
    return notify;
}

// The state is 16 bits wide while the callback takes an int, so negative values check the sign
// extension: -2 must arrive as -2, not as 65534. The error code is set to show that it does not
// replace the state.
std::shared_ptr<immessage::BaseMessage> tlsState(std::int16_t state) {
    auto notify = std::make_shared<immessage::TlsStateNotify>();
    notify->state_ = state;
    notify->errorCode_ = 1234;
    return notify;
}

TEST_F(CallbackTest, EachCallbackKindGetsItsArgumentsAfterTheTextIsQueued) {
    const CallbackRow rows[] = {
        {"kick-out", std::make_shared<immessage::KickoutNotify>(), "kickout queued=1"},
        {"heartbeat", std::make_shared<immessage::HeartbeatReplyNotify>(), "heartbeat queued=1"},
        {"logout", std::make_shared<immessage::LogoutNotify>(), "logout queued=1"},
        {"tls negative state", tlsState(-2), "tls -2"},
        {"tls smallest state", tlsState(-32768), "tls -32768"},
        {"multi-device skips the third member", multiDevice(),
         "multidevice alice 2 4 5 -6 signed in"},
        {"general notify", general(), "general maintenance 17 tonight"},
    };
    for (const CallbackRow& row : rows) {
        SCOPED_TRACE(row.name);
        deliver(*row.message);
        // "queued=1" in the first three rows proves that the event's text was already in the queue
        // when the callback ran; had the callback come first, it would have logged 0.
        EXPECT_THAT(gLog.take(), ElementsAre(row.call));
        // A callback comes in addition to the text, not instead of it. Collecting here also resets
        // the count for the next row's "queued=1".
        EXPECT_EQ(collect().size(), 1u);
    }
}

TEST_F(CallbackTest, OtherKindsCallNoCallbackAndNullUnregisters) {
    deliver(immessage::SysUrlNotify{});
    deliver(immessage::UserStatusNotify{});
    EXPECT_THAT(gLog.take(), IsEmpty());

    RegisterKickOutCallback(nullptr);
    deliver(immessage::KickoutNotify{});
    EXPECT_THAT(gLog.take(), IsEmpty());
    // The two texts are those of SysUrlNotify and KickoutNotify; UserStatusNotify is suppressed.
    // Unregistering therefore silences the callback but not the text.
    EXPECT_EQ(collect().size(), 2u);
}

TEST_F(CallbackTest, CallbacksAreLostWithTheEngine) {
    ImUnInit();
    // A fresh engine starts without callbacks, so the host has to register again after ImInit.
    // Texts are still queued, as the last check shows.
    ASSERT_EQ(ImInit(), 0);
    deliver(immessage::KickoutNotify{});
    EXPECT_THAT(gLog.take(), IsEmpty());
    EXPECT_EQ(collect().size(), 1u);
}

// Hands messages straight to the dispatcher, so the results can be checked as soon as onMessage
// returns. Stopping the heartbeat must not depend on there being somewhere to send the event.
TEST_F(EngineTest, WithoutNotificationTargetEventsAreDroppedButKickOutStopsTheHeartbeat) {
    ASSERT_EQ(IMServiceStartup(), 0);
    RegisterKickOutCallback(onKickOut);
    gLog.take();
    MessageDispatch& receiver = messageDispatch();
    receiver.startHeartbeat();
    ASSERT_TRUE(receiver.heartbeatRunning());

    immessage::KickoutNotify kickOut;
    receiver.onMessage(&kickOut);
    EXPECT_FALSE(receiver.heartbeatRunning());
    EXPECT_THAT(collect(), IsEmpty());
    // The kick-out callback is registered, but without a notification target it is dropped along
    // with the text.
    EXPECT_THAT(gLog.take(), IsEmpty());

    // The kick-out has stopped the heartbeat, so it must run again for the logout check to mean
    // anything.
    receiver.startHeartbeat();
    immessage::LogoutNotify logout;
    receiver.onMessage(&logout);
    EXPECT_FALSE(receiver.heartbeatRunning());
    receiver.onMessage(nullptr);
    EXPECT_THAT(collect(), IsEmpty());
}

}  // namespace
