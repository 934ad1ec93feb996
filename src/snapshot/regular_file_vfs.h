// The SQLite VFS the snapshot reader opens tool databases through: the default VFS,
// except that it opens only regular files, so no read can wait for ever in an open.
#pragma once

#include <string>
#include <string_view>

namespace tallowby::snapshot {

// The VFS's name for sqlite3_open_v2, registered (not as the default) on first use;
// nullptr when it could not be registered, and then nothing may be opened.
//
// A database, its -journal and its -wal that stand on the disk as anything but a
// regular file are refused before they are opened. Where the platform layer has an
// open call that never waits (POSIX), it also replaces the default VFS's own open
// call, process-wide: that one checks the kind of the file it really opened, so it
// also covers the -shm file, which SQLite opens without asking the VFS, and a pipe
// swapped in between the check and the open. The replacement changes nothing for a
// regular file or a folder, the only things SQLite ever needs to open.
const char* regular_file_vfs();

// Why the database at `path` (a regular file) can't be read when one of its side files
// (-journal, -wal, -shm, beside where the path leads through links) stands on the disk
// as something other than a regular file: "its invoices.db-wal isn't a regular file".
// The same for the database itself when it is a device or a socket. Empty when each
// of them is a regular file or isn't there. The text lives as long as the program.
std::string_view odd_file_reason(const std::string& path);

}  // namespace tallowby::snapshot
