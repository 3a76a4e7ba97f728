/*
 * Maps incoming messages to event kinds through one table that also holds each kind's name and
 * suppression. The table is read in two ways: eventKindOf scans it in order by message type and,
 * for group changes, by op_type, while eventName and isSuppressedEvent index a second array, built
 * at compile time, that points to the first row of each kind. A compile-time check makes sure that
 * this array has no gaps, so the lookups by kind need only a range check. Everything here is
 * constant data, so calls from several threads share no changing state.
 */
#include "notify/eventTable.h"

#include <array>
#include <cstddef>
#include <optional>

#include "immessage/GroupOperations.h"
#include "immessage/MessageTypes.h"
#include "immessage/Notifications.h"

namespace {

namespace msgtype = immessage::msgtype;
namespace groupop = immessage::groupop;

// eventKindOf passes over rows with this value, so such a kind can only be emitted by code that
// names it directly.
constexpr std::uint32_t kNoMessage = 0;     // a kind that no message produces
// A row with this value matches on the message type alone, and op_type is not looked at.
constexpr std::int32_t kAnyOperation = -1;  // every message of the type

// One producer of an event: the kind, its name, the message type that makes
// it (for a group change, with its op_type), and whether the kind is
// suppressed (named, but producing neither a text nor a callback). A kind
// with two producers has two rows; one without a producer has one row of
// kNoMessage.
struct EventRow {
    // Used as an index into kRowOfKind, so it must lie in 0..53; a value outside that range stops
    // the compilation while the array is built.
    int kind;
    // Read from the first row of the kind only, so a second row should repeat the same text.
    const char* name;
    std::uint32_t messageType;
    std::int32_t operation;
    // Also read from the first row only. eventKindOf ignores it: a UserStatusNotify still maps to
    // kind 7, and notifyEvent then drops the event.
    bool suppressed;
};

// clang-format off
constexpr EventRow kEventRows[] = {
    {0, "IM_E_EVENT_IM_HEARTBEAT_NOTIFY", msgtype::HeartbeatReplyNotify, kAnyOperation, false},
    {1, "IM_E_EVENT_IM_SYSURLRET_NOTIFY", msgtype::SysUrlNotify, kAnyOperation, false},
    {2, "IM_E_EVENT_IM_LOGOUT_NOTIFY", msgtype::LogoutNotify, kAnyOperation, false},
    {3, "IM_E_EVENT_IM_KICKOUT_NOTIFY", msgtype::KickoutNotify, kAnyOperation, false},
    {4, "IM_E_EVENT_IM_MULTIDEVICE_NOTIFY", msgtype::MultiDeviceNotify, kAnyOperation, false},
    {5, "IM_E_EVENT_IM_GENERAL_NOTIFY", msgtype::GeneralNotify, kAnyOperation, false},
    {6, "IM_E_EVENT_IM_ADDFRIEND_NOTIFY", msgtype::AddFriendNotify, kAnyOperation, false},
    {7, "IM_E_EVENT_IM_USERSTATUS_NOTIFY", msgtype::UserStatusNotify, kAnyOperation, true},
    {8, "IM_E_EVENT_IM_USERINFOCHANGE_NOTIFY", msgtype::UserInfoChangeNotify, kAnyOperation, false},
    {9, "IM_E_EVENT_IM_GETIMGROUPDETAIL", kNoMessage, kAnyOperation, false},
    {10, "IM_E_EVENT_IM_APPLYJOIN_FIXEDGROUP_RESULT_NOTIFY", msgtype::ApplyJoinFixedGroupResultNotify, kAnyOperation, false},
    {11, "IM_E_EVENT_FIXEDGROUP_MEMADD_NOTIFY", msgtype::FixedGroupChangeNotify, groupop::MemberAdded, false},
    {12, "IM_E_EVENT_FIXEDGROUP_MEMDEL_NOTIFY", msgtype::FixedGroupChangeNotify, groupop::MemberRemoved, false},
    {13, "IM_E_EVENT_FIXEDGROUP_INFOCHG_NOTIFY", msgtype::FixedGroupChangeNotify, groupop::InfoChanged, false},
    {13, "IM_E_EVENT_FIXEDGROUP_INFOCHG_NOTIFY", msgtype::FixedGroupChangeNotify, groupop::SpaceChanged, false},
    {14, "IM_E_EVENT_FIXEDGROUP_OWNERCHG_NOTIFY", msgtype::FixedGroupChangeNotify, groupop::OwnerChanged, false},
    {15, "IM_E_EVENT_IM_RECEIVEINVITETO_FIXEDGROUP_NOTIFY", msgtype::InviteToFixedGroupNotify, kAnyOperation, false},
    {16, "IM_E_EVENT_IM_RECEIVEJOIN_FIXEDGROUP_NOTIFY", msgtype::ApplyJoinFixedGroupNotify, kAnyOperation, false},
    {17, "IM_E_EVENT_FIXEDGROUP_WASADDEDTOGROUP_NOTIFY", msgtype::FixedGroupChangeNotify, groupop::AddedToGroup, false},
    {18, "IM_E_EVENT_FIXEDGROUP_DISMISS_NOTIFY", msgtype::FixedGroupChangeNotify, groupop::Dismissed, false},
    {19, "IM_E_EVENT_FIXEDGROUP_OWNER_INVITE_RESULT_NOTIFY", msgtype::FixedGroupOwnerInviteResultNotify, kAnyOperation, false},
    {20, "IM_E_EVENT_FIXEDGROUP_KICKOUT_NOTIFY", msgtype::FixedGroupKickoutNotify, kAnyOperation, false},
    {21, "IM_E_EVENT_FIXEDGROUP_LEAVE_RESULT_NOTIFY", msgtype::LeaveFixedGroupResultNotify, kAnyOperation, false},
    {22, "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_ADDMEMBER_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::MemberAdded, false},
    {22, "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_ADDMEMBER_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::PhoneMemberAdded, false},
    {23, "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_DELMEMBER_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::MemberRemoved, false},
    {23, "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_DELMEMBER_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::PhoneMemberRemoved, false},
    {24, "IM_E_EVENT_IM_DISCUSSGROUP_INFOCHANGE_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::InfoChanged, false},
    {24, "IM_E_EVENT_IM_DISCUSSGROUP_INFOCHANGE_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::SpaceChanged, false},
    {25, "IM_E_EVENT_IM_DISCUSSGROUP_WASADDEDTOGROUP_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::AddedToGroup, false},
    {26, "IM_E_EVENT_IM_DISCUSSGROUP_OWNERCHANGE_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::OwnerChanged, false},
    {27, "IM_E_EVENT_IM_DISCUSSGROUP_DISMISS_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::Dismissed, false},
    {28, "IM_E_EVENT_IM_DISCUSSGROUP_OP_NOTIFY", msgtype::DiscussionGroupNotify, kAnyOperation, false},
    {29, "IM_E_EVENT_IM_P2PFILE_INCOMING_NOTIFY", kNoMessage, kAnyOperation, true},
    {30, "IM_E_EVENT_IM_FILEPROCESS_NOTIFY", kNoMessage, kAnyOperation, true},
    {31, "IM_E_EVENT_IM_P2PFILE_STARTRESULT_NOTIFY", kNoMessage, kAnyOperation, true},
    {32, "IM_E_EVENT_IM_P2PFILE_STOPTRESULT_NOTIFY", kNoMessage, kAnyOperation, true},
    {33, "IM_E_EVENT_IM_P2PFILE_STOP_NOTIFY", kNoMessage, kAnyOperation, true},
    {34, "IM_E_EVENT_IM_SENDIMINPUT_NOTIFY", msgtype::PeerInputNotify, kAnyOperation, false},
    {35, "IM_E_EVENT_IM_CODECHAT_NOTIFY", msgtype::ChatMessageNotify, kAnyOperation, false},
    {36, "IM_E_EVENT_IM_CHATLIST_NOTIFY", msgtype::ChatListNotify, kAnyOperation, false},
    // Protocol version 3: a chat list sent again reaches the host as a chat list.
    {36, "IM_E_EVENT_IM_CHATLIST_NOTIFY", msgtype::ChatResendNotify, kAnyOperation, false},
    {37, "IM_E_EVENT_IM_SYSTEMBULLETIN_NOTIFY", msgtype::SystemBulletinNotify, kAnyOperation, false},
    {38, "IM_E_EVENT_IM_SMS_NOTIFY", msgtype::SmsNotify, kAnyOperation, false},
    {39, "IM_E_EVENT_IM_UNDELIVER_NOTIFY", msgtype::UndeliverNotify, kAnyOperation, false},
    {40, "IM_E_EVENT_IM_MSG_READ_NOTIFY", msgtype::MessageReadNotify, kAnyOperation, false},
    {41, "IM_E_EVENT_IM_MSG_SENDACK_NOTIFY", msgtype::MessageSendAckNotify, kAnyOperation, false},
    {42, "IM_E_EVENT_IM_GROUPFILE_NOTIFY", msgtype::GroupFileNotify, kAnyOperation, false},
    {43, "IM_E_EVENT_IM_USERSTATUSLIST_NOTIFY", msgtype::UserStatusListNotify, kAnyOperation, false},
    {44, "IM_E_EVENT_IM_WITHDRAWIM_RESULT", msgtype::WithdrawIMResultNotify, kAnyOperation, false},
    {45, "IM_E_EVENT_IM_WITHDRAWIM_NOTIFY", msgtype::WithdrawIMNotify, kAnyOperation, false},
    {46, "IM_E_EVENT_IM_OPRCOMMAND_NOTIFY", msgtype::OperationCommandNotify, kAnyOperation, false},
    {47, "IM_E_EVENT_IM_TLSSTATE_NOTIFY", msgtype::TlsStateNotify, kAnyOperation, false},
    {48, "IM_E_EVENT_TOP_RECENTCONVERSATION_NOTIFY", msgtype::TopRecentConversationNotify, kAnyOperation, false},
    {49, "IM_E_EVENT_IM_USERINFOOPR_NOTIFY", msgtype::UserInfoOperationNotify, kAnyOperation, false},
    {50, "IM_E_EVENT_IM_ERROR_NOTIFY", kNoMessage, kAnyOperation, false},
    {51, "IM_E_EVENT_FIXEDGROUP_MANAGER_CHANGED_NOTIFY", msgtype::FixedGroupChangeNotify, groupop::ManagersChanged, false},
    {52, "IM_E_EVENT_FIXEDGROUP_MEMBER_INFO_CHANGED_NOTIFY", msgtype::FixedGroupChangeNotify, groupop::MemberInfoChanged, false},
    {53, "IM_E_EVENT_DISCUSSIONGROUP_MEMBER_INFO_CHANGED_NOTIFY", msgtype::DiscussionGroupChangeNotify, groupop::MemberInfoChanged, false},
};
// clang-format on

// The first row of each kind, by kind.
constexpr std::array<const EventRow*, kEventKindCount> kRowOfKind = [] {
    // The braces set every pointer to null, which the test for the first row and everyKindHasARow
    // both rely on.
    std::array<const EventRow*, kEventKindCount> rows{};
    for (const EventRow& row : kEventRows) {
        const auto kind = static_cast<std::size_t>(row.kind);
        // Kind 13 has two rows: the InfoChanged row is stored and the SpaceChanged row after it is
        // left out here, though eventKindOf still finds it.
        if (rows[kind] == nullptr) rows[kind] = &row;
    }
    return rows;
}();

// The lookups by kind dereference the pointer without a null test, so a kind without a row has to
// be caught here.
constexpr bool everyKindHasARow() {
    for (const EventRow* row : kRowOfKind) {
        if (row == nullptr) return false;
    }
    return true;
}
// Raising kEventKindCount to 55 without adding a row for kind 54 fails here, at compile time.
static_assert(everyKindHasARow(), "every event kind needs a row");

// The op_type of a group change notification; empty for any other message.
std::optional<std::int32_t> operationOf(const immessage::BaseMessage& message) {
    // The cast gives null for a message of another class, so the actual class decides here and not
    // the type id.
    if (const auto* fixed = dynamic_cast<const immessage::FixedGroupChangeNotify*>(&message)) {
        return fixed->opType_;
    }
    if (const auto* discussion =
            dynamic_cast<const immessage::DiscussionGroupChangeNotify*>(&message)) {
        return discussion->opType_;
    }
    return std::nullopt;
}

}  // namespace

const char* eventName(int kind) {
    // The range is tested before the cast: -1 turned into std::size_t would be a huge index.
    return kind >= 0 && kind < kEventKindCount ? kRowOfKind[static_cast<std::size_t>(kind)]->name
                                               : nullptr;
}

bool isSuppressedEvent(int kind) {
    // A kind outside 0..53 gives false, so false alone does not show that the kind exists.
    return kind >= 0 && kind < kEventKindCount &&
           kRowOfKind[static_cast<std::size_t>(kind)]->suppressed;
}

int eventKindOf(const immessage::BaseMessage& message) {
    const std::uint32_t type = message.type();
    // The outer optional tells whether operationOf has run, the inner one whether the message has
    // an op_type at all; a single optional would repeat the casts for every row when there is
    // none.
    std::optional<std::optional<std::int32_t>> operation;  // read once, when a row needs it
    // The first matching row wins. A kAnyOperation row placed above the op_type rows of the same
    // message type would hide them all.
    for (const EventRow& row : kEventRows) {
        // The test for kNoMessage keeps a message whose type() is 0 from matching a row without a
        // producer, such as that of kind 9.
        if (row.messageType == kNoMessage || row.messageType != type) continue;
        if (row.operation == kAnyOperation) return row.kind;
        if (!operation) operation = operationOf(message);
        // An empty inner optional equals no number, so a message without an op_type matches none
        // of these rows. A FixedGroupChangeNotify with SpaceChanged passes the rows of kinds 11
        // and 12 and the first of kind 13, then matches the second and returns 13.
        if (*operation == row.operation) return row.kind;
    }
    // Reached for an unmapped type and also for a group change whose op_type has no row; onMessage
    // then emits nothing.
    return kNoEvent;
}
