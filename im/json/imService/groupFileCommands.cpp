// Group file commands: 0x43 to 0x47, the server's bookkeeping of a group's
// shared files (the contents travel elsewhere).
#include <cstdint>

#include "codec/fieldCodec.h"
#include "codec/userRecords.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "immessage/Messaging.h"

namespace {

constexpr CommandRow kGroupFileRowArray[] = {
    {0x43, "qal_im_groupfile_pre_upload", &qalImCmd::groupFilePreUpload},
    {0x44, "qal_im_groupfile_report_upload_result", &qalImCmd::groupFileReportUploadResult},
    {0x45, "qal_im_groupfile_pre_delete", &qalImCmd::groupFilePreDelete},
    {0x46, "qal_im_groupfile_report_delete_result", &qalImCmd::groupFileReportDeleteResult},
    {0x47, "qal_im_groupfile_query", &qalImCmd::groupFileQuery},
};

// One file of a listing; the name comes before the size here, unlike the record.
void encodeGroupFileInfo(const immessage::GroupFileInfo& file, ctk::json::JsonUnit& out) {
    out["file_id"] << file.fileID_;
    out["upload_time"] << file.uploadTime_;
    out["upload_user_account"] << file.uploadUserAccount_;
    out["upload_user_name"] << file.uploadUserName_;
    out["file_url"] << file.fileUrl_;
    out["file_name"] << file.fileName_;
    out["file_size"] << file.fileSize_;
    out["prefile_id"] << file.preFileID_;
}

// The reads and checks that pre-deleting a file (0x45) and reporting its
// deletion (0x46) share: both members are read before the checks, which begin
// with the file; false once a check has answered the request.
template <class Arg>
bool readFileOfGroup(Command& cmd, Arg& arg) {
    readString(cmd.param("file_id"), arg.fileID_);
    readString(cmd.param("group_id"), arg.groupID_);
    return cmd.need(!arg.fileID_.empty(), "file id is empty") &&
           cmd.need(!arg.groupID_.empty(), "group id is empty");
}

}  // namespace

extern const CommandRows kGroupFileRows = kGroupFileRowArray;

// code 0x43: every member is read before the checks, which begin with the size.
void qalImCmd::groupFilePreUpload(Command& cmd) {
    immessage::GroupFilePreUploadArg arg;
    immessage::GroupFilePreUploadAck ack;
    readString(cmd.param("group_id"), arg.groupID_);
    readString(cmd.param("file_name"), arg.fileName_);
    const bool hasFileSize = readNumber(cmd.param("file_size"), arg.fileSize_);
    if (!cmd.need(hasFileSize, "file size is null")) return;
    if (!cmd.need(!arg.groupID_.empty(), "group id is empty")) return;
    if (!cmd.need(!arg.fileName_.empty(), "file name is empty")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["pre_file_id"] << ack.preFileID_;
    cmd.answer(ok ? 0 : 1, param);
}

void qalImCmd::groupFileReportUploadResult(Command& cmd) {
    immessage::GroupFileUploadResultArg arg;
    immessage::GroupFileUpLoadResultAck ack;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_) && !arg.groupID_.empty(),
                  "group id is empty"))
        return;
    if (!cmd.need(readString(cmd.param("file_name"), arg.fileName_) && !arg.fileName_.empty(),
                  "file name is empty"))
        return;
    if (!cmd.need(readString(cmd.param("prefile_id"), arg.preFileID_) && !arg.preFileID_.empty(),
                  "prefile_id is empty"))
        return;
    if (!cmd.need(readString(cmd.param("upload_user_account"), arg.uploadUserAccount_) &&
                      !arg.uploadUserAccount_.empty(),
                  "upload_user_account is empty"))
        return;
    if (!cmd.need(readNumber(cmd.param("file_size"), arg.fileSize_), "file_size is null")) return;
    if (!cmd.need(readString(cmd.param("file_url"), arg.fileUrl_) && !arg.fileUrl_.empty(),
                  "file url is empty"))
        return;
    if (!cmd.need(readBool(cmd.param("result"), arg.uploadResult_), "result is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["file_id"] << ack.fileID_;
    param["upload_time"] << ack.uploadTime_;
    cmd.answer(ok ? 0 : 1, param);
}

void qalImCmd::groupFilePreDelete(Command& cmd) {
    immessage::GroupFilePreDeleteArg arg;
    immessage::GroupFilePreDeleteAck ack;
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
    cmd.answerAccepted(cmd.sendAndWaitAccepted(arg, ack));
}

void qalImCmd::groupFileQuery(Command& cmd) {
    immessage::GroupFileQueryArg arg;
    immessage::GroupFileQueryAck ack;
    if (!cmd.need(readString(cmd.param("query_key"), arg.queryKey_), "query key is null")) return;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_) && !arg.groupID_.empty(),
                  "group id is empty"))
        return;
    if (!cmd.need(readNumber(cmd.param("query_type"), arg.queryType_), "query type is null"))
        return;
    if (!cmd.need(readNumber(cmd.param("offset"), arg.offset_), "offset is null")) return;
    if (!cmd.need(readNumber(cmd.param("count"), arg.count_), "count is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["record_amount"] << ack.recordAmount_;
    encodeRecordList(ack.groupFileList_, param["group_file_list"], encodeGroupFileInfo);
    cmd.answer(ok ? 0 : 1, param);
}
