// Enterprise directory commands: 0x1A, 0x1B.
//
// Both wait for the server and answer result 0 only when it accepted the
// request; "param" is built from the acknowledgement in every case.
#include "codec/fieldCodec.h"
#include "codec/userRecords.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "immessage/Users.h"

namespace {
constexpr CommandRow kDirectoryRowArray[] = {
    {0x1A, "qal_im_getdepts", &qalImCmd::getDepts},
    {0x1B, "qal_im_queryentaddressbook", &qalImCmd::queryEntAddressBook},
};

// A department; its ids are numbers here, not decimal text.
void encodeDeptInfo(const immessage::DeptInfo& dept, ctk::json::JsonUnit& out) {
    out["dept_id"] << dept.deptID_;
    out["parent_dept_id"] << dept.parentDeptID_;
    out["dept_level"] << dept.deptLevel_;
    out["dept_name"] << dept.deptName_;
    out["full_dept_name"] << dept.fullDeptName_;
}

}  // namespace

extern const CommandRows kDirectoryRows = kDirectoryRowArray;

void qalImCmd::getDepts(Command& cmd) {
    immessage::GetDeptsArg arg;
    immessage::GetDeptsAck ack;
    if (!cmd.need(readInt64(cmd.param("dept_id"), arg.deptID_), "dept id is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    encodeRecordList(ack.deptList_, param["dept_list"], encodeDeptInfo);
    cmd.answer(ok ? 0 : 1, param);
}

void qalImCmd::queryEntAddressBook(Command& cmd) {
    immessage::QueryAddressbookArg arg;
    immessage::QueryAddressbookAck ack;
    if (!cmd.need(readBool(cmd.param("is_need_amount"), arg.isNeedAmount_),
                  "is_need_amount is null"))
        return;
    if (!cmd.need(readNumber(cmd.param("order_type"), arg.orderType_), "order_type is null"))
        return;
    if (!cmd.need(readNumber(cmd.param("order_model"), arg.orderModel_), "order_model is null"))
        return;
    if (!cmd.need(readNumber(cmd.param("off_set"), arg.offSet_), "off_set is null")) return;
    if (!cmd.need(readNumber(cmd.param("count"), arg.count_), "count is null")) return;
    readInt64(cmd.param("dept_id"), arg.deptID_);
    if (!cmd.need(readString(cmd.param("query_key"), arg.queryKey_), "query_key is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["record_amount"] << ack.recordAmount_;
    encodeRecordList(ack.userList_, param["user_list"], encodeUserInfo);
    param["result"] << int(ok);
    cmd.answer(ok ? 0 : 1, param);
}
