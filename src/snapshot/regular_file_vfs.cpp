#include "snapshot/regular_file_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace tallowby::snapshot {

namespace {

constexpr const char* kName = "tallowby-regular-files";

sqlite3_vfs* base_of(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// A temporary file of a read (a sort, a view's rows) may grow to this much and no
// further: a table or view that needs more fails with SQLITE_FULL instead of filling
// the disk on every reload.
constexpr sqlite3_int64 kTemporaryBytes = 64 * 1024 * 1024;

// A temporary file: SQLite's own, behind a size cap. The real file lies right after it.
struct CappedFile {
  sqlite3_file file;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CappedFile& capped(sqlite3_file* file) {
  return *reinterpret_cast<CappedFile*>(file);
}
sqlite3_file* real_of(sqlite3_file* file) {
  return capped(file).real();
}

int capped_close(sqlite3_file* file) {
  return real_of(file)->pMethods->xClose(real_of(file));
}
int capped_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return real_of(file)->pMethods->xRead(real_of(file), out, amount, offset);
}
int capped_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (offset + amount > kTemporaryBytes) return SQLITE_FULL;
  return real_of(file)->pMethods->xWrite(real_of(file), data, amount, offset);
}
int capped_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return real_of(file)->pMethods->xTruncate(real_of(file), size);
}
int capped_sync(sqlite3_file* file, int flags) {
  return real_of(file)->pMethods->xSync(real_of(file), flags);
}
int capped_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_of(file)->pMethods->xFileSize(real_of(file), size);
}
int capped_lock(sqlite3_file* file, int level) {
  return real_of(file)->pMethods->xLock(real_of(file), level);
}
int capped_unlock(sqlite3_file* file, int level) {
  return real_of(file)->pMethods->xUnlock(real_of(file), level);
}
int capped_check_lock(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}
int capped_control(sqlite3_file* file, int op, void* arg) {
  return real_of(file)->pMethods->xFileControl(real_of(file), op, arg);
}
int capped_sector(sqlite3_file* file) {
  return real_of(file)->pMethods->xSectorSize(real_of(file));
}
int capped_device(sqlite3_file* file) {
  return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}

// Version 1: a temporary file needs no shared memory and no memory map.
const sqlite3_io_methods kCappedMethods = {1,
                                           capped_close,
                                           capped_read,
                                           capped_write,
                                           capped_truncate,
                                           capped_sync,
                                           capped_size,
                                           capped_lock,
                                           capped_unlock,
                                           capped_check_lock,
                                           capped_control,
                                           capped_sector,
                                           capped_device,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

constexpr int kTemporary = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                           SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

// Something that is there but is not a regular file (a named pipe, a device, a
// folder) is never opened: opening a pipe without a writer blocks until one appears.
int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if ((flags & kTemporary) != 0) {
    sqlite3_vfs* base = base_of(vfs);
    CappedFile& wrapper = capped(file);
    const int rc = base->xOpen(base, name, wrapper.real(), flags, out_flags);
    // SQLite closes a file only through the methods it was given.
    file->pMethods = wrapper.real()->pMethods != nullptr ? &kCappedMethods : nullptr;
    return rc;
  }
  const platform::PathKind kind =
      name != nullptr ? platform::path_kind(name) : platform::PathKind::nothing;
  if (kind == platform::PathKind::pipe || kind == platform::PathKind::folder ||
      kind == platform::PathKind::other) {
    file->pMethods = nullptr;  // tells SQLite there is nothing to close
    return SQLITE_CANTOPEN;
  }
  sqlite3_vfs* base = base_of(vfs);
  return base->xOpen(base, name, file, flags, out_flags);
}

