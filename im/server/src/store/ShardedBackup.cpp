/*
 * Copies in steps and then merges: repeated step() calls copy the main database first and the
 * shards after it in index order, with copy_ holding the copy in progress. finish() may run only
 * once step() has returned true, since it gathers whatever the shard copies hold by then. The
 * shard copies are temporary and go in finish() or, when the backup is given up, in the
 * destructor.
 */
#include "store/ShardedBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imserver/store/StoreError.h"

namespace imserver {

ShardedBackup::ShardedBackup(sql::Database& main, ChatShards& shards, const std::string& path)
    : shards_(shards), path_(path), copy_(main.backupTo(path)) {
    for (int index = 0; index < shards.count(); ++index) {
        std::string copy = path + "-chats" + std::to_string(index);
        int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw StoreError("cannot create " + copy + ": " + std::strerror(errno));
        }
        ::fchmod(fd, 0600);
        ::close(fd);
        shardCopies_.push_back(copy);
    }
}

ShardedBackup::~ShardedBackup() {
    // A shard's copy in progress ends on that shard's thread, as it began.
    if (next_ >= 0 && copy_ != nullptr) {
        try {
            shards_.withShard(next_, [this](sql::Database&) { copy_.reset(); });
        } catch (const StoreError&) {
        }
    }
    copy_.reset();
    removeShardCopies();
}

void ShardedBackup::removeShardCopies() {
    for (const std::string& shardCopy : shardCopies_) {
        for (const char* suffix : {"", "-wal", "-journal"}) ::unlink((shardCopy + suffix).c_str());
    }
    shardCopies_.clear();
}

bool ShardedBackup::step(int pages) {
    if (next_ < 0) {
        if (!copy_->step(pages)) return false;
        copy_.reset();
        next_ = 0;
    }
    // The page limit holds for each database, not for the call: a shard that ends within it lets
    // the loop start the next one at once.
    while (next_ < shards_.count()) {
        bool done = false;
        shards_.withShard(next_, [&](sql::Database& db) {
            if (copy_ == nullptr) copy_ = db.backupTo(shardCopies_[std::size_t(next_)]);
            done = copy_->step(pages);
            if (done) copy_.reset();
        });
        if (!done) return false;
        ++next_;
    }
    return true;
}

void ShardedBackup::finish() {
    {
        // The scope closes the gathered database before the files it read are removed.
        sql::Database copy(path_);
        ChatShards::gatherChats(copy, shardCopies_);
    }
    removeShardCopies();
}

}  // namespace imserver
