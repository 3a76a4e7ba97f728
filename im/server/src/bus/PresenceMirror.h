// The presence of users on the other nodes, as this node heard it: every
// node publishes each change of its users' presence to all nodes, so each
// keeps the whole picture and answers a presence question without asking
// Redis (the core thread never waits for it). Filled from what Redis holds
// whenever the subscription (re)starts, kept current by the changes heard
// since, and read through the nodes known alive. Thread-safe: written by
// the bus's threads, read on the core thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace imserver {

class PresenceMirror {
  public:
    // node published account's presence (status 0: offline there).
    void heard(const std::string& node, const std::string& account, std::uint32_t status,
               const std::string& desc) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loading_) heardWhileLoading_.insert({node, account});
        living_.insert(node);  // it just spoke
        set(node, account, status, desc);
    }

    // The fill from Redis: begin() forgets everything; what load() reads
    // then is kept unless a change heard since the fill began says better.
    void begin() {
        std::lock_guard<std::mutex> lock(mutex_);
        byAccount_.clear();
        loading_ = true;
        heardWhileLoading_.clear();
    }
    void load(const std::string& node, const std::string& account, std::uint32_t status,
              const std::string& desc) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (heardWhileLoading_.count({node, account}) == 0) set(node, account, status, desc);
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        loading_ = false;
        heardWhileLoading_.clear();
    }

    // node left the cluster, or announced everything anew (it publishes its
    // users' presence again).
    void forgetNode(const std::string& node) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = byAccount_.begin(); it != byAccount_.end();) {
            it->second.erase(node);
            it = it->second.empty() ? byAccount_.erase(it) : std::next(it);
        }
    }

    // The nodes holding presence, and then those of them alive.
    std::set<std::string> nodes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<std::string> nodes;
        for (const auto& [account, byNode] : byAccount_) {
            for (const auto& [node, entry] : byNode) nodes.insert(node);
        }
        return nodes;
    }
    void setLiving(std::set<std::string> living) {
        std::lock_guard<std::mutex> lock(mutex_);
        living_ = std::move(living);
    }

    // The highest status of account over the living nodes (0: offline
    // everywhere), with its description.
    std::uint32_t status(const std::string& account, std::string* desc) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = byAccount_.find(account);
        if (it == byAccount_.end()) return 0;
        std::uint32_t best = 0;
        for (const auto& [node, entry] : it->second) {
            if (entry.status <= best || living_.count(node) == 0) continue;
            best = entry.status;
            if (desc != nullptr) *desc = entry.desc;
        }
        return best;
    }

  private:
    struct Entry {
        std::uint32_t status = 0;
        std::string desc;
    };
    // mutex_ held.
    void set(const std::string& node, const std::string& account, std::uint32_t status,
             const std::string& desc) {
        if (status == 0) {
            auto it = byAccount_.find(account);
            if (it == byAccount_.end()) return;
            it->second.erase(node);
            if (it->second.empty()) byAccount_.erase(it);
            return;
        }
        byAccount_[account][node] = Entry{status, desc};
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, Entry>> byAccount_;    // guarded by mutex_
    std::set<std::string> living_;                                     // guarded by mutex_
    bool loading_ = false;                                             // guarded by mutex_
    std::set<std::pair<std::string, std::string>> heardWhileLoading_;  // (node, account)
};

}  // namespace imserver