// Everything else is the default VFS's own.
int delete_file(sqlite3_vfs* vfs, const char* name, int sync_folder) {
  return base_of(vfs)->xDelete(base_of(vfs), name, sync_folder);
}
int access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  return base_of(vfs)->xAccess(base_of(vfs), name, flags, result);
}
int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return base_of(vfs)->xFullPathname(base_of(vfs), name, size, out);
}
void* dl_open(sqlite3_vfs* vfs, const char* name) {
  return base_of(vfs)->xDlOpen(base_of(vfs), name);
}
void dl_error(sqlite3_vfs* vfs, int size, char* out) {
  base_of(vfs)->xDlError(base_of(vfs), size, out);
}
void (*dl_sym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
  return base_of(vfs)->xDlSym(base_of(vfs), library, symbol);
}
void dl_close(sqlite3_vfs* vfs, void* library) {
  base_of(vfs)->xDlClose(base_of(vfs), library);
}
int randomness(sqlite3_vfs* vfs, int size, char* out) {
  return base_of(vfs)->xRandomness(base_of(vfs), size, out);
}
int sleep(sqlite3_vfs* vfs, int microseconds) {
  return base_of(vfs)->xSleep(base_of(vfs), microseconds);
}
int current_time(sqlite3_vfs* vfs, double* now) {
  return base_of(vfs)->xCurrentTime(base_of(vfs), now);
}
int last_error(sqlite3_vfs* vfs, int size, char* out) {
  return base_of(vfs)->xGetLastError(base_of(vfs), size, out);
}
int current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return base_of(vfs)->xCurrentTimeInt64(base_of(vfs), now);
}

const char* register_vfs() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  // Version 2 brings xCurrentTimeInt64, which SQLite prefers for its date functions.
  if (base == nullptr || base->iVersion < 2) return nullptr;
  if (const platform::OpenCall open_call = platform::open_call_that_never_waits();
      open_call != nullptr) {
    if (base->iVersion < 3 || base->xSetSystemCall == nullptr ||
        base->xSetSystemCall(base, "open", reinterpret_cast<sqlite3_syscall_ptr>(open_call)) !=
            SQLITE_OK) {
      return nullptr;
    }
  }
  static sqlite3_vfs vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(CappedFile)) + base->szOsFile;
  vfs.mxPathname = base->mxPathname;
  vfs.zName = kName;
  vfs.pAppData = base;
  vfs.xOpen = open_file;
  vfs.xDelete = delete_file;
  vfs.xAccess = access;
  vfs.xFullPathname = full_pathname;
  vfs.xDlOpen = dl_open;
  vfs.xDlError = dl_error;
  vfs.xDlSym = dl_sym;
  vfs.xDlClose = dl_close;
  vfs.xRandomness = randomness;
  vfs.xSleep = sleep;
  vfs.xCurrentTime = current_time;
  vfs.xGetLastError = last_error;
  vfs.xCurrentTimeInt64 = current_time_int64;
  return sqlite3_vfs_register(&vfs, /*makeDflt=*/0) == SQLITE_OK ? kName : nullptr;
}

}  // namespace

std::string_view odd_file_reason(const std::string& path) {
  auto not_regular = [](const std::string& file) {
    const platform::PathKind kind = platform::path_kind(file);
    return kind == platform::PathKind::pipe || kind == platform::PathKind::folder ||
           kind == platform::PathKind::other;
  };
  std::string odd;
  if (platform::path_kind(path) == platform::PathKind::other) {
    odd = path;
  } else {
    // SQLite names the side files after where the database's name leads.
    const std::string database = platform::resolved_path(path).value_or(path);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      if (not_regular(database + suffix)) {
        odd = database + suffix;
        break;
      }
    }
  }
  if (odd.empty()) return {};
  std::string name = odd;
  if (const auto folder = platform::parent_folder(odd)) {
    name = odd.substr(std::min(odd.size(), folder->size()));
    while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.erase(0, 1);
  }
  // Only a few texts can ever be made (a tool's database file name with a suffix), so
  // each is kept once and handed out as a view, as the reader's fixed reasons are.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> texts;
  const std::lock_guard lock(mutex);
  return *texts.insert("its " + name + " isn't a regular file").first;
}

const char* regular_file_vfs() {
  // Registered once, before the first open: SQLite's registration and the system-call
  // table are not to be changed while a connection uses them.
  static const char* const name = register_vfs();
  return name;
}

}  // namespace tallowby::snapshot
