// The department tree and the enterprise address book.
#include <algorithm>

#include "dispatch/Handlers.h"
#include "handlers/Records.h"
#include "immessage/Users.h"

namespace imserver {

namespace {

using namespace immessage;

// Serves read-only lookups of the department tree and the address book. Each handler turns store
// rows into message entries and replies once; filtering, sorting and paging are left to the store.
constexpr int kMaxPage = 200;
constexpr std::uint32_t kOrderByAccount = 1;
constexpr std::uint32_t kDescending = 1;

void departments(RequestContext& context, const GetDeptsArg& arg) {
    GetDeptsAck ack;
    for (const DepartmentRow& row : context.store.childDepartments(arg.deptID_)) {
        ack.deptList_.push_back({row.id, row.parentId, row.level, row.name, row.fullName});
    }
    context.reply(ack, ErrorCode::None);
}

void addressBook(RequestContext& context, const QueryAddressbookArg& arg) {
    QueryAddressbookAck ack;
    // A count of 500 becomes 200 and a negative one 0, which gives an empty page.
    int count = std::clamp(arg.count_, 0, kMaxPage);
    int offset = std::max(arg.offSet_, 0);
    for (const UserRow& row :
         context.store.addressBook(arg.deptID_, arg.queryKey_, arg.orderType_ == kOrderByAccount,
                                   arg.orderModel_ == kDescending, offset, count)) {
        ack.userList_.push_back(userInfoOf(row));
    }
    // The total needs a second store query over the same department and key, so it is made only on
    // request; otherwise 0 is sent.
    ack.recordAmount_ =
        arg.isNeedAmount_ ? context.store.addressBookSize(arg.deptID_, arg.queryKey_) : 0;
    context.reply(ack, ErrorCode::None);
}

}  // namespace

void registerDirectoryHandlers(Router& router) {
    router.on<GetDeptsArg>(departments);
    router.on<QueryAddressbookArg>(addressBook);
}

}  // namespace imserver
