// How the server's process shares its SQLite files among its own
// connections: the index of a database's write-ahead log lives in the
// process's memory, the database file's locks are taken among the process's
// connections only, and the process holds the file against every other
// process while any connection of it has the file open.
//
// By default SQLite keeps the index in a "-shm" file mapped into memory. Its
// pages are allocated as they are first written through the mapping, and a
// disk that is full then (a file system of small blocks, after a disk-full
// episode) answers that write with SIGBUS, which ends the process. Here the
// index is ordinary heap memory: no write to it can fail, and there is no
// "-shm" file. Several connections of the server still share one file (a
// writer, and one that copies the log back into the database in the
// background), which SQLite's exclusive locking mode (the other way to keep
// the index in memory) rules out.
//
// Another process could not see this index, so none may use the file
// meanwhile: the process holds a write lock (fcntl, of its open file) on
// the bytes by which SQLite's default VFS locks a database file, so another
// process opening it (the sqlite3 shell, say) is answered "database is
// locked", as one opening a file held in exclusive locking mode is; and this
// process opens no file that another one holds so.
#pragma once

namespace imserver::sql {

// The name of the VFS to open databases with (sqlite3_open_v2's zVfs);
// registers it at the first call (throws StoreError when SQLite cannot). It
// is SQLite's default VFS but for the locks and the index.
const char* walIndexInMemoryVfs();

}  // namespace imserver::sql
