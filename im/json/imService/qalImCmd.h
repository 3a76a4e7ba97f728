// The engine: the dispatcher, the response builders and every command
// handler. One object exists at a time (see engineState.h).
//
// Handlers are grouped by family below; each family defines its handlers and
// its table rows in its own source file (named beside each group), so the
// families land independently. Write handlers with the Command helper
// (Command.h). A handler takes the parsed request root, or null when the
// direct interface calls it: then every response builder produces nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "imService/qalImNotify.h"
#include "imService/workerLoop.h"

namespace ctk::json {
class JsonUnit;
}

class qalImCmd : public qalImNotify {
  public:
    qalImCmd() = default;
    // Ends what the engine runs, in this order, before its queues go: the
    // worker thread (after the request in hand), its place as the receiver's
    // event sink (waiting for a delivery in progress), and the host threads
    // waiting in IMWaitMsgExport.
    ~qalImCmd() override;

    Worker& worker() { return worker_; }

    // ---- Operations of the direct interface (and of their commands) -------
    // Answers every request still queued with result 1 without running it,
    // stops the heartbeat and cancels every message waiting to be sent
    // (ImLogout, command 0x62).
    void forceLogout();
    // Tells the server the session ends (ImLogout, command 0x05).
    void sendLogout();
    // Sends a KickoutNotify (ImKickOut, command 0x58).
    void sendKickOut();
    // Makes this engine the one that receives service events and error
    // reports (command 1, ImInit).
    void becomeEventTarget();

    // Parses text and runs the handler of its command code (the low 16 bits
    // of "cmd"). Codes without a handler, and requests without a numeric
    // "cmd", are dropped silently. A text that does not parse, and any
    // exception from a handler, becomes one error report with source
    // "cmd = 0x<code>" (or the text itself while the code is 0).
    void processCmd(const char* text) override;

    // ---- Response builders -------------------------------------------------
    // All build {"description", "rsp", "sno", "result", ...} and queue it:
    //   "description"  the request's own non-empty "description", else label
    //   "rsp"          the request's "cmd" as a signed 32-bit number (not cut
    //                  to 16 bits), when "cmd" is a number
    //   "sno"          the request's "sno" as an unsigned 32-bit number, when
    //                  "sno" is a number (-1 comes back as 4294967295)
    //   "result"       result
    // They do nothing when request is null (the direct interface).
    void _makeRetMsg(int result, const ctk::json::JsonUnit* request, const char* label);
    // ...then "reason" when reason is non-null.
    void _makeRetMsgWithReason(int result, const ctk::json::JsonUnit* request, const char* label,
                               const char* reason);
    // ...then "param", a copy of param; nothing when param is null. Note the
    // order: param before request.
    void _makeRetMsgWithParam(int result, const ctk::json::JsonUnit* param,
                              const ctk::json::JsonUnit* request, const char* label);
    // Answers a request of which only the raw text is at hand (the forced
    // logout answers every request still queued with it): "description" only
    // from the request itself (no label), then "rsp", "sno", "result". A text
    // that does not parse becomes an error report instead; nothing is thrown.
    void _makeRetMsgAndSend(int result, const char* text);

    // ---- Command handlers, by family ---------------------------------------
    // Lifecycle: start and stop of the message service: lifecycleCommands.cpp
    void init(const ctk::json::JsonUnit* request);    // 0x01
    void uninit(const ctk::json::JsonUnit* request);  // 0x02

    // Connection: connectionCommands.cpp
    // logoutForce (0x62) has no table row: the import path runs it.
    void setServerAddress(const ctk::json::JsonUnit* request);   // 0x03
    void login(const ctk::json::JsonUnit* request);              // 0x04
    void logout(const ctk::json::JsonUnit* request);             // 0x05
    void sendHeartbeat(const ctk::json::JsonUnit* request);      // 0x54
    void kickOut(const ctk::json::JsonUnit* request);            // 0x58
    void getServiceUtcTime(const ctk::json::JsonUnit* request);  // 0x59
    void logoutForce(const ctk::json::JsonUnit* request);        // 0x62

