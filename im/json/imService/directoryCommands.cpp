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

using namespace request;

namespace {

// A department; its ids are numbers here, not decimal text.
void encodeDeptInfo(const immessage::DeptInfo& dept, ctk::json::JsonUnit& out) {
    out["dept_id"] << dept.deptID_;
    out["parent_dept_id"] << dept.parentDeptID_;
    out["dept_level"] << dept.deptLevel_;
    out["dept_name"] << dept.deptName_;
    out["full_dept_name"] << dept.fullDeptName_;
}

}  // namespace

// code 0x1A
constexpr RequestStep kGetDeptsRequest[] = {
    int64("dept_id", "dept id is null"),
};

void qalImCmd::getDepts(Command& cmd) {
    immessage::GetDeptsArg arg;
    immessage::GetDeptsAck ack;
    if (!cmd.read(arg.deptID_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    encodeRecordList(ack.deptList_, param["dept_list"], encodeDeptInfo);
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x1B
constexpr RequestStep kQueryEntAddressBookRequest[] = {
    flag("is_need_amount", "is_need_amount is null"),
    number("order_type", "order_type is null"),
    number("order_model", "order_model is null"),
    number("off_set", "off_set is null"),
    number("count", "count is null"),
    int64("dept_id"),
    text("query_key", "query_key is null"),
};

void qalImCmd::queryEntAddressBook(Command& cmd) {
    immessage::QueryAddressbookArg arg;
    immessage::QueryAddressbookAck ack;
    if (!cmd.read(arg.isNeedAmount_)) return;
    if (!cmd.read(arg.orderType_)) return;
    if (!cmd.read(arg.orderModel_)) return;
    if (!cmd.read(arg.offSet_)) return;
    if (!cmd.read(arg.count_)) return;
    cmd.read(arg.deptID_);
    if (!cmd.read(arg.queryKey_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["record_amount"] << ack.recordAmount_;
    encodeRecordList(ack.userList_, param["user_list"], encodeUserInfo);
    param["result"] << int(ok);
    cmd.answer(ok ? 0 : 1, param);
}

namespace {

constexpr CommandRow kDirectoryRowArray[] = {
    {0x1A, "qal_im_getdepts", &qalImCmd::getDepts, kGetDeptsRequest},
    {0x1B, "qal_im_queryentaddressbook", &qalImCmd::queryEntAddressBook,
     kQueryEntAddressBookRequest},
};

}  // namespace

// Without extern this const table would be visible in this file only.
extern const CommandRows kDirectoryRows = kDirectoryRowArray;
