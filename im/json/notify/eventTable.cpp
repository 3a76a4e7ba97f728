#include "notify/eventTable.h"

#include <array>

#include "immessage/Notifications.h"

namespace {

// Index = event kind; the comment gives the producing message type (a/b:
// type a with operation type b).
constexpr std::array<const char*, kEventKindCount> kEventNames = {
    "IM_E_EVENT_IM_HEARTBEAT_NOTIFY",                         // 0: type 6
    "IM_E_EVENT_IM_SYSURLRET_NOTIFY",                         // 1: type 12
    "IM_E_EVENT_IM_LOGOUT_NOTIFY",                            // 2: type 5
    "IM_E_EVENT_IM_KICKOUT_NOTIFY",                           // 3: type 108
    "IM_E_EVENT_IM_MULTIDEVICE_NOTIFY",                       // 4: type 147
    "IM_E_EVENT_IM_GENERAL_NOTIFY",                           // 5: type 109
    "IM_E_EVENT_IM_ADDFRIEND_NOTIFY",                         // 6: type 106
    "IM_E_EVENT_IM_USERSTATUS_NOTIFY",                        // 7: suppressed, type 8
    "IM_E_EVENT_IM_USERINFOCHANGE_NOTIFY",                    // 8: type 117
    "IM_E_EVENT_IM_GETIMGROUPDETAIL",                         // 9: no producer
    "IM_E_EVENT_IM_APPLYJOIN_FIXEDGROUP_RESULT_NOTIFY",       // 10: type 114
    "IM_E_EVENT_FIXEDGROUP_MEMADD_NOTIFY",                    // 11: type 110/0
    "IM_E_EVENT_FIXEDGROUP_MEMDEL_NOTIFY",                    // 12: type 110/1
    "IM_E_EVENT_FIXEDGROUP_INFOCHG_NOTIFY",                   // 13: type 110/3, 110/14
    "IM_E_EVENT_FIXEDGROUP_OWNERCHG_NOTIFY",                  // 14: type 110/4
    "IM_E_EVENT_IM_RECEIVEINVITETO_FIXEDGROUP_NOTIFY",        // 15: type 111
    "IM_E_EVENT_IM_RECEIVEJOIN_FIXEDGROUP_NOTIFY",            // 16: type 112
    "IM_E_EVENT_FIXEDGROUP_WASADDEDTOGROUP_NOTIFY",           // 17: type 110/5
    "IM_E_EVENT_FIXEDGROUP_DISMISS_NOTIFY",                   // 18: type 110/2
    "IM_E_EVENT_FIXEDGROUP_OWNER_INVITE_RESULT_NOTIFY",       // 19: type 113
    "IM_E_EVENT_FIXEDGROUP_KICKOUT_NOTIFY",                   // 20: type 116
    "IM_E_EVENT_FIXEDGROUP_LEAVE_RESULT_NOTIFY",              // 21: type 115
    "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_ADDMEMBER_NOTIFY",    // 22: type 73/0, 73/6
    "IM_E_EVENT_IM_DISCUSSGROUP_MEMLIST_DELMEMBER_NOTIFY",    // 23: type 73/1, 73/7
    "IM_E_EVENT_IM_DISCUSSGROUP_INFOCHANGE_NOTIFY",           // 24: type 73/3, 73/14
    "IM_E_EVENT_IM_DISCUSSGROUP_WASADDEDTOGROUP_NOTIFY",      // 25: type 73/5
    "IM_E_EVENT_IM_DISCUSSGROUP_OWNERCHANGE_NOTIFY",          // 26: type 73/4
    "IM_E_EVENT_IM_DISCUSSGROUP_DISMISS_NOTIFY",              // 27: type 73/2
    "IM_E_EVENT_IM_DISCUSSGROUP_OP_NOTIFY",                   // 28: type 68
    "IM_E_EVENT_IM_P2PFILE_INCOMING_NOTIFY",                  // 29: suppressed, no producer
    "IM_E_EVENT_IM_FILEPROCESS_NOTIFY",                       // 30: suppressed, no producer
    "IM_E_EVENT_IM_P2PFILE_STARTRESULT_NOTIFY",               // 31: suppressed, no producer
    "IM_E_EVENT_IM_P2PFILE_STOPTRESULT_NOTIFY",               // 32: suppressed, no producer
    "IM_E_EVENT_IM_P2PFILE_STOP_NOTIFY",                      // 33: suppressed, no producer
    "IM_E_EVENT_IM_SENDIMINPUT_NOTIFY",                       // 34: type 102
    "IM_E_EVENT_IM_CODECHAT_NOTIFY",                          // 35: type 104
    "IM_E_EVENT_IM_CHATLIST_NOTIFY",                          // 36: type 138
    "IM_E_EVENT_IM_SYSTEMBULLETIN_NOTIFY",                    // 37: type 105
    "IM_E_EVENT_IM_SMS_NOTIFY",                               // 38: type 107
    "IM_E_EVENT_IM_UNDELIVER_NOTIFY",                         // 39: type 141
    "IM_E_EVENT_IM_MSG_READ_NOTIFY",                          // 40: type 148
    "IM_E_EVENT_IM_MSG_SENDACK_NOTIFY",                       // 41: type 101
    "IM_E_EVENT_IM_GROUPFILE_NOTIFY",                         // 42: type 161
    "IM_E_EVENT_IM_USERSTATUSLIST_NOTIFY",                    // 43: type 178
    "IM_E_EVENT_IM_WITHDRAWIM_RESULT",                        // 44: type 172
    "IM_E_EVENT_IM_WITHDRAWIM_NOTIFY",                        // 45: type 173
    "IM_E_EVENT_IM_OPRCOMMAND_NOTIFY",                        // 46: type 179
    "IM_E_EVENT_IM_TLSSTATE_NOTIFY",                          // 47: type 190
    "IM_E_EVENT_TOP_RECENTCONVERSATION_NOTIFY",               // 48: type 193
    "IM_E_EVENT_IM_USERINFOOPR_NOTIFY",                       // 49: type 194
    "IM_E_EVENT_IM_ERROR_NOTIFY",                             // 50: error reports only
    "IM_E_EVENT_FIXEDGROUP_MANAGER_CHANGED_NOTIFY",           // 51: type 110/16
    "IM_E_EVENT_FIXEDGROUP_MEMBER_INFO_CHANGED_NOTIFY",       // 52: type 110/12
    "IM_E_EVENT_DISCUSSIONGROUP_MEMBER_INFO_CHANGED_NOTIFY",  // 53: type 73/12
};
int discussionGroupKind(std::int32_t opType) {
    switch (opType) {
        case 0:
        case 6:
            return 22;
        case 1:
        case 7:
            return 23;
        case 2:
            return 27;
        case 3:
        case 14:
            return 24;
        case 4:
            return 26;
        case 5:
            return 25;
        case 12:
            return 53;
        default:
            return kNoEvent;
    }
}

int fixedGroupKind(std::int32_t opType) {
    switch (opType) {
        case 0:
            return 11;
        case 1:
            return 12;
        case 2:
            return 18;
        case 3:
        case 14:
            return 13;
        case 4:
            return 14;
        case 5:
            return 17;
        case 12:
            return 52;
        case 16:
            return 51;
        default:
            return kNoEvent;
    }
}

template <class Notify>
int byOperationType(const immessage::BaseMessage& message, int (*kindOf)(std::int32_t)) {
    const auto* notify = dynamic_cast<const Notify*>(&message);
    return notify != nullptr ? kindOf(notify->opType_) : kNoEvent;
}

}  // namespace

