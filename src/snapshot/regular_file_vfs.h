// The SQLite VFS the snapshot reader opens tool databases through: the default VFS,
// except that it opens only regular files, so no read can wait for ever in an open.
#pragma once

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

}  // namespace tallowby::snapshot
