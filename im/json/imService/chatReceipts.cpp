/*
 * Sends receipts for chat ids once the host has taken the queued text that carried them. unseen()
 * sorts incoming ids against those remembered, handed() ties ids to their text's queue position,
 * and taken() receipts those whose position was passed. The remembered ids are shared under one
 * mutex, released before a receipt is sent.
 */
#include "imService/chatReceipts.h"

#include <algorithm>

#include "immessage/Messaging.h"
#include "imservice/Service.h"

std::vector<std::int64_t> ChatReceipts::unseen(const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> fresh;
    std::vector<std::int64_t> again;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::int64_t id : ids) {
            // An id found but not yet taken joins neither list: its receipt follows when its text
            // is taken.
            auto it = handed_.find(id);
            if (it == handed_.end()) {
                fresh.push_back(id);
            } else if (it->second) {
                again.push_back(id);
            }
        }
    }
    send(std::move(again));
    return fresh;
}

std::vector<std::int64_t> ChatReceipts::handed(std::uint32_t position,
                                               std::vector<std::int64_t> ids,
                                               std::uint32_t takenNow) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::int64_t id : ids) {
        if (handed_.try_emplace(id, false).second) order_.push_back(id);
    }
    // The text may have been taken before it was recorded here, so its ids go back to the caller
    // instead of waiting in untaken_.
    if (passed(takenNow, position)) {
        markTaken(ids);
        return ids;
    }
    untaken_.push_back(Text{position, std::move(ids)});
    untakenCount_.store(untaken_.size(), std::memory_order_release);
    return {};
}

void ChatReceipts::taken(std::uint32_t consumed) {
    if (untakenCount_.load(std::memory_order_acquire) == 0) return;
    std::vector<std::int64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stops at the first text not yet passed, so entries must be appended in position order.
        while (!untaken_.empty() && passed(consumed, untaken_.front().position)) {
            std::vector<std::int64_t>& some = untaken_.front().ids;
            ids.insert(ids.end(), some.begin(), some.end());
            untaken_.pop_front();
        }
        untakenCount_.store(untaken_.size(), std::memory_order_release);
        markTaken(ids);
    }
    send(std::move(ids));
}

void ChatReceipts::markTaken(const std::vector<std::int64_t>& ids) {
    for (std::int64_t id : ids) {
        auto it = handed_.find(id);
        if (it != handed_.end()) it->second = true;
    }
    // Drops the oldest ids, taken or not; unseen() then returns a dropped id as fresh.
    while (order_.size() > kRemembered) {
        handed_.erase(order_.front());
        order_.pop_front();
    }
}

void ChatReceipts::send(std::vector<std::int64_t> ids) {
    // Without a connection a receipt is lost: the server sends the chats
    // again at the next login, and unseen() receipts them then.
    for (std::size_t from = 0; from < ids.size(); from += kMostPerReceipt) {
        immessage::ChatReceiptNotify receipt;
        // With 2 * kMostPerReceipt + 1 ids, three receipts go out, the last holding one id.
        std::size_t to = std::min(ids.size(), from + kMostPerReceipt);
        receipt.serverChatIDs_.assign(ids.begin() + std::ptrdiff_t(from),
                                      ids.begin() + std::ptrdiff_t(to));
        (void)imservice::Send(receipt);
    }
}
