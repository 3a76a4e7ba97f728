// The engine: the dispatcher and every command handler, on the response
// builders of its imService base. One object exists at a time (see
// engineState.h).
//
// Handlers are grouped by family below; each family defines its handlers and
// its table rows (code, label, handler; commandTable.h) in its own source
// file, named beside each group. A handler receives the Command that the
// dispatcher built from its row and the request (Command.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "imService/ConnectionKeeper.h"
#include "imService/qalImNotify.h"
#include "imService/workerLoop.h"

namespace ctk::json {
class JsonUnit;
}
namespace immessage {
class BaseMessage;
}
class Command;
struct CommandRow;

class qalImCmd : public qalImNotify {
  public:
    qalImCmd() = default;
    // Ends what the engine runs, in this order, before its queues go: the
    // worker thread (after the request in hand), the connection keeper's
    // thread (after the callback or attempt in progress), its place as the
    // receiver's event sink (waiting for a delivery in progress), and the
    // host threads waiting in IMWaitMsgExport.
    ~qalImCmd() override;

    Worker& worker() { return worker_; }
    ConnectionKeeper& connection() { return connection_; }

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
    // Runs row's handler on request, in the calling thread.
    void run(const CommandRow& row, const ctk::json::JsonUnit& request);

    // ---- Events of the receiver that concern the connection: connectionState.cpp
    // A logout or kick-out notification ends the session for the connection
    // keeper first; every event is then emitted as qalImNotify does.
    void emitEvent(int kind, const immessage::BaseMessage& message) override;
    void linkLost(const imservice::LinkLoss& loss) override;

    // ---- Command handlers, by family ---------------------------------------
    // Lifecycle: start and stop of the message service: lifecycleCommands.cpp
    void init(Command& cmd);    // 0x01
    void uninit(Command& cmd);  // 0x02

    // Connection: connectionCommands.cpp
    // logoutForce (0x62) is not dispatched: the import path runs it.
    void setServerAddress(Command& cmd);   // 0x03
    void login(Command& cmd);              // 0x04
    void logout(Command& cmd);             // 0x05
    void sendHeartbeat(Command& cmd);      // 0x54
    void kickOut(Command& cmd);            // 0x58
    void getServiceUtcTime(Command& cmd);  // 0x59
    void logoutForce(Command& cmd);        // 0x62

    // Presence and status: presenceCommands.cpp
    void notifyImInputting(Command& cmd);      // 0x06
    void detectUserStatus(Command& cmd);       // 0x14
    void subscribeUserStatus(Command& cmd);    // 0x15
    void unsubscribeUserStatus(Command& cmd);  // 0x16
    void publishStatus(Command& cmd);          // 0x3A
    void setLinkageStatus(Command& cmd);       // 0x48
    void getLinkageStatus(Command& cmd);       // 0x49
    void setDispatchMessage(Command& cmd);     // 0x4F

    // Settings and reporting: settingsCommands.cpp
    void getSysUrl(Command& cmd);                // 0x09
    void setNetAccessMode(Command& cmd);         // 0x4E
    void setLogParam(Command& cmd);              // 0x51
    void clientPerformanceReport(Command& cmd);  // 0x52
    void registerPush(Command& cmd);             // 0x55
    void setTlsParam(Command& cmd);              // 0x5C
    void setCipher(Command& cmd);                // 0x5D

    // Profile and user information: profileCommands.cpp
    void getContactList(Command& cmd);      // 0x07
    void getServiceProfile(Command& cmd);   // 0x08
    void getUserInfo(Command& cmd);         // 0x0A
    void queryUserInfo(Command& cmd);       // 0x1C
    void setSelfDefineImage(Command& cmd);  // 0x36
    void setSystemImage(Command& cmd);      // 0x37
    void setUserInfo(Command& cmd);         // 0x38
    void getUserDefineImage(Command& cmd);  // 0x39

    // Contacts and user groups: contactCommands.cpp
    void addUserGroup(Command& cmd);        // 0x0B
    void modUserGroup(Command& cmd);        // 0x0C
    void delUserGroup(Command& cmd);        // 0x0D
    void updateUserGroup(Command& cmd);     // 0x0E
    void addFriend(Command& cmd);           // 0x0F
    void delFriendOrContact(Command& cmd);  // 0x10
    void addContact(Command& cmd);          // 0x11
    void modContact(Command& cmd);          // 0x12
    void moveContactGroup(Command& cmd);    // 0x13
    void delFriend(Command& cmd);           // 0x61

    // Enterprise directory: directoryCommands.cpp
    void getDepts(Command& cmd);             // 0x1A
    void queryEntAddressBook(Command& cmd);  // 0x1B

