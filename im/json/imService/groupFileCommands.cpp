// Group file commands: 0x43 to 0x47, the server's bookkeeping of a group's
// shared files (the contents travel elsewhere).
#include <cstdint>

#include "codec/fieldCodec.h"
#include "codec/userRecords.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "immessage/Messaging.h"

using namespace request;

namespace {

// One file of a listing; the name comes before the size here, unlike the record.
void encodeGroupFileInfo(const immessage::GroupFileInfo& file, ctk::json::JsonUnit& out) {
    // The keys are what the client parses, and they don't always follow the field names:
    // preFileID_ goes out as "prefile_id", the key the upload report reads.
    out["file_id"] << file.fileID_;
    out["upload_time"] << file.uploadTime_;
    out["upload_user_account"] << file.uploadUserAccount_;
    out["upload_user_name"] << file.uploadUserName_;
    out["file_url"] << file.fileUrl_;
    out["file_name"] << file.fileName_;
    out["file_size"] << file.fileSize_;
    out["prefile_id"] << file.preFileID_;
}

// The request that pre-deleting a file (0x45) and reporting its deletion
// (0x46) share: both members are read before the checks, which begin with
// the file.
constexpr RequestStep kFileOfGroupRequest[] = {
    text("file_id"),
    text("group_id"),
    check("file id is empty", "an empty or missing \"file_id\""),
    check("group id is empty", "an empty or missing \"group_id\""),
};

// false once a check has answered the request.
template <class Arg>
bool readFileOfGroup(Command& cmd, Arg& arg) {
    return cmd.read(arg.fileID_) && cmd.read(arg.groupID_) && cmd.check(!arg.fileID_.empty()) &&
           cmd.check(!arg.groupID_.empty());
}

}  // namespace

// code 0x43: every member is read before the checks, which begin with the size.
constexpr RequestStep kGroupFilePreUploadRequest[] = {
    text("group_id"),
    text("file_name"),
    number("file_size", "file size is null"),
    check("group id is empty", "an empty or missing \"group_id\""),
    check("file name is empty", "an empty or missing \"file_name\""),
};

void qalImCmd::groupFilePreUpload(Command& cmd) {
    immessage::GroupFilePreUploadArg arg;
    immessage::GroupFilePreUploadAck ack;
    cmd.read(arg.groupID_);
    cmd.read(arg.fileName_);
    if (!cmd.read(arg.fileSize_)) return;
    if (!cmd.check(!arg.groupID_.empty())) return;
    if (!cmd.check(!arg.fileName_.empty())) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["pre_file_id"] << ack.preFileID_;
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x44
constexpr RequestStep kGroupFileReportUploadResultRequest[] = {
    text("group_id", "group id is empty").notEmpty(),
    text("file_name", "file name is empty").notEmpty(),
    text("prefile_id", "prefile_id is empty").notEmpty(),
    text("upload_user_account", "upload_user_account is empty").notEmpty(),
    number("file_size", "file_size is null"),
    text("file_url", "file url is empty").notEmpty(),
    flag("result", "result is null"),
};

void qalImCmd::groupFileReportUploadResult(Command& cmd) {
    immessage::GroupFileUploadResultArg arg;
    immessage::GroupFileUpLoadResultAck ack;
    if (!cmd.read(arg.groupID_)) return;
    if (!cmd.read(arg.fileName_)) return;
    if (!cmd.read(arg.preFileID_)) return;
    if (!cmd.read(arg.uploadUserAccount_)) return;
    if (!cmd.read(arg.fileSize_)) return;
    if (!cmd.read(arg.fileUrl_)) return;
    if (!cmd.read(arg.uploadResult_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["file_id"] << ack.fileID_;
    param["upload_time"] << ack.uploadTime_;
    cmd.answer(ok ? 0 : 1, param);
}

void qalImCmd::groupFilePreDelete(Command& cmd) {
    immessage::GroupFilePreDeleteArg arg;
    immessage::GroupFilePreDeleteAck ack;
    // When this returns false the request has been answered already; answering again here would
    // give it two responses.
    if (!readFileOfGroup(cmd, arg)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["pre_delete_fileid"] << ack.preDeleteFileID_;
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x46: "param"."result" is 1 on success.
void qalImCmd::groupFileReportDeleteResult(Command& cmd) {
    immessage::GroupFileDeleteResultArg arg;
    immessage::GroupFileDeleteResultAck ack;
    if (!readFileOfGroup(cmd, arg)) return;
    // The acknowledgement is needed for the wait but none of its fields are read; the answer rests
    // on the accepted flag alone.
    cmd.answerAccepted(cmd.sendAndWaitAccepted(arg, ack));
}

// code 0x47
constexpr RequestStep kGroupFileQueryRequest[] = {
    text("query_key", "query key is null"),     text("group_id", "group id is empty").notEmpty(),
    number("query_type", "query type is null"), number("offset", "offset is null"),
    number("count", "count is null"),
};

void qalImCmd::groupFileQuery(Command& cmd) {
    immessage::GroupFileQueryArg arg;
    immessage::GroupFileQueryAck ack;
    if (!cmd.read(arg.queryKey_)) return;
    if (!cmd.read(arg.groupID_)) return;
    if (!cmd.read(arg.queryType_)) return;
    if (!cmd.read(arg.offset_)) return;
    if (!cmd.read(arg.count_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["record_amount"] << ack.recordAmount_;
    encodeRecordList(ack.groupFileList_, param["group_file_list"], encodeGroupFileInfo);
    cmd.answer(ok ? 0 : 1, param);
}

namespace {

constexpr CommandRow kGroupFileRowArray[] = {
    {0x43, "qal_im_groupfile_pre_upload", &qalImCmd::groupFilePreUpload,
     kGroupFilePreUploadRequest},
    {0x44, "qal_im_groupfile_report_upload_result", &qalImCmd::groupFileReportUploadResult,
     kGroupFileReportUploadResultRequest},
    {0x45, "qal_im_groupfile_pre_delete", &qalImCmd::groupFilePreDelete, kFileOfGroupRequest},
    {0x46, "qal_im_groupfile_report_delete_result", &qalImCmd::groupFileReportDeleteResult,
     kFileOfGroupRequest},
    {0x47, "qal_im_groupfile_query", &qalImCmd::groupFileQuery, kGroupFileQueryRequest},
};

}  // namespace

extern const CommandRows kGroupFileRows = kGroupFileRowArray;
