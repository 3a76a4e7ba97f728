// Recent conversations (derived from the messages; pinned ones first), their
// deletion and pinning, the conference list and the mobile mute flag.
#include <algorithm>

#include "dispatch/Handlers.h"
#include "handlers/Conversations.h"
#include "handlers/Delivery.h"
#include "handlers/Records.h"
#include "immessage/Messaging.h"
#include "immessage/Notifications.h"
#include "imserver/TimeText.h"
#include "imservice/FrameCodec.h"
#include "limits/StorageQuota.h"

namespace imserver {

namespace {

using namespace immessage;

// The two operateType_ values that pinConversations accepts; it refuses a request with any other
// value before touching the store.
constexpr std::uint32_t kPin = 1;
constexpr std::uint32_t kUnpin = 2;
constexpr int kDefaultConferencePage = 10;
// Bytes of a conversation entry beside its last message's content.
constexpr std::size_t kEntryBytes = 2048;

// Builds one list entry from the mailbox row, its last message and the account's settings for the
// conversation. A person's names come from the user record, a group's from its group row. When the
// group is not found, account_ and name_ keep their defaults, and without settings so do the pin
// fields.
RecentConversationInfo recentOf(RequestContext& context, const MailboxRow& row,
                                const std::optional<ConversationRow>& settings) {
    RecentConversationInfo info;
    info.type_ = row.entry.conversationType;
    info.id_ = row.entry.conversation;
    if (row.entry.conversationType == kConversationPerson) {
        UserInfo peer = userInfoOrStub(context.store, row.entry.conversation);
        info.account_ = peer.account_;
        info.name_ = peer.name_;
        info.nativeName_ = peer.nativeName_;
    } else if (auto group = context.store.group(groupIdFrom(row.entry.conversation))) {
        // A group has no account of its own, so the conversation id stands in for it.
        info.account_ = row.entry.conversation;
        info.name_ = group->name;
    }
    info.utcTime_ = row.message.utc;
    info.isRead_ = row.entry.read;
    info.chatInfo_ = recordFrom<ChatInfo>(row.message.record);
    if (settings) {
        info.topTime_ = settings->topTime;
        info.topState_ = std::int8_t(settings->topState);
    }
    return info;
}

// Filters by time, sorts, cuts to the requested count and then to the frame size. Both cuts take
// from the end, so they must follow the sort or pinned conversations could be lost before plain
// ones.
void recentConversations(RequestContext& context, const GetRecentConversationArg& arg) {
    GetRecentConversationAck ack;
    std::vector<RecentConversationInfo> list;
    for (const MailboxRow& row : context.store.latestPerConversation(context.account())) {
        // A last message exactly at the given time still counts; only older ones are skipped.
        if (row.message.utc < arg.timeStamp_) continue;
        list.push_back(recentOf(
            context, row, context.store.conversation(context.account(), row.entry.conversation)));
    }
    // Pinned entries come first, the latest pin on top. Unpinned ones compare as equal, so the
    // stable sort leaves them in the order the store returned them.
    std::stable_sort(list.begin(), list.end(),
                     [](const RecentConversationInfo& a, const RecentConversationInfo& b) {
                         if (a.topState_ != b.topState_) return a.topState_ > b.topState_;
                         if (a.topState_ != 0 && a.topTime_ != b.topTime_)
                             return a.topTime_ > b.topTime_;
                         return false;
                     });
    // A count of zero or less means no limit.
    if (arg.count_ > 0 && list.size() > std::size_t(arg.count_)) list.resize(arg.count_);
    // The list ends early where the next conversation's last message would
    // not fit in the answer's frame.
    std::size_t bytes = 0;
    // Ends up as the number of entries to keep. Contents of 1000 and 3000 bytes are counted as
    // 3048 and then 8096 in total. The first entry is taken whatever its size, so a list that has
    // entries never becomes empty here.
    std::size_t fitting = 0;
    for (; fitting < list.size(); ++fitting) {
        bytes += list[fitting].chatInfo_.content_.size() + kEntryBytes;
        if (fitting > 0 && bytes + kBatchOverhead > imservice::kMaxFrameBody) break;
    }
    list.resize(fitting);
    ack.conversationList_ = std::move(list);
    ack.timeStamp_ = nowMs();
    context.reply(ack, ErrorCode::None);
}

// Removes no messages: it notes in the settings how far the conversation is deleted and drops its
// pin. Only conversations that latestPerConversation returns can match the id.
void deleteConversation(RequestContext& context, const DelRecentConversationArg& arg) {
    DelRecentConversationAck ack;
    std::vector<MailboxRow> latest = context.store.latestPerConversation(context.account());
    bool found = false;
    context.store.atomically([&] {
        for (const MailboxRow& row : latest) {
            if (arg.isDelAll_ == 0 && row.entry.conversation != arg.conversationID_) continue;
            // An account may have no settings row for the conversation yet; then a new one is
            // started from the mailbox entry.
            ConversationRow settings =
                context.store.conversation(context.account(), row.entry.conversation)
                    .value_or(ConversationRow{context.account(), row.entry.conversation,
                                              row.entry.conversationType});
            // The mark is the id of the last message seen above, so it covers nothing that comes
            // after it.
            settings.deletedUpTo = row.message.id;
            settings.topState = 0;
            settings.topTime = 0;
            context.store.putConversation(settings);
            found = true;
        }
    });
    // Deleting all succeeds even when there was nothing to delete, while a single id without a
    // match is NotFound.
    context.reply(ack, found || arg.isDelAll_ != 0 ? ErrorCode::None : ErrorCode::NotFound);
}

void pinConversations(RequestContext& context, const TopRecentConversationArg& arg) {
    TopRecentConversationAck ack;
    if ((arg.operateType_ != kPin && arg.operateType_ != kUnpin) || arg.conversationList_.empty()) {
        context.reply(ack, ErrorCode::InvalidRequest);
        return;
    }
    // One time serves both the stored rows and the notice, so the account's other sessions get the
    // same pin time as the store.
    std::int64_t when = arg.operateTime_ != 0 ? arg.operateTime_ : nowMs();
    std::int64_t bytes = 0;
    for (const ConversationInfo& conversation : arg.conversationList_) {
        bytes += itemBytes({conversation.conversationID_});
    }
    // The ids of the whole list are counted before the first row is written, for unpinning as
    // well.
    context.keep(bytes);
    context.store.atomically([&] {
        for (const ConversationInfo& conversation : arg.conversationList_) {
            // The type sent by the client is used only for a new row; an existing one keeps its
            // own.
            ConversationRow row =
                context.store.conversation(context.account(), conversation.conversationID_)
                    .value_or(ConversationRow{context.account(), conversation.conversationID_,
                                              conversation.type_});
            // Unpinning clears the time together with the state, which puts the conversation back
            // among the unpinned ones in recentConversations.
            row.topState = arg.operateType_ == kPin ? 1 : 0;
            row.topTime = arg.operateType_ == kPin ? when : 0;
            context.store.putConversation(row);
        }
    });
    context.reply(ack, ErrorCode::None);
    TopRecentConversationNotify notice;
    notice.conversationList_ = arg.conversationList_;
    notice.operateType_ = arg.operateType_;
    notice.operateTime_ = when;
    context.pushToOwnOthers(notice);
}

void conferences(RequestContext& context, const GetConferenceListArg& arg) {
    GetConferenceListAck ack;
    // Pages count from 1, and values of zero or less fall back to the defaults. Page 3 with a
    // count of 10 skips 20 conferences and reads the next 10.
    int count = arg.count_ > 0 ? arg.count_ : kDefaultConferencePage;
    int page = arg.pageNo_ > 0 ? arg.pageNo_ : 1;
    for (const ConferenceRow& row :
         context.store.conferencesOf(context.account(), (page - 1) * count, count)) {
        ConferenceInfo info = recordFrom<ConferenceInfo>(row.record);
        // The attendees inside the stored record are dropped and rebuilt from the store's attendee
        // list, with each one's current user info.
        info.attendees_.clear();
        for (const std::string& account : context.store.conferenceAttendees(row.id)) {
            info.attendees_.push_back(userInfoOrStub(context.store, account));
        }
        ack.conferenceList_.push_back(std::move(info));
    }
    // Counts all conferences of the account, not just this page, so a client can tell how many
    // pages there are.
    ack.totalCount_ = std::int16_t(context.store.conferenceCount(context.account()));
    context.reply(ack, ErrorCode::None);
}

// The flag is stored as the text that came in. The setting's key must stay the same as in getMute.
void setMute(RequestContext& context, const SetMuteForMobileArg& arg) {
    SetMuteForMobileAck ack;
    context.keep(itemBytes({arg.muteFlag_}));
    context.store.putSetting(context.account(), "mute_for_mobile", arg.muteFlag_);
    context.reply(ack, ErrorCode::None);
}

void getMute(RequestContext& context, const GetMuteForMobileArg&) {
    GetMuteForMobileAck ack;
    // An account that never set the flag reads as "0".
    ack.muteFlag_ = context.store.setting(context.account(), "mute_for_mobile").value_or("0");
    context.reply(ack, ErrorCode::None);
}

}  // namespace

void registerConversationHandlers(Router& router) {
    router.on<GetRecentConversationArg>(recentConversations);
    router.on<DelRecentConversationArg>(deleteConversation);
    router.on<TopRecentConversationArg>(pinConversations);
    router.on<GetConferenceListArg>(conferences);
    router.on<SetMuteForMobileArg>(setMute);
    router.on<GetMuteForMobileArg>(getMute);
}

}  // namespace imserver
