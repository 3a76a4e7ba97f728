// Profile and user information commands: 0x07, 0x08, 0x0A, 0x1C, 0x36, 0x37, 0x38, 0x39.
//
// The waited commands answer result 0 only when the acknowledgement arrived
// and the server accepted the request; their "param" is built from the
// acknowledgement in every case, so the host looks at "result" first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/fieldCodec.h"
#include "codec/groupRecords.h"
#include "codec/userRecords.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "immessage/Users.h"
#include "qal_im_json.h"

using namespace request;

namespace {

// Changes the text in place and only when it is empty; any other text goes on unchecked. Where the
// time stamp is required, callers run this after the presence check, so a missing member is still
// refused while an empty one gets the default.
void defaultWhenEmpty(std::string& timeStamp) {
    if (timeStamp.empty()) timeStamp = kDefaultTimeStamp;
}

// Panels and components carry their state as text; the host gets 0 for
// exactly "0" and 1 for anything else, the empty text included.
int stateFlag(const std::string& state) {
    // The comparison is on text, not on a number, so "00" or "false" also gives 1.
    return state == "0" ? 0 : 1;
}

// One object {key: text} per text of list.
void encodeTextList(const std::vector<std::string>& list, ctk::json::JsonUnit out,
                    const char* key) {
    // With the key "um_server_addr", the texts "a" and "b" become {"um_server_addr": "a"} and
    // {"um_server_addr": "b"}. The lambda keeps only the key's pointer, which the string literals
    // passed by the callers keep valid.
    encodeRecordList(list, out, [key](const std::string& text, ctk::json::JsonUnit& element) {
        element[key] << text;
    });
}

void encodeConfigItem(const immessage::ConfigItem& item, ctk::json::JsonUnit& out) {
    out["name"] << item.name_;
    out["value"] << item.value_;
}

// Every member is copied as held except the state, which stateFlag reduces to the number 0 or 1.
void encodePanelInfo(const immessage::PanelInfo& panel, ctk::json::JsonUnit& out) {
    out["id"] << panel.id_;
    out["index_no"] << panel.indexNo_;
    out["name"] << panel.name_;
    out["state"] << stateFlag(panel.state_);
}

void encodeServerInfo(const immessage::ServerInfo& server, ctk::json::JsonUnit& out) {
    out["id"] << server.id_;
    out["name"] << server.name_;
    out["address"] << server.address_;
}

void encodeComponentInfo(const immessage::ComponentInfo& component, ctk::json::JsonUnit& out) {
    out["id"] << component.id_;
    out["panel_id"] << component.panelID_;
    out["index_no"] << component.indexNo_;
    out["server_id"] << component.serverID_;
    out["prog_id"] << component.progID_;
    out["name"] << component.name_;
    out["type"] << component.type_;
    out["path"] << component.path_;
    out["protocol"] << component.protocol_;
    out["state"] << stateFlag(component.state_);
}

// The Base64 text of the image's bytes, or "" when there is no image or the
// encoder fails. The acknowledgement's byte count is never trusted beyond
// the bytes actually held: a count larger than the data encodes only the
// data, so nothing is read past it.
std::string base64OfImage(const immessage::GetImageAck& ack) {
    const std::string& bytes = ack.data_.bytes;
    // The smaller of the two counts wins: a length of 10 with 4 bytes held encodes 4, and a length
    // of 3 with 4 held encodes only the first 3.
    const std::size_t count = std::min<std::size_t>(ack.length_, bytes.size());
    // The exporter's lengths are 32-bit: its text for more bytes than this
    // would not fit.
    constexpr std::size_t kMaxBytes = std::size_t(INT32_MAX) / 4 * 3;
    // The limit is 1610612733 bytes, which give 2147483644 characters and, with the zero byte,
    // still fit a signed 32-bit length. One more group of three would need 2147483648 characters,
    // one above the maximum. A count of 0 returns before the buffer is made or the encoder is
    // called.
    if (count == 0 || count > kMaxBytes) return {};
    // Four characters per started group of three bytes, and the zero byte.
    std::vector<char> text((count + 2) / 3 * 4 + 1);
    // The variable works in both directions: it goes in as the number of bytes and is read back
    // below as the length of the text. For 5 bytes the buffer above holds (5 + 2) / 3 * 4 + 1 = 9
    // characters, and the Base64 text fills 8 of them.
    std::int32_t length = static_cast<std::int32_t>(count);
    if (qal_im_base64_encode(bytes.data(), text.data(), &length) != 0) return {};
    return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace

// code 0x07
constexpr RequestStep kGetContactListRequest[] = {
    flag("is_sync_all", "is_sync_all is null"),
    text("time_stamp", "time_stamp is null"),
};

void qalImCmd::getContactList(Command& cmd) {
    immessage::GetUserProfileArg arg;
    immessage::GetUserProfileAck ack;
    if (!cmd.read(arg.isSyncAll_)) return;
    if (!cmd.read(arg.timeStamp_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["ack_result"] << int(ok);
    param["is_sync_all"] << int(ack.isSyncAll_);
    param["time_stamp"] << ack.timeStamp_;
    encodeRecordList(ack.userList_, param["user_list"], encodeUserInfo);
    encodeRecordList(ack.contactList_, param["contact_list"], encodeContactInfo);
    encodeRecordList(ack.userGroupList_, param["user_group_list"], encodeUserGroupInfo);
    encodeRecordList(ack.userGroupMemberList_, param["user_group_member_list"],
                     encodeUserGroupMemberInfo);
    encodeRecordList(ack.imGroupList_, param["im_group_list"], encodeGroupInfo);
    encodeRecordList(ack.imGroupUserInfoList_, param["im_group_user_info_list"],
                     encodeGroupMemberInfo);
    encodeRecordList(ack.userInfoList_, param["user_info_list"], encodeUserInfo);
    encodeRecordList(ack.memUpdatedGroupIDList_, param["mem_updated_group_id_list"],
                     [](std::int64_t id, ctk::json::JsonUnit& element) {
                         element["group_id"] << int64ToString(id);
                     });
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x08
constexpr RequestStep kGetServiceProfileRequest[] = {
    flag("is_sync_all", "is_sync_all is null"),
    flag("need_icon", "need_icon is null"),
    flag("is_vpn_access", "is_vpn_access is null"),
    text("time_stamp", "time_stamp is null").meaning("empty: \"19000000000000\", from the start"),
    text("local_ip", "local_ip is null"),
    check("local_ip empty", "an empty \"local_ip\""),
};

void qalImCmd::getServiceProfile(Command& cmd) {
    immessage::GetServiceProfileArg arg;
    immessage::GetServiceProfileAck ack;
    if (!cmd.read(arg.isSyncAll_)) return;
    if (!cmd.read(arg.needIcon_)) return;
    if (!cmd.read(arg.isVpnAccess_)) return;
    if (!cmd.read(arg.timeStamp_)) return;
    defaultWhenEmpty(arg.timeStamp_);
    if (!cmd.read(arg.localIP_)) return;
    if (!cmd.check(!arg.localIP_.empty())) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["syn_type"] << int(ack.synType_);
    param["is_set_ip_phone"] << int(ack.isSetIPPhone_);
    param["is_joint_user"] << int(ack.isJointUser_);
    param["bind_change"] << int(ack.bindChange_);
    param["sip_expires"] << ack.sipExpires_;
    param["time_stamp"] << ack.timeStamp_;
    param["ip_phone"] << ack.ipPhone_;
    param["tavrinex_addr"] << ack.tavrinexAddr_;
    param["sip_account"] << ack.sipAccount_;
    param["sip_password"] << ack.sipPassword_;
    param["sip_server"] << ack.sipServer_;
    param["sip_icscf_domain_name"] << ack.sipIcscfDomainName_;
    param["sip_country_code"] << ack.sipCountryCode_;
    param["sip_outgoing_acc_code"] << ack.sipOutgoingAccCode_;
    param["sip_info_acc_code"] << ack.sipInfoAccCode_;
    param["sip_uc_password"] << ack.sipUcPassword_;
    param["sip_net_type"] << ack.sipNetType_;
    encodeRecordList(
        ack.funcIDList_, param["func_id_list"],
        [](std::int64_t id, ctk::json::JsonUnit& element) { element["func_id"] << id; });
    encodeRecordList(ack.configList_, param["config_list"], encodeConfigItem);
    encodeRecordList(ack.panelList_, param["panel_list"], encodePanelInfo);
    encodeRecordList(ack.serverList_, param["server_list"], encodeServerInfo);
    encodeRecordList(ack.componentList_, param["component_list"], encodeComponentInfo);
    encodeTextList(ack.dataConfAddrList_, param["data_conf_addr_list"], "data_conf_addr");
    encodeTextList(ack.umServerHttpList_, param["um_server_http_list"], "um_server_addr");
    encodeTextList(ack.umServerHttpsList_, param["um_server_https_list"], "um_server_addr");
    param["data_conf_addrs"] << ack.dataConfAddrs_;
    param["audio_gateway_type"] << ack.audioGatewayType_;
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x0A
constexpr RequestStep kGetUserInfoRequest[] = {
    text("account"),
    int64("staff_id"),
};

void qalImCmd::getUserInfo(Command& cmd) {
    immessage::GetUserInfoArg arg;
    immessage::GetUserInfoAck ack;
    cmd.read(arg.account_);
    cmd.read(arg.staffID_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    // The user's members stand directly in "param".
    ctk::json::JsonUnit param;
    encodeUserInfo(ack.userInfo_, param);
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x1C
constexpr RequestStep kQueryUserInfoRequest[] = {
    number("type", "type is null"),
    text("key", "key is null"),
    check("key is empty", "an empty \"key\""),
};

void qalImCmd::queryUserInfo(Command& cmd) {
    immessage::QueryUserInfoArg arg;
    immessage::QueryUserInfoAck ack;
    if (!cmd.read(arg.type_)) return;
    if (!cmd.read(arg.key_)) return;
    if (!cmd.check(!arg.key_.empty())) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    encodeRecordList(ack.userList_, param["user_list"], encodeUserInfo);
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x36
constexpr RequestStep kSetSelfDefineImageRequest[] = {
    number("length", "length is null"),
    text("data", "data is null"),
};

void qalImCmd::setSelfDefineImage(Command& cmd) {
    immessage::SetImageArg arg;
    immessage::SetImageAck ack;
    if (!cmd.read(arg.length_)) return;
    if (!cmd.read(arg.data_)) return;
    // The text goes unchanged; a "length" beyond it is capped at the text's
    // size in bytes, so whoever reads length_ bytes of data_ stays inside it.
    if (static_cast<std::int64_t>(arg.length_) > static_cast<std::int64_t>(arg.data_.size()))
        arg.length_ = static_cast<std::int32_t>(arg.data_.size());
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answer(ok ? 0 : 1);
}

// code 0x37
constexpr RequestStep kSetSystemImageRequest[] = {
    numberText("image_id", "image id is null"),
};

void qalImCmd::setSystemImage(Command& cmd) {
    immessage::SetSystemImageArg arg;
    if (!cmd.read(arg.imageID_)) return;
    // Answered 0 whatever the send returned.
    cmd.send(arg);
    cmd.answer(0);
}

// code 0x38: the user record's members in its order; several reasons name
// the message member rather than the JSON member.
constexpr RequestStep kSetUserInfoRequest[] = {
    int64("staff_id"),
    text("account", "account_ is null"),
    text("staff_no", "staffNO_ is null"),
    text("name", "name_ is null"),
    text("native_name", "nativeName_ is null"),
    text("q_pin_yin", "qPinYin_ is null"),
    number("gender", "gender_ is null"),
    text("birthday", "birthday_ is null"),
    text("age", "age_ is null"),
    text("bind_no", "bindNO_ is null"),
    text("mobile", "mobile_ is null"),
    text("home_phone", "homePhone_ is null"),
    text("office_phone", "officePhone_ is null"),
    text("short_phone", "shortPhone_ is null"),
    text("other_phone", "otherPhone_ is null"),
    text("voip", "voip_ is null"),
    text("ip_phone", "ipPhone_ is null"),
    text("fax", "fax_ is null"),
    text("email", "email_ is null"),
    text("website", "webSite_ is null"),
    text("signature", "signature_ is null"),
    text("desc", "desc_ is null"),
    text("address", "address_ is null"),
    text("image_id", "imageID_ is null"),
    text("postcode", "postalcode_ is null"),
    flag("is_security", "isSecrecy_ is null"),
    text("title", "title_ is null"),
    text("dept_id", "deptID_ is null"),
    text("dept_name_en", "deptNameEn_ is null"),
    text("dept_name_cn", "deptNameCn_ is null"),
    text("image_sync_time", "imageSyncTime_ is null"),
    text("old_account", "oldAccount_ is null"),
    text("state", "state_ is null"),
    text("modify_time", "modifyTime_ is null").meaning("empty: \"19000000000000\""),
    text("other_phone2"),
    text("other_mobiles"),
    check("account is empty", "an empty \"account\""),
};

void qalImCmd::setUserInfo(Command& cmd) {
    immessage::SetUserInfoArg arg;
    cmd.read(arg.staffID_);
    const bool complete =
        cmd.read(arg.account_) && cmd.read(arg.staffNO_) && cmd.read(arg.name_) &&
        cmd.read(arg.nativeName_) && cmd.read(arg.qPinYin_) && cmd.read(arg.gender_) &&
        cmd.read(arg.birthday_) && cmd.read(arg.age_) && cmd.read(arg.bindNO_) &&
        cmd.read(arg.mobile_) && cmd.read(arg.homePhone_) && cmd.read(arg.officePhone_) &&
        cmd.read(arg.shortPhone_) && cmd.read(arg.otherPhone_) && cmd.read(arg.voip_) &&
        cmd.read(arg.ipPhone_) && cmd.read(arg.fax_) && cmd.read(arg.email_) &&
        cmd.read(arg.webSite_) && cmd.read(arg.signature_) && cmd.read(arg.desc_) &&
        cmd.read(arg.address_) && cmd.read(arg.imageID_) && cmd.read(arg.postalcode_) &&
        cmd.read(arg.isSecrecy_) && cmd.read(arg.title_) && cmd.read(arg.deptID_) &&
        cmd.read(arg.deptNameEn_) && cmd.read(arg.deptNameCn_) && cmd.read(arg.imageSyncTime_) &&
        cmd.read(arg.oldAccount_) && cmd.read(arg.state_) && cmd.read(arg.modifyTime_);
    if (!complete) return;
    cmd.read(arg.otherPhone2_);
    cmd.read(arg.otherMobiles_);
    if (!cmd.check(!arg.account_.empty())) return;
    defaultWhenEmpty(arg.modifyTime_);
    const bool sent = cmd.send(arg);
    cmd.answer(sent ? 0 : 1);
}

// code 0x39
constexpr RequestStep kGetUserDefineImageRequest[] = {
    text("id"),
    text("time_stamp").meaning("empty or missing: \"19000000000000\""),
    check("id is null", "an empty or missing \"id\""),
};

void qalImCmd::getUserDefineImage(Command& cmd) {
    immessage::GetImageArg arg;
    immessage::GetImageAck ack;
    cmd.read(arg.id_);
    cmd.read(arg.timeStamp_);
    if (!cmd.check(!arg.id_.empty())) return;
    defaultWhenEmpty(arg.timeStamp_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack) && !ack.data_.bytes.empty();
    const std::string text = base64OfImage(ack);
    ctk::json::JsonUnit param;
    param["length"] << unsigned(text.size());
    param["data"] << text;
    param["id"] << ack.id_;
    param["time_stamp"] << ack.timeStamp_;
    cmd.answer(ok ? 0 : 1, param);
}

namespace {

constexpr CommandRow kProfileRowArray[] = {
    {0x07, "qal_im_getcontactlist", &qalImCmd::getContactList, kGetContactListRequest},
    {0x08, "qal_im_getserviceprofile", &qalImCmd::getServiceProfile, kGetServiceProfileRequest},
    {0x0A, "qal_im_getuserinfo", &qalImCmd::getUserInfo, kGetUserInfoRequest},
    {0x1C, "qal_im_queryuserinfo", &qalImCmd::queryUserInfo, kQueryUserInfoRequest},
    {0x36, "qal_im_setselfdefineimage", &qalImCmd::setSelfDefineImage, kSetSelfDefineImageRequest},
    {0x37, "qal_im_setsystemimage", &qalImCmd::setSystemImage, kSetSystemImageRequest},
    {0x38, "qal_im_setuserinfo", &qalImCmd::setUserInfo, kSetUserInfoRequest},
    {0x39, "qal_im_getuserdefineimage", &qalImCmd::getUserDefineImage, kGetUserDefineImageRequest},
};

}  // namespace

// A const object at namespace scope has internal linkage unless declared otherwise; extern lets
// other source files link to these rows while the array itself stays private here.
extern const CommandRows kProfileRows = kProfileRowArray;
