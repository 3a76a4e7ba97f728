#include "store/SqliteWalIndex.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "imserver/store/StoreError.h"

namespace imserver::sql {

namespace {

constexpr const char* kVfsName = "imserver-wal-index";

// The bytes of a database file that SQLite's default VFS locks (its pending
// byte, reserved byte and shared range): held against other processes.
constexpr off_t kLockBytesStart = 0x40000000;
constexpr off_t kLockBytes = 2 + 510;

struct FileUse;

// One database file as this process's connections share it.
struct SharedFile {
    std::mutex mutex;  // guards everything below
    int users = 0;     // connections with the file open
    int fd = -1;       // holds the write lock on kLockBytes against other processes
    // The file's locks among the connections (SQLite's levels).
    int sharedHolders = 0;            // at SHARED or above
    const FileUse* writer = nullptr;  // at RESERVED or above
    bool pending = false;             // writer wants EXCLUSIVE: no new SHARED
    // The log's index, while a connection has it mapped.
    int indexUsers = 0;
    std::vector<std::unique_ptr<char[]>> regions;          // zeroed when made, never moved
    int indexShared[SQLITE_SHM_NLOCK] = {};                // holders of each lock, shared
    const FileUse* indexExclusive[SQLITE_SHM_NLOCK] = {};  // its holder, exclusive
};

// One connection's part in a SharedFile.
struct FileUse {
    SharedFile* file = nullptr;
    int level = SQLITE_LOCK_NONE;
    bool mapped = false;
    std::uint16_t sharedMask = 0;  // of the index's locks
    std::uint16_t exclusiveMask = 0;
};

// What SQLite allocates for each file opened through this VFS: ours, then
// the default VFS's own file, which follows at an 8-byte boundary, as
// SQLite aligns it (on 32-bit targets too).
struct alignas(8) WrappedFile {
    sqlite3_file base;           // first: SQLite sees this
    const char* path = nullptr;  // a database's (valid until its close)
    FileUse* use = nullptr;      // a database's part in its SharedFile
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(WrappedFile) % 8 == 0);

WrappedFile* wrapped(sqlite3_file* file) {
    return reinterpret_cast<WrappedFile*>(file);
}
sqlite3_file* real(sqlite3_file* file) {
    return wrapped(file)->real();
}

// The VFS, its file methods and the files open through it. SQLite's VFS
// registry is the process's: so is this, made once.
class WalIndexVfs {
  public:
    WalIndexVfs() : default_(defaultVfs()) {
        vfs_ = *default_;
        vfs_.zName = kVfsName;
        vfs_.szOsFile = int(sizeof(WrappedFile)) + default_->szOsFile;
        vfs_.pNext = nullptr;
        vfs_.xOpen = &open;
        methods_.iVersion = 3;
        methods_.xClose = &close;
        methods_.xRead = [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
            return real(f)->pMethods->xRead(real(f), out, amount, offset);
        };
        methods_.xWrite = [](sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
            return real(f)->pMethods->xWrite(real(f), in, amount, offset);
        };
        methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            return real(f)->pMethods->xTruncate(real(f), size);
        };
        methods_.xSync = [](sqlite3_file* f, int flags) {
            return real(f)->pMethods->xSync(real(f), flags);
        };
        methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return real(f)->pMethods->xFileSize(real(f), size);
        };
        methods_.xLock = &lock;
        methods_.xUnlock = &unlock;
        methods_.xCheckReservedLock = &checkReserved;
        methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        };
        methods_.xSectorSize = [](sqlite3_file* f) {
            return real(f)->pMethods->xSectorSize(real(f));
        };
        methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        methods_.xShmMap = &map;
        methods_.xShmLock = &indexLock;
        methods_.xShmBarrier = &barrier;
        methods_.xShmUnmap = &unmap;
        methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
            const sqlite3_io_methods* m = real(f)->pMethods;
            if (m->iVersion < 3 || m->xFetch == nullptr) {
                *out = nullptr;
                return SQLITE_OK;
            }
            return m->xFetch(real(f), offset, amount, out);
        };
        methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* at) {
            const sqlite3_io_methods* m = real(f)->pMethods;
            if (m->iVersion < 3 || m->xUnfetch == nullptr) return SQLITE_OK;
            return m->xUnfetch(real(f), offset, at);
        };
        registered_ = sqlite3_vfs_register(&vfs_, 0) == SQLITE_OK;
    }

    static WalIndexVfs& instance() {
        static WalIndexVfs vfs;
        return vfs;
    }
    bool registered() const { return registered_; }

  private:
    // Before SQLite starts: without the figures of its memory in use
    // (which nobody here reads), an allocation takes no process-wide lock,
    // so connections on several threads (the chat shards') do not wait on
    // each other for memory. A no-op when SQLite already runs.
    static sqlite3_vfs* defaultVfs() {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_vfs_find(nullptr);
    }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
        WalIndexVfs& self = instance();
        auto* ours = new (file) WrappedFile;
        ours->base.pMethods = nullptr;  // until the default VFS opened its file
        int rc = self.default_->xOpen(self.default_, name, ours->real(), flags, outFlags);
        if (rc != SQLITE_OK) return rc;
        if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr) {
            ours->path = name;
            rc = self.attach(*ours);
            if (rc != SQLITE_OK) {
                ours->real()->pMethods->xClose(ours->real());
                return rc;
            }
        }
        ours->base.pMethods = &self.methods_;
        return SQLITE_OK;
    }

    static int close(sqlite3_file* file) {
        instance().detach(*wrapped(file));
        sqlite3_file* own = real(file);
        return own->pMethods != nullptr ? own->pMethods->xClose(own) : SQLITE_OK;
    }

    // The connection's part in its file, the first one holding the file
    // against other processes.
    int attach(WrappedFile& file) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<SharedFile>& shared = files_[file.path];
        if (shared == nullptr) {
            auto made = std::make_unique<SharedFile>();
            made->fd = ::open(file.path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (made->fd < 0) {
                files_.erase(file.path);
                return SQLITE_CANTOPEN;
            }
            struct flock bytes {};
            bytes.l_type = F_WRLCK;
            bytes.l_whence = SEEK_SET;
            bytes.l_start = kLockBytesStart;
            bytes.l_len = kLockBytes;
            if (::fcntl(made->fd, F_OFD_SETLK, &bytes) != 0) {
                ::close(made->fd);
                files_.erase(file.path);
                return SQLITE_BUSY;  // another process has the database open
            }
            shared = std::move(made);
        }
        file.use = new FileUse;
        file.use->file = shared.get();
        std::lock_guard<std::mutex> guard(shared->mutex);
        ++shared->users;
        return SQLITE_OK;
    }

    void detach(WrappedFile& file) {
        if (file.use == nullptr) return;
        std::unique_ptr<FileUse> use(file.use);
        file.use = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        SharedFile& shared = *use->file;
        {
            std::lock_guard<std::mutex> guard(shared.mutex);
            unmapIndex(shared, *use);
            setLevel(shared, *use, SQLITE_LOCK_NONE);
            if (--shared.users > 0) return;
        }
        ::close(shared.fd);
        files_.erase(file.path);
    }

    // SQLite's levels among this process's connections, as its default VFS
    // keeps them among the connections of one process: any number SHARED,
    // one writer at RESERVED, PENDING (no new SHARED) or EXCLUSIVE (alone).
    static int lock(sqlite3_file* f, int level) {
        FileUse* use = wrapped(f)->use;
        if (use == nullptr) return SQLITE_OK;  // not a database: nothing locks it
        if (use->level >= level) return SQLITE_OK;
        SharedFile& shared = *use->file;
        std::lock_guard<std::mutex> guard(shared.mutex);
        if (level == SQLITE_LOCK_SHARED) {
            if (shared.pending ||
                (shared.writer != nullptr && shared.writer->level == SQLITE_LOCK_EXCLUSIVE)) {
                return SQLITE_BUSY;
            }
            ++shared.sharedHolders;
            use->level = SQLITE_LOCK_SHARED;
            return SQLITE_OK;
        }
        if (use->level < SQLITE_LOCK_SHARED) return SQLITE_MISUSE;
        if (shared.writer != nullptr && shared.writer != use) return SQLITE_BUSY;
        shared.writer = use;
        if (level == SQLITE_LOCK_RESERVED) {
            use->level = SQLITE_LOCK_RESERVED;
            return SQLITE_OK;
        }
        shared.pending = true;
        use->level = SQLITE_LOCK_PENDING;
        if (shared.sharedHolders > 1) return SQLITE_BUSY;  // readers still in; stays PENDING
        use->level = SQLITE_LOCK_EXCLUSIVE;
        return SQLITE_OK;
    }

    static int unlock(sqlite3_file* f, int level) {
        FileUse* use = wrapped(f)->use;
        if (use == nullptr) return SQLITE_OK;
        std::lock_guard<std::mutex> guard(use->file->mutex);
        setLevel(*use->file, *use, level);
        return SQLITE_OK;
    }

    // Down to level (SHARED or NONE); holds shared.mutex.
    static void setLevel(SharedFile& shared, FileUse& use, int level) {
        if (use.level <= level) return;
        if (use.level >= SQLITE_LOCK_RESERVED) {
            shared.writer = nullptr;
            shared.pending = false;
        }
        if (level == SQLITE_LOCK_NONE && use.level >= SQLITE_LOCK_SHARED) --shared.sharedHolders;
        use.level = level;
    }

    static int checkReserved(sqlite3_file* f, int* out) {
        FileUse* use = wrapped(f)->use;
        *out = 0;
        if (use == nullptr) return SQLITE_OK;
        std::lock_guard<std::mutex> guard(use->file->mutex);
        *out = use->file->writer != nullptr ? 1 : 0;
        return SQLITE_OK;
    }

    static int map(sqlite3_file* f, int region, int regionSize, int extend, void volatile** out) {
        FileUse* use = wrapped(f)->use;
        if (use == nullptr) return SQLITE_IOERR_SHMOPEN;
        SharedFile& shared = *use->file;
        std::lock_guard<std::mutex> guard(shared.mutex);
        if (!use->mapped) {
            use->mapped = true;
            ++shared.indexUsers;
        }
        if (std::size_t(region) >= shared.regions.size()) {
            if (extend == 0) {
                *out = nullptr;
                return SQLITE_OK;
            }
            while (shared.regions.size() <= std::size_t(region)) {
                std::unique_ptr<char[]> zeroed(new (std::nothrow) char[regionSize]());
                if (zeroed == nullptr) return SQLITE_NOMEM;
                shared.regions.push_back(std::move(zeroed));
            }
        }
        *out = shared.regions[std::size_t(region)].get();
        return SQLITE_OK;
    }

    // The index's locks never wait: one another connection holds answers
    // SQLITE_BUSY, and SQLite tries again as it does with the default VFS.
    static int indexLock(sqlite3_file* f, int offset, int n, int flags) {
        FileUse* use = wrapped(f)->use;
        if (use == nullptr || offset < 0 || n < 1 || offset + n > SQLITE_SHM_NLOCK) {
            return SQLITE_IOERR_SHMLOCK;
        }
        SharedFile& shared = *use->file;
        std::lock_guard<std::mutex> guard(shared.mutex);
        if ((flags & SQLITE_SHM_UNLOCK) != 0) {
            releaseIndexLocks(shared, *use, offset, n);
            return SQLITE_OK;
        }
        if ((flags & SQLITE_SHM_SHARED) != 0) {
            auto bit = std::uint16_t(1u << offset);
            if ((use->sharedMask & bit) != 0) return SQLITE_OK;
            const FileUse* holder = shared.indexExclusive[offset];
            if (holder != nullptr && holder != use) return SQLITE_BUSY;
            ++shared.indexShared[offset];
            use->sharedMask |= bit;
            return SQLITE_OK;
        }
        for (int i = offset; i < offset + n; ++i) {
            bool mine = (use->sharedMask & (1u << i)) != 0;
            if (shared.indexShared[i] > (mine ? 1 : 0)) return SQLITE_BUSY;
            const FileUse* holder = shared.indexExclusive[i];
            if (holder != nullptr && holder != use) return SQLITE_BUSY;
        }
        for (int i = offset; i < offset + n; ++i) {
            shared.indexExclusive[i] = use;
            use->exclusiveMask |= std::uint16_t(1u << i);
        }
        return SQLITE_OK;
    }

    // Holds shared.mutex.
    static void releaseIndexLocks(SharedFile& shared, FileUse& use, int offset, int n) {
        for (int i = offset; i < offset + n; ++i) {
            auto bit = std::uint16_t(1u << i);
            if ((use.sharedMask & bit) != 0) {
                --shared.indexShared[i];
                use.sharedMask &= std::uint16_t(~bit);
            }
            if ((use.exclusiveMask & bit) != 0) {
                shared.indexExclusive[i] = nullptr;
                use.exclusiveMask &= std::uint16_t(~bit);
            }
        }
    }

    static void barrier(sqlite3_file* f) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (FileUse* use = wrapped(f)->use) {
            std::lock_guard<std::mutex> guard(use->file->mutex);
        }
    }

    // The last connection to leave the index drops it: the next one to
    // map it finds it empty and rebuilds it from the log, as SQLite does
    // with a "-shm" file nobody has open.
    static int unmap(sqlite3_file* f, int) {
        FileUse* use = wrapped(f)->use;
        if (use == nullptr) return SQLITE_OK;
        std::lock_guard<std::mutex> guard(use->file->mutex);
        unmapIndex(*use->file, *use);
        return SQLITE_OK;
    }

    // Holds shared.mutex.
    static void unmapIndex(SharedFile& shared, FileUse& use) {
        releaseIndexLocks(shared, use, 0, SQLITE_SHM_NLOCK);
        if (!use.mapped) return;
        use.mapped = false;
        if (--shared.indexUsers == 0) shared.regions.clear();
    }

    sqlite3_vfs* const default_;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    bool registered_ = false;
    std::mutex mutex_;  // guards files_
    std::map<std::string, std::unique_ptr<SharedFile>> files_;
};

}  // namespace

const char* walIndexInMemoryVfs() {
    if (!WalIndexVfs::instance().registered()) {
        throw StoreError("cannot register SQLite's VFS " + std::string(kVfsName));
    }
    return kVfsName;
}

}  // namespace imserver::sql
