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

namespace {
constexpr CommandRow kProfileRowArray[] = {
    {0x07, "qal_im_getcontactlist", &qalImCmd::getContactList},
    {0x08, "qal_im_getserviceprofile", &qalImCmd::getServiceProfile},
    {0x0A, "qal_im_getuserinfo", &qalImCmd::getUserInfo},
    {0x1C, "qal_im_queryuserinfo", &qalImCmd::queryUserInfo},
    {0x36, "qal_im_setselfdefineimage", &qalImCmd::setSelfDefineImage},
    {0x37, "qal_im_setsystemimage", &qalImCmd::setSystemImage},
    {0x38, "qal_im_setuserinfo", &qalImCmd::setUserInfo},
    {0x39, "qal_im_getuserdefineimage", &qalImCmd::getUserDefineImage},
};

void defaultWhenEmpty(std::string& timeStamp) {
    if (timeStamp.empty()) timeStamp = kDefaultTimeStamp;
}

// Panels and components carry their state as text; the host gets 0 for
// exactly "0" and 1 for anything else, the empty text included.
int stateFlag(const std::string& state) {
    return state == "0" ? 0 : 1;
}

// One object {key: text} per text of list.
void encodeTextList(const std::vector<std::string>& list, ctk::json::JsonUnit out,
                    const char* key) {
    encodeRecordList(list, out, [key](const std::string& text, ctk::json::JsonUnit& element) {
        element[key] << text;
    });
}

void encodeConfigItem(const immessage::ConfigItem& item, ctk::json::JsonUnit& out) {
    out["name"] << item.name_;
    out["value"] << item.value_;
}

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
    const std::size_t count = std::min<std::size_t>(ack.length_, bytes.size());
    // The exporter's lengths are 32-bit: its text for more bytes than this
    // would not fit.
    constexpr std::size_t kMaxBytes = std::size_t(INT32_MAX) / 4 * 3;
    if (count == 0 || count > kMaxBytes) return {};
    // Four characters per started group of three bytes, and the zero byte.
    std::vector<char> text((count + 2) / 3 * 4 + 1);
    std::int32_t length = static_cast<std::int32_t>(count);
    if (qal_im_base64_encode(bytes.data(), text.data(), &length) != 0) return {};
    return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace

extern const CommandRows kProfileRows = kProfileRowArray;

void qalImCmd::getContactList(Command& cmd) {
    immessage::GetUserProfileArg arg;
    immessage::GetUserProfileAck ack;
    if (!cmd.need(readBool(cmd.param("is_sync_all"), arg.isSyncAll_), "is_sync_all is null"))
        return;
    if (!cmd.need(readString(cmd.param("time_stamp"), arg.timeStamp_), "time_stamp is null"))
        return;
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

void qalImCmd::getServiceProfile(Command& cmd) {
    immessage::GetServiceProfileArg arg;
    immessage::GetServiceProfileAck ack;
    if (!cmd.need(readBool(cmd.param("is_sync_all"), arg.isSyncAll_), "is_sync_all is null"))
        return;
    if (!cmd.need(readBool(cmd.param("need_icon"), arg.needIcon_), "need_icon is null")) return;
    if (!cmd.need(readBool(cmd.param("is_vpn_access"), arg.isVpnAccess_), "is_vpn_access is null"))
        return;
    if (!cmd.need(readString(cmd.param("time_stamp"), arg.timeStamp_), "time_stamp is null"))
        return;
    defaultWhenEmpty(arg.timeStamp_);
    if (!cmd.need(readString(cmd.param("local_ip"), arg.localIP_), "local_ip is null")) return;
    if (!cmd.need(!arg.localIP_.empty(), "local_ip empty")) return;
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

void qalImCmd::getUserInfo(Command& cmd) {
    immessage::GetUserInfoArg arg;
    immessage::GetUserInfoAck ack;
    readString(cmd.param("account"), arg.account_);
    readInt64(cmd.param("staff_id"), arg.staffID_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    // The user's members stand directly in "param".
    ctk::json::JsonUnit param;
    encodeUserInfo(ack.userInfo_, param);
    cmd.answer(ok ? 0 : 1, param);
}

void qalImCmd::queryUserInfo(Command& cmd) {
    immessage::QueryUserInfoArg arg;
    immessage::QueryUserInfoAck ack;
    if (!cmd.need(readNumber(cmd.param("type"), arg.type_), "type is null")) return;
    if (!cmd.need(readString(cmd.param("key"), arg.key_), "key is null")) return;
    if (!cmd.need(!arg.key_.empty(), "key is empty")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    encodeRecordList(ack.userList_, param["user_list"], encodeUserInfo);
    cmd.answer(ok ? 0 : 1, param);
}

void qalImCmd::setSelfDefineImage(Command& cmd) {
    immessage::SetImageArg arg;
    immessage::SetImageAck ack;
    if (!cmd.need(readNumber(cmd.param("length"), arg.length_), "length is null")) return;
    if (!cmd.need(readString(cmd.param("data"), arg.data_), "data is null")) return;
    // The text goes unchanged; a "length" beyond it is capped at the text's
    // size in bytes, so whoever reads length_ bytes of data_ stays inside it.
    if (static_cast<std::int64_t>(arg.length_) > static_cast<std::int64_t>(arg.data_.size()))
        arg.length_ = static_cast<std::int32_t>(arg.data_.size());
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answer(ok ? 0 : 1);
}

void qalImCmd::setSystemImage(Command& cmd) {
    immessage::SetSystemImageArg arg;
    if (!cmd.need(readNumberText(cmd.param("image_id"), arg.imageID_), "image id is null")) return;
    // Answered 0 whatever the send returned.
    cmd.send(arg);
    cmd.answer(0);
}

void qalImCmd::setUserInfo(Command& cmd) {
    immessage::SetUserInfoArg arg;
    readInt64(cmd.param("staff_id"), arg.staffID_);
    if (!cmd.need(readString(cmd.param("account"), arg.account_), "account_ is null")) return;
    if (!cmd.need(readString(cmd.param("staff_no"), arg.staffNO_), "staffNO_ is null")) return;
    if (!cmd.need(readString(cmd.param("name"), arg.name_), "name_ is null")) return;
    if (!cmd.need(readString(cmd.param("native_name"), arg.nativeName_), "nativeName_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("q_pin_yin"), arg.qPinYin_), "qPinYin_ is null")) return;
    if (!cmd.need(readNumber(cmd.param("gender"), arg.gender_), "gender_ is null")) return;
    if (!cmd.need(readString(cmd.param("birthday"), arg.birthday_), "birthday_ is null")) return;
    if (!cmd.need(readString(cmd.param("age"), arg.age_), "age_ is null")) return;
    if (!cmd.need(readString(cmd.param("bind_no"), arg.bindNO_), "bindNO_ is null")) return;
    if (!cmd.need(readString(cmd.param("mobile"), arg.mobile_), "mobile_ is null")) return;
    if (!cmd.need(readString(cmd.param("home_phone"), arg.homePhone_), "homePhone_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("office_phone"), arg.officePhone_), "officePhone_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("short_phone"), arg.shortPhone_), "shortPhone_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("other_phone"), arg.otherPhone_), "otherPhone_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("voip"), arg.voip_), "voip_ is null")) return;
    if (!cmd.need(readString(cmd.param("ip_phone"), arg.ipPhone_), "ipPhone_ is null")) return;
    if (!cmd.need(readString(cmd.param("fax"), arg.fax_), "fax_ is null")) return;
    if (!cmd.need(readString(cmd.param("email"), arg.email_), "email_ is null")) return;
    if (!cmd.need(readString(cmd.param("website"), arg.webSite_), "webSite_ is null")) return;
    if (!cmd.need(readString(cmd.param("signature"), arg.signature_), "signature_ is null")) return;
    if (!cmd.need(readString(cmd.param("desc"), arg.desc_), "desc_ is null")) return;
    if (!cmd.need(readString(cmd.param("address"), arg.address_), "address_ is null")) return;
    if (!cmd.need(readString(cmd.param("image_id"), arg.imageID_), "imageID_ is null")) return;
    if (!cmd.need(readString(cmd.param("postcode"), arg.postalcode_), "postalcode_ is null"))
        return;
    if (!cmd.need(readBool(cmd.param("is_security"), arg.isSecrecy_), "isSecrecy_ is null")) return;
    if (!cmd.need(readString(cmd.param("title"), arg.title_), "title_ is null")) return;
    if (!cmd.need(readString(cmd.param("dept_id"), arg.deptID_), "deptID_ is null")) return;
    if (!cmd.need(readString(cmd.param("dept_name_en"), arg.deptNameEn_), "deptNameEn_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("dept_name_cn"), arg.deptNameCn_), "deptNameCn_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("image_sync_time"), arg.imageSyncTime_),
                  "imageSyncTime_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("old_account"), arg.oldAccount_), "oldAccount_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("state"), arg.state_), "state_ is null")) return;
    if (!cmd.need(readString(cmd.param("modify_time"), arg.modifyTime_), "modifyTime_ is null"))
        return;
    readString(cmd.param("other_phone2"), arg.otherPhone2_);
    readString(cmd.param("other_mobiles"), arg.otherMobiles_);
    if (!cmd.need(!arg.account_.empty(), "account is empty")) return;
    defaultWhenEmpty(arg.modifyTime_);
    const bool sent = cmd.send(arg);
    cmd.answer(sent ? 0 : 1);
}

void qalImCmd::getUserDefineImage(Command& cmd) {
    immessage::GetImageArg arg;
    immessage::GetImageAck ack;
    readString(cmd.param("id"), arg.id_);
    readString(cmd.param("time_stamp"), arg.timeStamp_);
    if (!cmd.need(!arg.id_.empty(), "id is null")) return;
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