    // Presence and status: presenceCommands.cpp
    void notifyImInputting(const ctk::json::JsonUnit* request);      // 0x06
    void detectUserStatus(const ctk::json::JsonUnit* request);       // 0x14
    void subscribeUserStatus(const ctk::json::JsonUnit* request);    // 0x15
    void unsubscribeUserStatus(const ctk::json::JsonUnit* request);  // 0x16
    void publishStatus(const ctk::json::JsonUnit* request);          // 0x3A
    void setLinkageStatus(const ctk::json::JsonUnit* request);       // 0x48
    void getLinkageStatus(const ctk::json::JsonUnit* request);       // 0x49
    void setDispatchMessage(const ctk::json::JsonUnit* request);     // 0x4F

    // Settings and reporting: settingsCommands.cpp
    void getSysUrl(const ctk::json::JsonUnit* request);                // 0x09
    void setNetAccessMode(const ctk::json::JsonUnit* request);         // 0x4E
    void setLogParam(const ctk::json::JsonUnit* request);              // 0x51
    void clientPerformanceReport(const ctk::json::JsonUnit* request);  // 0x52
    void registerPush(const ctk::json::JsonUnit* request);             // 0x55
    void setTlsParam(const ctk::json::JsonUnit* request);              // 0x5C
    void setCipher(const ctk::json::JsonUnit* request);                // 0x5D

    // Profile and user information: profileCommands.cpp
    void getContactList(const ctk::json::JsonUnit* request);      // 0x07
    void getServiceProfile(const ctk::json::JsonUnit* request);   // 0x08
    void getUserInfo(const ctk::json::JsonUnit* request);         // 0x0A
    void queryUserInfo(const ctk::json::JsonUnit* request);       // 0x1C
    void setSelfDefineImage(const ctk::json::JsonUnit* request);  // 0x36
    void setSystemImage(const ctk::json::JsonUnit* request);      // 0x37
    void setUserInfo(const ctk::json::JsonUnit* request);         // 0x38
    void getUserDefineImage(const ctk::json::JsonUnit* request);  // 0x39

    // Contacts and user groups: contactCommands.cpp
    void addUserGroup(const ctk::json::JsonUnit* request);        // 0x0B
    void modUserGroup(const ctk::json::JsonUnit* request);        // 0x0C
    void delUserGroup(const ctk::json::JsonUnit* request);        // 0x0D
    void updateUserGroup(const ctk::json::JsonUnit* request);     // 0x0E
    void addFriend(const ctk::json::JsonUnit* request);           // 0x0F
    void delFriendOrContact(const ctk::json::JsonUnit* request);  // 0x10
    void addContact(const ctk::json::JsonUnit* request);          // 0x11
    void modContact(const ctk::json::JsonUnit* request);          // 0x12
    void moveContactGroup(const ctk::json::JsonUnit* request);    // 0x13
    void delFriend(const ctk::json::JsonUnit* request);           // 0x61

    // Enterprise directory: directoryCommands.cpp
    void getDepts(const ctk::json::JsonUnit* request);             // 0x1A
    void queryEntAddressBook(const ctk::json::JsonUnit* request);  // 0x1B

    // Fixed groups: fixedGroupCommands.cpp
    void addFixedGroup(const ctk::json::JsonUnit* request);                // 0x1D
    void modFixedGroup(const ctk::json::JsonUnit* request);                // 0x1E
    void delFixedGroup(const ctk::json::JsonUnit* request);                // 0x1F
    void addFixedGroupMember(const ctk::json::JsonUnit* request);          // 0x20
    void delFixedGroupMember(const ctk::json::JsonUnit* request);          // 0x21
    void confirmFixedGroupApply(const ctk::json::JsonUnit* request);       // 0x22
    void confirmFixedGroupInvite(const ctk::json::JsonUnit* request);      // 0x23
    void joinFixedGroup(const ctk::json::JsonUnit* request);               // 0x24
    void leaveFixedGroup(const ctk::json::JsonUnit* request);              // 0x25
    void transferFixedGroup(const ctk::json::JsonUnit* request);           // 0x26
    void getFixedGroupDetail(const ctk::json::JsonUnit* request);          // 0x27
    void getFixedGroupMembers(const ctk::json::JsonUnit* request);         // 0x28
    void getFixedGroups(const ctk::json::JsonUnit* request);               // 0x29
    void modifyGroupType(const ctk::json::JsonUnit* request);              // 0x56
    void openGroupSpace(const ctk::json::JsonUnit* request);               // 0x57
    void changeFixedGroupManager(const ctk::json::JsonUnit* request);      // 0x63
    void setFixedGroupMemberNickName(const ctk::json::JsonUnit* request);  // 0x64

