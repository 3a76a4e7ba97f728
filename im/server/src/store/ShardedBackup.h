// An online copy of a SQLite store whose chats are in shards: the main
// database page by page on the core thread, then each shard page by page on
// its writer thread (between its tasks), each into a file of its own beside
// the copy; finish() then gathers the shards' copies into the main copy,
// which becomes one database of schema version 7 (the chats in it), as a
// server makes into shards again when it starts on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imserver/store/SqlDatabase.h"
#include "imserver/store/StoreBackup.h"
#include "store/ChatShards.h"

namespace imserver {

class ShardedBackup final : public StoreBackup {
  public:
    // Copies main and the shards into path (an empty file) and files beside it.
    ShardedBackup(sql::Database& main, ChatShards& shards, const std::string& path);
    ~ShardedBackup() override;
    ShardedBackup(const ShardedBackup&) = delete;
    ShardedBackup& operator=(const ShardedBackup&) = delete;

    bool step(int pages) override;
    void finish() override;

  private:
    void removeShardCopies();

    ChatShards& shards_;
    const std::string path_;
    std::vector<std::string> shardCopies_;
    std::unique_ptr<StoreBackup> copy_;  // of the main database, then of shard next_
    int next_ = -1;                      // the shard being copied; -1: the main database
};

}  // namespace imserver