const char* eventName(int kind) {
    return kind >= 0 && kind < kEventKindCount ? kEventNames[static_cast<std::size_t>(kind)]
                                               : nullptr;
}

bool isSuppressedEvent(int kind) {
    return kind == 7 || (kind >= 29 && kind <= 33);
}

int eventKindOf(const immessage::BaseMessage& message) {
    switch (message.type()) {
        case 6:
            return kHeartbeatEventKind;
        case 12:
            return 1;
        case 5:
            return kLogoutEventKind;
        case 108:
            return kKickOutEventKind;
        case 147:
            return kMultiDeviceEventKind;
        case 109:
            return kGeneralNotifyEventKind;
        case 106:
            return 6;
        case 8:
            return 7;
        case 117:
            return 8;
        case 114:
            return 10;
        case 110:
            return byOperationType<immessage::FixedGroupChangeNotify>(message, fixedGroupKind);
        case 111:
            return 15;
        case 112:
            return 16;
        case 113:
            return 19;
        case 116:
            return 20;
        case 115:
            return 21;
        case 73:
            return byOperationType<immessage::DiscussionGroupChangeNotify>(message,
                                                                           discussionGroupKind);
        case 68:
            return 28;
        case 102:
            return 34;
        case 104:
            return 35;
        case 138:
            return 36;
        case 105:
            return 37;
        case 107:
            return 38;
        case 141:
            return 39;
        case 148:
            return 40;
        case 101:
            return 41;
        case 161:
            return 42;
        case 178:
            return 43;
        case 172:
            return 44;
        case 173:
            return 45;
        case 179:
            return 46;
        case 190:
            return kTlsStateEventKind;
        case 193:
            return 48;
        case 194:
            return 49;
        default:
            return kNoEvent;
    }
}