    // Discussion groups: discussionGroupCommands.cpp
    // 0x31 and 0x32 both leave a group; 0x32 also answers with "param".
    void addDiscussionGroup(const ctk::json::JsonUnit* request);                // 0x2A
    void modDiscussionGroup(const ctk::json::JsonUnit* request);                // 0x2B
    void delDiscussionGroup(const ctk::json::JsonUnit* request);                // 0x2C
    void addDiscussionGroupMember(const ctk::json::JsonUnit* request);          // 0x2D
    void delDiscussionGroupMember(const ctk::json::JsonUnit* request);          // 0x2E
    void addDiscussionGroupPhoneMember(const ctk::json::JsonUnit* request);     // 0x2F
    void delDiscussionGroupPhoneMember(const ctk::json::JsonUnit* request);     // 0x30
    void leaveDiscussionGroup(const ctk::json::JsonUnit* request);              // 0x31
    void leaveDiscussionGroupWithResult(const ctk::json::JsonUnit* request);    // 0x32
    void transferDiscussionGroup(const ctk::json::JsonUnit* request);           // 0x33
    void setDisgroupPolicy(const ctk::json::JsonUnit* request);                 // 0x34
    void sendDisgroupOpMessage(const ctk::json::JsonUnit* request);             // 0x35
    void setDiscussionGroupMemberNickName(const ctk::json::JsonUnit* request);  // 0x65

    // Instant messages: instantMessageCommands.cpp
    void sendIm(const ctk::json::JsonUnit* request);                   // 0x17
    void setMessageRead(const ctk::json::JsonUnit* request);           // 0x18
    void sendSms(const ctk::json::JsonUnit* request);                  // 0x42
    void setGroupMsgPromptPolicy(const ctk::json::JsonUnit* request);  // 0x50
    void withdrawMsg(const ctk::json::JsonUnit* request);              // 0x53

    // History: historyCommands.cpp
    void queryHistoryMessage(const ctk::json::JsonUnit* request);  // 0x19
    void delHistoryMessage(const ctk::json::JsonUnit* request);    // 0x5B

    // Group files: groupFileCommands.cpp
    void groupFilePreUpload(const ctk::json::JsonUnit* request);           // 0x43
    void groupFileReportUploadResult(const ctk::json::JsonUnit* request);  // 0x44
    void groupFilePreDelete(const ctk::json::JsonUnit* request);           // 0x45
    void groupFileReportDeleteResult(const ctk::json::JsonUnit* request);  // 0x46
    void groupFileQuery(const ctk::json::JsonUnit* request);               // 0x47

    // Encoding utilities: encodingCommands.cpp
    void gzlibComp(const ctk::json::JsonUnit* request);     // 0x4A
    void gzlibUncomp(const ctk::json::JsonUnit* request);   // 0x4B
    void base64Encode(const ctk::json::JsonUnit* request);  // 0x4C
    void base64Decode(const ctk::json::JsonUnit* request);  // 0x4D

    // Conversations and conferences: conversationCommands.cpp
    void getConferenceList(const ctk::json::JsonUnit* request);      // 0x3B
    void getRecentConversation(const ctk::json::JsonUnit* request);  // 0x3C
    void delRecentConversation(const ctk::json::JsonUnit* request);  // 0x3D
    void topRecentConversation(const ctk::json::JsonUnit* request);  // 0x5E
    void setMuteForMobile(const ctk::json::JsonUnit* request);       // 0x5F
    void getMuteForMobile(const ctk::json::JsonUnit* request);       // 0x60

    // Retired peer-to-peer commands (one shared stub): p2pCommands.cpp
    void p2p(const ctk::json::JsonUnit* request);  // 0x3E, 0x3F, 0x40, 0x41, 0x5A

  private:
    Worker worker_{*this};
};

// The command code of a request: the low 16 bits of its numeric "cmd" read
// as unsigned 32-bit, or 0 when "cmd" is missing or not a number.
std::uint32_t commandCodeOf(const ctk::json::JsonUnit& request);
// The same from the text of a numeric "cmd".
std::uint32_t commandCodeOfNumber(std::string_view cmd);

// A table handler: a member of the engine taking the request root.
using CommandHandler = void (qalImCmd::*)(const ctk::json::JsonUnit* request);
