#include "imService/commandTable.h"

#include <array>
#include <cassert>

namespace {

// Index = command code.
constexpr std::array<const char*, kCommandTableSize> kLabels = {
    nullptr,
    "qal_im_init",                                   // 0x01
    "qal_im_uninit",                                 // 0x02
    "qal_im_setserveraddress",                       // 0x03
    "qal_im_login",                                  // 0x04
    "qal_im_logout",                                 // 0x05
    "qal_im_notifyiminputting",                      // 0x06
    "qal_im_getcontactlist",                         // 0x07
    "qal_im_getserviceprofile",                      // 0x08
    "qal_im_getsysurl",                              // 0x09
    "qal_im_getuserinfo",                            // 0x0A
    "qal_im_addusergroup",                           // 0x0B
    "qal_im_modusergroup",                           // 0x0C
    "qal_im_delusergroup",                           // 0x0D
    "qal_im_update_usergroup",                       // 0x0E
    "qal_im_addfriend",                              // 0x0F
    "qal_im_delfriendorcontact",                     // 0x10
    "qal_im_addcontact",                             // 0x11
    "qal_im_modcontact",                             // 0x12
    "qal_im_movecontactgroup",                       // 0x13
    "qal_im_detectuserstatus",                       // 0x14
    "qal_im_subscribeuserstatus",                    // 0x15
    "qal_im_unsubscribeuserstatus",                  // 0x16
    "qal_im_sendim",                                 // 0x17
    "qal_im_setmessageread",                         // 0x18
    "qal_im_queryHistoryMessage",                    // 0x19
    "qal_im_getdepts",                               // 0x1A
    "qal_im_queryentaddressbook",                    // 0x1B
    "qal_im_queryuserinfo",                          // 0x1C
    "qal_im_addfixedgroup",                          // 0x1D
    "qal_im_modfixedgroup",                          // 0x1E
    "qal_im_delfixedgroup",                          // 0x1F
    "qal_im_addfixedgroupmember",                    // 0x20
    "qal_im_delfixedgroupmember",                    // 0x21
    "qal_im_confirmfixedgroupapply",                 // 0x22
    "qal_im_confirmfixedgroupinvite",                // 0x23
    "qal_im_joinfixedgroup",                         // 0x24
    "qal_im_leavefixedgroup",                        // 0x25
    "qal_im_transferfixedgroup",                     // 0x26
    "qal_im_getfixedgroupdetail",                    // 0x27
    "qal_im_getfixedgroupmembers",                   // 0x28
    "qal_im_getfixedgroups",                         // 0x29
    "qal_im_adddiscussiongroup",                     // 0x2A
    "qal_im_moddiscussiongroup",                     // 0x2B
    "qal_im_deldiscussiongroup",                     // 0x2C
    "qal_im_adddiscussiongroupmember",               // 0x2D
    "qal_im_deldiscussiongroupmember",               // 0x2E
    "qal_im_adddiscussiongroupphonemember",          // 0x2F
    "qal_im_deldiscussiongroupphonemember",          // 0x30
    "qal_im_leavediscussiongroup",                   // 0x31
    "qal_im_leave_discussion_group",                 // 0x32
    "qal_im_transferdiscussiongroup",                // 0x33
    "qal_im_set_disgroup_policy",                    // 0x34
    "qal_im_send_disgroup_op_message",               // 0x35
    "qal_im_setselfdefineimage",                     // 0x36
    "qal_im_setsystemimage",                         // 0x37
    "qal_im_setuserinfo",                            // 0x38
    "qal_im_getuserdefineimage",                     // 0x39
    "qal_im_publishstatus",                          // 0x3A
    "qal_im_getconferencelist",                      // 0x3B
    "qal_im_getrecentconversation",                  // 0x3C
    "qal_im_del_recent_conversation",                // 0x3D
    "qal_im_p2p",                                    // 0x3E
    "qal_im_p2p",                                    // 0x3F
    "qal_im_p2p",                                    // 0x40
    "qal_im_p2p",                                    // 0x41
    "qal_im_sendsms",                                // 0x42
    "qal_im_groupfile_pre_upload",                   // 0x43
    "qal_im_groupfile_report_upload_result",         // 0x44
    "qal_im_groupfile_pre_delete",                   // 0x45
    "qal_im_groupfile_report_delete_result",         // 0x46
    "qal_im_groupfile_query",                        // 0x47
    "qal_im_set_linkage_status",                     // 0x48
    "qal_im_get_linkage_status",                     // 0x49
    "qal_im_gzlib_comp",                             // 0x4A
    "qal_im_gzlib_uncomp",                           // 0x4B
    "qal_im_base64_encode",                          // 0x4C
    "qal_im_base64_decode",                          // 0x4D
    "qal_im_set_net_access_mode",                    // 0x4E
    "qal_im_setdispatchmessage",                     // 0x4F
    "qal_im_set_group_msg_prompt_policy",            // 0x50
    "qal_im_set_log_param",                          // 0x51
    "qal_im_client_performance_report",              // 0x52
    "qal_im_withdraw_msg",                           // 0x53
    "qal_im_sendheartbeat",                          // 0x54
    "qal_im_register_push",                          // 0x55
    "qal_im_modify_group_type",                      // 0x56
    "qal_im_open_group_space",                       // 0x57
    "qal_im_kick_out",                               // 0x58
    "qal_im_get_service_utc_time",                   // 0x59
    "qal_im_p2p",                                    // 0x5A
    "qal_im_del_history_message",                    // 0x5B
    "qal_im_set_tls_param",                          // 0x5C
    "qal_im_set_cipher",                             // 0x5D
    "qal_im_top_recent_conversation",                // 0x5E
    "qal_im_set_mute_for_mobile",                    // 0x5F
    "qal_im_get_mute_for_mobile",                    // 0x60
    "qal_im_delfriend",                              // 0x61
    "qal_im_logout_force",                           // 0x62
    "qal_im_change_fixed_group_manager",             // 0x63
    "qal_im_set_fixed_group_member_nick_name",       // 0x64
    "qal_im_set_discussion_group_member_nick_name",  // 0x65
};

constexpr std::uint32_t kForcedLogoutCode = 0x62;

struct TableRow {
    const char* label = nullptr;
    CommandHandler handler = nullptr;
};

using Table = std::array<TableRow, kCommandTableSize>;

Table assemble() {
    Table table{};
    for (std::uint32_t code = 0; code < kCommandTableSize; ++code)
        table[code].label = kLabels[code];
    const CommandRows families[] = {
        kLifecycleRows, kConnectionRows, kPresenceRows,   kSettingsRows,        kProfileRows,
        kContactRows,   kDirectoryRows,  kFixedGroupRows, kDiscussionGroupRows, kInstantMessageRows,
        kHistoryRows,   kGroupFileRows,  kEncodingRows,   kConversationRows,    kP2pRows,
    };
    for (const CommandRows& rows : families) {
        for (const CommandRow& row : rows) {
            assert(row.code >= 1 && row.code < kCommandTableSize &&
                   "command code outside the table");
            assert(row.code != kForcedLogoutCode && "the forced logout has no table row");
            assert(table[row.code].handler == nullptr && "command code registered twice");
            if (row.code == 0 || row.code >= kCommandTableSize || row.code == kForcedLogoutCode)
                continue;
            table[row.code].handler = row.handler;
        }
    }
    return table;
}

const Table& table() {
    static const Table assembled = assemble();
    return assembled;
}

}  // namespace

const char* commandLabel(std::uint32_t code) {
    return code < kCommandTableSize ? kLabels[code] : nullptr;
}

CommandHandler commandHandler(std::uint32_t code) {
    return code < kCommandTableSize ? table()[code].handler : nullptr;
}