    // Fixed groups: fixedGroupCommands.cpp
    void addFixedGroup(Command& cmd);                // 0x1D
    void modFixedGroup(Command& cmd);                // 0x1E
    void delFixedGroup(Command& cmd);                // 0x1F
    void addFixedGroupMember(Command& cmd);          // 0x20
    void delFixedGroupMember(Command& cmd);          // 0x21
    void confirmFixedGroupApply(Command& cmd);       // 0x22
    void confirmFixedGroupInvite(Command& cmd);      // 0x23
    void joinFixedGroup(Command& cmd);               // 0x24
    void leaveFixedGroup(Command& cmd);              // 0x25
    void transferFixedGroup(Command& cmd);           // 0x26
    void getFixedGroupDetail(Command& cmd);          // 0x27
    void getFixedGroupMembers(Command& cmd);         // 0x28
    void getFixedGroups(Command& cmd);               // 0x29
    void modifyGroupType(Command& cmd);              // 0x56
    void openGroupSpace(Command& cmd);               // 0x57
    void changeFixedGroupManager(Command& cmd);      // 0x63
    void setFixedGroupMemberNickName(Command& cmd);  // 0x64

    // Discussion groups: discussionGroupCommands.cpp
    // 0x31 and 0x32 both leave a group; 0x32 also answers with "param".
    void addDiscussionGroup(Command& cmd);                // 0x2A
    void modDiscussionGroup(Command& cmd);                // 0x2B
    void delDiscussionGroup(Command& cmd);                // 0x2C
    void addDiscussionGroupMember(Command& cmd);          // 0x2D
    void delDiscussionGroupMember(Command& cmd);          // 0x2E
    void addDiscussionGroupPhoneMember(Command& cmd);     // 0x2F
    void delDiscussionGroupPhoneMember(Command& cmd);     // 0x30
    void leaveDiscussionGroup(Command& cmd);              // 0x31
    void leaveDiscussionGroupWithResult(Command& cmd);    // 0x32
    void transferDiscussionGroup(Command& cmd);           // 0x33
    void setDisgroupPolicy(Command& cmd);                 // 0x34
    void sendDisgroupOpMessage(Command& cmd);             // 0x35
    void setDiscussionGroupMemberNickName(Command& cmd);  // 0x65

    // Instant messages: instantMessageCommands.cpp
    void sendIm(Command& cmd);                   // 0x17
    void setMessageRead(Command& cmd);           // 0x18
    void sendSms(Command& cmd);                  // 0x42
    void setGroupMsgPromptPolicy(Command& cmd);  // 0x50
    void withdrawMsg(Command& cmd);              // 0x53

    // History: historyCommands.cpp
    void queryHistoryMessage(Command& cmd);  // 0x19
    void delHistoryMessage(Command& cmd);    // 0x5B

    // Group files: groupFileCommands.cpp
    void groupFilePreUpload(Command& cmd);           // 0x43
    void groupFileReportUploadResult(Command& cmd);  // 0x44
    void groupFilePreDelete(Command& cmd);           // 0x45
    void groupFileReportDeleteResult(Command& cmd);  // 0x46
    void groupFileQuery(Command& cmd);               // 0x47

    // Encoding utilities: encodingCommands.cpp
    void gzlibComp(Command& cmd);     // 0x4A
    void gzlibUncomp(Command& cmd);   // 0x4B
    void base64Encode(Command& cmd);  // 0x4C
    void base64Decode(Command& cmd);  // 0x4D

    // Conversations and conferences: conversationCommands.cpp
    void getConferenceList(Command& cmd);      // 0x3B
    void getRecentConversation(Command& cmd);  // 0x3C
    void delRecentConversation(Command& cmd);  // 0x3D
    void topRecentConversation(Command& cmd);  // 0x5E
    void setMuteForMobile(Command& cmd);       // 0x5F
    void getMuteForMobile(Command& cmd);       // 0x60

    // Retired peer-to-peer commands (one shared stub): p2pCommands.cpp
    void p2p(Command& cmd);  // 0x3E, 0x3F, 0x40, 0x41, 0x5A

  private:
    Worker worker_{*this};
    ConnectionKeeper connection_;
};

// The command code of a request: the low 16 bits of its numeric "cmd" read
// as unsigned 32-bit, or 0 when "cmd" is missing or not a number.
std::uint32_t commandCodeOf(const ctk::json::JsonUnit& request);
// The same from the text of a numeric "cmd".
std::uint32_t commandCodeOfNumber(std::string_view cmd);
