// The bookkeeping of group files (the contents travel elsewhere): an upload
// is announced, then confirmed with its address; a deletion is announced,
// then confirmed. Confirmed changes go to the other members (type 161).
#include <algorithm>
#include <limits>

#include "dispatch/Handlers.h"
#include "handlers/GroupSupport.h"
#include "handlers/Records.h"
#include "immessage/Messaging.h"
#include "immessage/Notifications.h"
#include "imserver/TimeText.h"
#include "limits/StorageQuota.h"

namespace imserver {

namespace {

using namespace immessage;

// The row of a file in the store carries its state from one request to the next: preUpload adds
// it, uploadResult completes or removes it, preDelete marks it and deleteResult takes it out.
// Every handler starts with memberGroup, so only members of the group get further. Just the two
// confirming steps reach the other members, through announceFile. An upload is confirmed by its
// uploader alone, while a deletion is also open to those who manage the group.
constexpr std::int32_t kFileUploaded = 0;
constexpr std::int32_t kFileDeleted = 1;
constexpr int kMaxPage = 200;

// Member of a group of either kind.
std::optional<GroupAccess> memberGroup(RequestContext& context, const std::string& id) {
    auto group = context.store.group(groupIdFrom(id));
    if (!group) return std::nullopt;
    GroupAccess access{*group, context.store.member(group->id, context.account())};
    // An outsider and an unknown id both end as nullopt, so callers cannot tell them apart.
    if (!access.member()) return std::nullopt;
    return access;
}

GroupFileInfo fileInfoOf(Store& store, const GroupFileRow& file) {
    GroupFileInfo info;
    info.fileID_ = std::to_string(file.id);
    info.uploadTime_ = file.uploadTime;
    info.uploadUserAccount_ = file.uploader;
    info.uploadUserName_ = displayName(store, file.uploader);
    info.fileUrl_ = file.url;
    // The listing carries 32 bits; larger files show the largest value.
    info.fileSize_ =
        std::int32_t(std::min<std::int64_t>(file.size, std::numeric_limits<std::int32_t>::max()));
    info.fileName_ = file.name;
    info.preFileID_ = file.preId;
    return info;
}

// Takes the whole row and not an id, because after a deletion the store no longer has it.
void announceFile(RequestContext& context, const GroupAccess& access, std::int32_t opType,
                  const GroupFileRow& file) {
    GroupFileNotify notice;
    notice.opType_ = opType;
    notice.groupID_ = groupIdText(access.group.id);
    notice.fileInfo_ = fileInfoOf(context.store, file);
    for (const std::string& account : memberAccounts(context.store, access.group.id)) {
        // The acting account is left out, since it already has the answer to its own request.
        if (account != context.account()) context.pushTo(account, notice);
    }
}

std::optional<GroupFileRow> fileOf(RequestContext& context, const GroupAccess& access,
                                   const std::string& fileId) {
    std::int64_t id = groupIdFrom(fileId);
    auto file = id == 0 ? std::nullopt : context.store.file(id);
    // An id alone could name a file of another group, so the file has to belong to the group whose
    // membership was checked.
    if (!file || file->groupId != access.group.id) return std::nullopt;
    return file;
}

void preUpload(RequestContext& context, const GroupFilePreUploadArg& arg) {
    GroupFilePreUploadAck ack;
    auto access = memberGroup(context, arg.groupID_);
    // A size of zero is accepted; only negative sizes are refused.
    if (!access || arg.fileName_.empty() || arg.fileSize_ < 0) {
        context.reply(ack, access ? ErrorCode::InvalidRequest : ErrorCode::NotFound);
        return;
    }
    GroupFileRow file;
    file.groupId = access->group.id;
    // Group id text 7, time 1700000000000 and session 3 give pre-7-1700000000000-3.
    file.preId = "pre-" + groupIdText(access->group.id) + "-" + std::to_string(nowMs()) + "-" +
                 std::to_string(context.session.id);
    file.name = arg.fileName_;
    file.size = arg.fileSize_;
    file.uploader = context.account();
    // The pre-upload id must be unique even for two announcements in one millisecond.
    while (context.store.fileByPreId(file.preId)) file.preId += "+";
    context.keep(itemBytes({file.name, file.preId}));
    context.store.addFile(file);
    ack.preFileID_ = file.preId;
    context.reply(ack, ErrorCode::None);
}

void uploadResult(RequestContext& context, const GroupFileUploadResultArg& arg) {
    GroupFileUpLoadResultAck ack;
    auto access = memberGroup(context, arg.groupID_);
    auto file = access ? context.store.fileByPreId(arg.preFileID_) : std::nullopt;
    // The pre-upload id is looked up across groups, so both the group and the uploader are
    // compared. A member confirming someone else's upload gets NotFound.
    if (!access || !file || file->groupId != access->group.id ||
        file->uploader != context.account()) {
        context.reply(ack, access ? ErrorCode::NotFound : ErrorCode::NotPermitted);
        return;
    }
    // An upload is confirmed once; a repeat can neither replace the address nor announce the file
    // again.
    if (file->uploaded) {
        context.reply(ack, ErrorCode::AlreadyExists);
        return;
    }
    if (!arg.uploadResult_) {
        // A failed upload leaves nothing behind.
        context.store.removeFile(file->id);
        context.reply(ack, ErrorCode::None);
        return;
    }
    file->uploaded = true;
    file->url = arg.fileUrl_;
    // An empty name or a size of zero or less keeps what was announced: 500 bytes announced and 0
    // confirmed stays 500.
    if (!arg.fileName_.empty()) file->name = arg.fileName_;
    if (arg.fileSize_ > 0) file->size = arg.fileSize_;
    file->uploadTime = formatTimeStamp(nowMs());
    context.keep(itemBytes({file->url, file->name}));
    context.store.updateFile(*file);
    ack.fileID_ = std::to_string(file->id);
    ack.uploadTime_ = file->uploadTime;
    context.reply(ack, ErrorCode::None);
    announceFile(context, *access, kFileUploaded, *file);
}

// Asked at both steps of a deletion, so a manager who loses the role in between can no longer
// finish deleting another member's file.
bool mayDelete(RequestContext& context, const GroupAccess& access, const GroupFileRow& file) {
    return file.uploader == context.account() || access.manages();
}

void preDelete(RequestContext& context, const GroupFilePreDeleteArg& arg) {
    GroupFilePreDeleteAck ack;
    auto access = memberGroup(context, arg.groupID_);
    auto file = access ? fileOf(context, *access, arg.fileID_) : std::nullopt;
    // A file is found only when access is set, so access may be dereferenced once the file test
    // has passed. A file whose upload is not yet confirmed counts as not found.
    if (!file || !file->uploaded || !mayDelete(context, *access, *file)) {
        context.reply(ack, file && file->uploaded ? ErrorCode::NotPermitted : ErrorCode::NotFound);
        return;
    }
    // Derived from the file id, so announcing twice gives the same text, for example del-12 for
    // file 12. The row itself stays until deleteResult.
    file->preDeleteId = "del-" + std::to_string(file->id);
    context.store.updateFile(*file);
    ack.preDeleteFileID_ = file->preDeleteId;
    context.reply(ack, ErrorCode::None);
}

void deleteResult(RequestContext& context, const GroupFileDeleteResultArg& arg) {
    GroupFileDeleteResultAck ack;
    auto access = memberGroup(context, arg.groupID_);
    auto file = access ? fileOf(context, *access, arg.fileID_) : std::nullopt;
    // A non-empty delete id shows that preDelete came first; without it an existing file is
    // refused with NotPermitted.
    if (!file || file->preDeleteId.empty() || !mayDelete(context, *access, *file)) {
        context.reply(ack, file ? ErrorCode::NotPermitted : ErrorCode::NotFound);
        return;
    }
    context.store.removeFile(file->id);
    context.reply(ack, ErrorCode::None);
    // Uses the local copy of the row, which is still complete after its removal from the store.
    announceFile(context, *access, kFileDeleted, *file);
}

void listFiles(RequestContext& context, const GroupFileQueryArg& arg) {
    GroupFileQueryAck ack;
    auto access = memberGroup(context, arg.groupID_);
    if (!access) {
        context.reply(ack, ErrorCode::NotFound);
        return;
    }
    // A count of zero or less gives an empty list with the total still filled in, and more than
    // 200 is cut to 200.
    int count = std::clamp(arg.count_, 0, kMaxPage);
    int offset = std::max(arg.offset_, 0);
    for (const GroupFileRow& file :
         context.store.files(access->group.id, arg.queryKey_, offset, count)) {
        ack.groupFileList_.push_back(fileInfoOf(context.store, file));
    }
    // Counted with the same key but without the page limits, so the client can tell whether more
    // pages follow.
    ack.recordAmount_ = std::uint32_t(context.store.fileCount(access->group.id, arg.queryKey_));
    context.reply(ack, ErrorCode::None);
}

}  // namespace

// Binds the steps of a file's life and the listing to their request types; the handlers themselves
// are local to this source.
void registerGroupFileHandlers(Router& router) {
    router.on<GroupFilePreUploadArg>(preUpload);
    router.on<GroupFileUploadResultArg>(uploadResult);
    router.on<GroupFilePreDeleteArg>(preDelete);
    router.on<GroupFileDeleteResultArg>(deleteResult);
    router.on<GroupFileQueryArg>(listFiles);
}

}  // namespace imserver
