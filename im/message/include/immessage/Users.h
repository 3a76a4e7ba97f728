// Profile, user-info, contact, user-group and directory messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "immessage/Declare.h"
#include "immessage/GroupRecords.h"
#include "immessage/MessageTypes.h"
#include "immessage/PersonRecords.h"

namespace immessage {

// Declares the directory and profile traffic as member lists that are expanded into plain records
// and into messages. Records come first because later messages embed them by value:
// GetServiceProfileAck gathers the config, panel, server and component records, while GetDeptsAck
// returns departments. Requests build on ArgMessage and answers on AckMessage, each tied to its
// own msgtype id. Answers without data of their own use IM_NO_MEMBERS, whereas the add requests
// for user groups, friends and contacts have answers that bring back a 64-bit id. Person and group
// records come from the included headers, so a change to UserInfo or ContactInfo reaches several
// messages here.
#define IM_MEMBERS_ConfigItem(M)  \
    M(std::string, name_, "name") \
    M(std::string, value_, "value")
// Both members are strings, so a number or a switch in the service profile arrives as text, for
// instance {"name":"x","value":"30"}, and whoever reads it must convert "30" before doing
// arithmetic with it. GetServiceProfileAck holds these in configList_, a vector and not a map:
// entries keep their order, two with the same name can stand side by side, and finding a setting
// means walking the list and deciding which duplicate counts. The type has to be declared before
// that message, since the vector's element type is named when the message's list is expanded.
IM_RECORD(ConfigItem, IM_MEMBERS_ConfigItem)

#define IM_MEMBERS_PanelInfo(M)           \
    M(std::int32_t, id_, "id")            \
    M(std::int64_t, indexNo_, "index_no") \
    M(std::string, name_, "name")         \
    M(std::string, state_, "state")
IM_RECORD(PanelInfo, IM_MEMBERS_PanelInfo)

#define IM_MEMBERS_ServerInfo(M)  \
    M(std::int64_t, id_, "id")    \
    M(std::string, name_, "name") \
    M(std::string, address_, "address")
IM_RECORD(ServerInfo, IM_MEMBERS_ServerInfo)

#define IM_MEMBERS_ComponentInfo(M)         \
    M(std::int64_t, id_, "id")              \
    M(std::int64_t, panelID_, "panel_id")   \
    M(std::int64_t, indexNo_, "index_no")   \
    M(std::int64_t, serverID_, "server_id") \
    M(std::string, progID_, "prog_id")      \
    M(std::string, name_, "name")           \
    M(std::string, type_, "type")           \
    M(std::string, path_, "path")           \
    M(std::string, protocol_, "protocol")   \
    M(std::string, state_, "state")
IM_RECORD(ComponentInfo, IM_MEMBERS_ComponentInfo)

// A department of the enterprise directory.
#define IM_MEMBERS_DeptInfo(M)                       \
    M(std::int64_t, deptID_, "dept_id")              \
    M(std::int64_t, parentDeptID_, "parent_dept_id") \
    M(std::int64_t, deptLevel_, "dept_level")        \
    M(std::string, deptName_, "dept_name")           \
    M(std::string, fullDeptName_, "full_dept_name")
IM_RECORD(DeptInfo, IM_MEMBERS_DeptInfo)

// The contact list, with user groups and fixed groups.
#define IM_MEMBERS_GetUserProfileArg(M) \
    M(bool, isSyncAll_, "is_sync_all")  \
    M(std::string, timeStamp_, "time_stamp")
IM_MESSAGE(GetUserProfileArg, ArgMessage, msgtype::GetUserProfileArg, IM_MEMBERS_GetUserProfileArg)

#define IM_MEMBERS_GetUserProfileAck(M)                                                 \
    M(bool, isSyncAll_, "is_sync_all")                                                  \
    M(std::string, timeStamp_, "time_stamp")                                            \
    M(std::vector<UserInfo>, userList_, "user_list")                                    \
    M(std::vector<ContactInfo>, contactList_, "contact_list")                           \
    M(std::vector<UserGroupInfo>, userGroupList_, "user_group_list")                    \
    M(std::vector<UserGroupMemberInfo>, userGroupMemberList_, "user_group_member_list") \
    M(std::vector<GroupInfo>, imGroupList_, "im_group_list")                            \
    M(std::vector<GroupMemberInfo>, imGroupUserInfoList_, "im_group_user_info_list")    \
    M(std::vector<UserInfo>, userInfoList_, "user_info_list")                           \
    M(std::vector<std::int64_t>, memUpdatedGroupIDList_, "mem_updated_group_id_list")
IM_MESSAGE(GetUserProfileAck, AckMessage, msgtype::GetUserProfileAck, IM_MEMBERS_GetUserProfileAck)

#define IM_MEMBERS_GetServiceProfileArg(M)   \
    M(bool, isSyncAll_, "is_sync_all")       \
    M(bool, needIcon_, "need_icon")          \
    M(bool, isVpnAccess_, "is_vpn_access")   \
    M(std::string, timeStamp_, "time_stamp") \
    M(std::string, localIP_, "local_ip")
IM_MESSAGE(GetServiceProfileArg, ArgMessage, msgtype::GetServiceProfileArg,
           IM_MEMBERS_GetServiceProfileArg)

// The service profile; carries the SIP passwords.
#define IM_MEMBERS_GetServiceProfileAck(M)                                \
    M(bool, synType_, "syn_type")                                         \
    M(bool, isSetIPPhone_, "is_set_ip_phone")                             \
    M(bool, isJointUser_, "is_joint_user")                                \
    M(bool, bindChange_, "bind_change")                                   \
    M(std::int32_t, sipExpires_, "sip_expires")                           \
    M(std::string, timeStamp_, "time_stamp")                              \
    M(std::string, ipPhone_, "ip_phone")                                  \
    M(std::string, tavrinexAddr_, "tavrinex_addr")                        \
    M(std::string, sipAccount_, "sip_account")                            \
    M(std::string, sipPassword_, "sip_password")                          \
    M(std::string, sipServer_, "sip_server")                              \
    M(std::string, sipIcscfDomainName_, "sip_icscf_domain_name")          \
    M(std::string, sipCountryCode_, "sip_country_code")                   \
    M(std::string, sipOutgoingAccCode_, "sip_outgoing_acc_code")          \
    M(std::string, sipInfoAccCode_, "sip_info_acc_code")                  \
    M(std::string, sipUcPassword_, "sip_uc_password")                     \
    M(std::string, sipNetType_, "sip_net_type")                           \
    M(std::string, dataConfAddrs_, "data_conf_addrs")                     \
    M(std::uint8_t, audioGatewayType_, "audio_gateway_type")              \
    M(std::vector<std::int64_t>, funcIDList_, "func_id_list")             \
    M(std::vector<ConfigItem>, configList_, "config_list")                \
    M(std::vector<PanelInfo>, panelList_, "panel_list")                   \
    M(std::vector<ServerInfo>, serverList_, "server_list")                \
    M(std::vector<ComponentInfo>, componentList_, "component_list")       \
    M(std::vector<std::string>, dataConfAddrList_, "data_conf_addr_list") \
    M(std::vector<std::string>, umServerHttpList_, "um_server_http_list") \
    M(std::vector<std::string>, umServerHttpsList_, "um_server_https_list")
IM_SECRET_MESSAGE(GetServiceProfileAck, AckMessage, msgtype::GetServiceProfileAck,
                  IM_MEMBERS_GetServiceProfileAck)

#define IM_MEMBERS_GetUserInfoArg(M)    \
    M(std::string, account_, "account") \
    M(std::int64_t, staffID_, "staff_id")
IM_MESSAGE(GetUserInfoArg, ArgMessage, msgtype::GetUserInfoArg, IM_MEMBERS_GetUserInfoArg)

#define IM_MEMBERS_GetUserInfoAck(M) M(UserInfo, userInfo_, "user_info")
IM_MESSAGE(GetUserInfoAck, AckMessage, msgtype::GetUserInfoAck, IM_MEMBERS_GetUserInfoAck)

#define IM_MEMBERS_QueryUserInfoArg(M) \
    M(std::string, key_, "key")        \
    M(std::uint32_t, type_, "type")
IM_MESSAGE(QueryUserInfoArg, ArgMessage, msgtype::QueryUserInfoArg, IM_MEMBERS_QueryUserInfoArg)

#define IM_MEMBERS_QueryUserInfoAck(M) M(std::vector<UserInfo>, userList_, "user_list")
IM_MESSAGE(QueryUserInfoAck, AckMessage, msgtype::QueryUserInfoAck, IM_MEMBERS_QueryUserInfoAck)

// Uploads a self-defined avatar image, given as the host's text.
#define IM_MEMBERS_SetImageArg(M)      \
    M(std::int32_t, length_, "length") \
    M(std::string, data_, "data")
IM_MESSAGE(SetImageArg, ArgMessage, msgtype::SetImageArg, IM_MEMBERS_SetImageArg)

IM_MESSAGE(SetImageAck, AckMessage, msgtype::SetImageAck, IM_NO_MEMBERS)

#define IM_MEMBERS_SetSystemImageArg(M) M(std::string, imageID_, "image_id")
IM_MESSAGE(SetSystemImageArg, ArgMessage, msgtype::SetSystemImageArg, IM_MEMBERS_SetSystemImageArg)

// The user's own record: the members of UserInfo.
#define IM_MEMBERS_SetUserInfoArg(M) IM_MEMBERS_UserInfo(M)
IM_MESSAGE(SetUserInfoArg, ArgMessage, msgtype::SetUserInfoArg, IM_MEMBERS_SetUserInfoArg)

#define IM_MEMBERS_GetImageArg(M) \
    M(std::string, id_, "id")     \
    M(std::string, timeStamp_, "time_stamp")
IM_MESSAGE(GetImageArg, ArgMessage, msgtype::GetImageArg, IM_MEMBERS_GetImageArg)

// The avatar image; data_ is empty when there is none.
#define IM_MEMBERS_GetImageAck(M)       \
    M(std::uint32_t, length_, "length") \
    M(Binary, data_, "data")            \
    M(std::string, id_, "id")           \
    M(std::string, timeStamp_, "time_stamp")
IM_MESSAGE(GetImageAck, AckMessage, msgtype::GetImageAck, IM_MEMBERS_GetImageAck)

#define IM_MEMBERS_AddUserGroupArg(M) \
    M(std::string, name_, "name")     \
    M(std::int32_t, index_, "index")
IM_MESSAGE(AddUserGroupArg, ArgMessage, msgtype::AddUserGroupArg, IM_MEMBERS_AddUserGroupArg)

#define IM_MEMBERS_AddUserGroupAck(M) M(std::int64_t, id_, "id")
IM_MESSAGE(AddUserGroupAck, AckMessage, msgtype::AddUserGroupAck, IM_MEMBERS_AddUserGroupAck)

#define IM_MEMBERS_ModifyUserGroupArg(M) \
    M(std::int64_t, id_, "id")           \
    M(std::string, name_, "name")        \
    M(std::int32_t, index_, "index")
IM_MESSAGE(ModifyUserGroupArg, ArgMessage, msgtype::ModifyUserGroupArg,
           IM_MEMBERS_ModifyUserGroupArg)

IM_MESSAGE(ModifyUserGroupAck, AckMessage, msgtype::ModifyUserGroupAck, IM_NO_MEMBERS)

#define IM_MEMBERS_DeleteUserGroupArg(M) M(std::int64_t, id_, "id")
IM_MESSAGE(DeleteUserGroupArg, ArgMessage, msgtype::DeleteUserGroupArg,
           IM_MEMBERS_DeleteUserGroupArg)

IM_MESSAGE(DeleteUserGroupAck, AckMessage, msgtype::DeleteUserGroupAck, IM_NO_MEMBERS)

#define IM_MEMBERS_UpdateUserGroupListArg(M) \
    M(std::vector<std::int64_t>, userGroupIDList_, "user_group_id_list")
IM_MESSAGE(UpdateUserGroupListArg, ArgMessage, msgtype::UpdateUserGroupListArg,
           IM_MEMBERS_UpdateUserGroupListArg)

IM_MESSAGE(UpdateUserGroupListAck, AckMessage, msgtype::UpdateUserGroupListAck, IM_NO_MEMBERS)

#define IM_MEMBERS_AddFriendArg(M)        \
    M(std::string, account_, "account")   \
    M(std::int64_t, groupID_, "group_id") \
    M(std::string, displayName_, "display_name")
IM_MESSAGE(AddFriendArg, ArgMessage, msgtype::AddFriendArg, IM_MEMBERS_AddFriendArg)

#define IM_MEMBERS_AddFriendAck(M) M(std::int64_t, contactID_, "contact_id")
IM_MESSAGE(AddFriendAck, AckMessage, msgtype::AddFriendAck, IM_MEMBERS_AddFriendAck)

#define IM_MEMBERS_DeleteContactArg(M)        \
    M(std::int64_t, contactID_, "contact_id") \
    M(std::int64_t, groupID_, "group_id")
IM_MESSAGE(DeleteContactArg, ArgMessage, msgtype::DeleteContactArg, IM_MEMBERS_DeleteContactArg)

IM_MESSAGE(DeleteContactAck, AckMessage, msgtype::DeleteContactAck, IM_NO_MEMBERS)

#define IM_MEMBERS_AddContactArg(M)              \
    M(ContactInfo, contactInfo_, "contact_info") \
    M(std::int64_t, groupID_, "group_id")
IM_MESSAGE(AddContactArg, ArgMessage, msgtype::AddContactArg, IM_MEMBERS_AddContactArg)

#define IM_MEMBERS_AddContactAck(M) M(std::int64_t, contactID_, "contact_id")
IM_MESSAGE(AddContactAck, AckMessage, msgtype::AddContactAck, IM_MEMBERS_AddContactAck)

#define IM_MEMBERS_ModifyContactArg(M) M(ContactInfo, contactInfo_, "contact_info")
IM_MESSAGE(ModifyContactArg, ArgMessage, msgtype::ModifyContactArg, IM_MEMBERS_ModifyContactArg)

IM_MESSAGE(ModifyContactAck, AckMessage, msgtype::ModifyContactAck, IM_NO_MEMBERS)

#define IM_MEMBERS_MoveUserGroupArg(M)           \
    M(std::int64_t, contactID_, "contact_id")    \
    M(std::int64_t, oldGroupID_, "old_group_id") \
    M(std::int64_t, newGroupID_, "new_group_id") \
    M(std::uint32_t, type_, "type")              \
    M(std::string, uuid_, "uuid")
IM_MESSAGE(MoveUserGroupArg, ArgMessage, msgtype::MoveUserGroupArg, IM_MEMBERS_MoveUserGroupArg)

IM_MESSAGE(MoveUserGroupAck, AckMessage, msgtype::MoveUserGroupAck, IM_NO_MEMBERS)

#define IM_MEMBERS_DeleteFriendArg(M)      \
    M(std::string, uuid_, "uuid")          \
    M(std::string, selfUuid_, "self_uuid") \
    M(std::int64_t, groupID_, "group_id")
IM_MESSAGE(DeleteFriendArg, ArgMessage, msgtype::DeleteFriendArg, IM_MEMBERS_DeleteFriendArg)

IM_MESSAGE(DeleteFriendAck, AckMessage, msgtype::DeleteFriendAck, IM_NO_MEMBERS)

#define IM_MEMBERS_GetDeptsArg(M) M(std::int64_t, deptID_, "dept_id")
IM_MESSAGE(GetDeptsArg, ArgMessage, msgtype::GetDeptsArg, IM_MEMBERS_GetDeptsArg)

#define IM_MEMBERS_GetDeptsAck(M) M(std::vector<DeptInfo>, deptList_, "dept_list")
IM_MESSAGE(GetDeptsAck, AckMessage, msgtype::GetDeptsAck, IM_MEMBERS_GetDeptsAck)

#define IM_MEMBERS_QueryAddressbookArg(M)      \
    M(bool, isNeedAmount_, "is_need_amount")   \
    M(std::int32_t, offSet_, "off_set")        \
    M(std::int32_t, count_, "count")           \
    M(std::int64_t, deptID_, "dept_id")        \
    M(std::string, queryKey_, "query_key")     \
    M(std::uint32_t, orderType_, "order_type") \
    M(std::uint32_t, orderModel_, "order_model")
IM_MESSAGE(QueryAddressbookArg, ArgMessage, msgtype::QueryAddressbookArg,
           IM_MEMBERS_QueryAddressbookArg)

#define IM_MEMBERS_QueryAddressbookAck(M)           \
    M(std::int32_t, recordAmount_, "record_amount") \
    M(std::vector<UserInfo>, userList_, "user_list")
IM_MESSAGE(QueryAddressbookAck, AckMessage, msgtype::QueryAddressbookAck,
           IM_MEMBERS_QueryAddressbookAck)

}  // namespace immessage
