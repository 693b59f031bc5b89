// Key files (those under /opt/hsm and the key pairs the host helpers write)
// are regular files: opening one never waits on a FIFO or a device. Writing
// one replaces it whole through a new file swapped in at its name, so a link
// planted at the name is replaced, never written through, and a crash leaves
// the old file or the new one.
#ifndef QEL2_COMMON_HELPERS_REGULAR_FILE_H
#define QEL2_COMMON_HELPERS_REGULAR_FILE_H

#include <cstddef>
#include <cstdio>
#include <span>

#include "qel2_defs.h"

namespace qel2 {

// `path` opened for reading (binary) when it is a regular file (a symlink to
// one is followed); null for anything else or a failed open.
FILE *fopen_regular_for_reading(const char *path);

// read_file (same results) on a file opened as above: a name that is no
// regular file cannot be opened (ERR_OPEN_FILE).
Uint32 read_regular_file(const char *file, Uint8 *buffer, Uint32 buffer_size, Uint32 *data_len);

// Who may read a key file. A new file's mode; a file that replaces a
// regular file keeps that file's owner, group and permission bits as far as
// the caller may set them (a private one then loses the others' bits, and
// the group's too when its group could not be kept; it has that file's
// access control list, or none where it had none, never one inherited from
// the directory's default list, and where the list cannot be copied none
// and no group bits), but only where nobody but the directory's owner could
// have put that file there: the directory grants no write to its group or
// others (nor, with an access control list, to a named user or group).
// Anywhere else the new file is the caller's, as if the name held nothing.
enum class KeyFileAccess {
  kPublic,   // mode 0666 less the umask
  kPrivate,  // mode 0600 whatever the umask: private or secret key material
};

// A key file's new contents.
struct KeyFileText {
  const char *path;
  const void *data;
  size_t len;
  KeyFileAccess access;
};

// True when `path` may take a key file: nothing is there yet, or a regular
// file or a symlink (either replaced by the write). A FIFO, a device, a
// socket or a directory at the name, or a name that cannot be looked at, is
// refused. A symlinked parent directory is followed.
bool key_file_name_usable(const char *path);

// True when two key file names lead to one file: the same directory entry
// (however spelled), or names that now resolve to the same file.
bool key_file_names_collide(const char *a, const char *b);

// Replaces the files whole, as a set. Each name's directory is opened once,
// before anything changes, and every step works in it, so a symlink on the
// path flipped during the call changes nothing. Each text is first written
// to a new file beside its name (in the same directory) and synced; only
// when all are written are they swapped in, the private key file's first,
// then the others in order, the old files kept beside their names until the
// last is in place, then let go and the directories synced (those the
// caller may read). What a swap takes out of a name must be a regular file
// or a symlink: anything else is swapped back and the name refused. The call
// has succeeded only if, once the last swap is done, every name still holds
// the file this call put there; otherwise, and on any failure, it puts back
// what it can: names already replaced get their old files back, names that
// held nothing hold nothing again, and an old file whose name something else
// now holds is let go (whoever put that there replaced it, as it would have
// without this call). A failed call leaves nothing at a name it made up.
//
// Writers of a set that holds a private key file take turns at that file
// (a set of one file takes no turn: its one swap is whole by itself, and it
// waits for nobody). The turn is an exclusive flock on the file at the
// private name, opened read-only at its directory (through a symlink there,
// the regular file it leads to), taken once the name is found to still
// hold it; the call's own new private file is locked from its creation
// until the call ends, so a writer that comes after the swap waits on that.
// A flock needs the file open for reading or writing: a process that may
// not read the key (nor write it) cannot hold the turn, and reading,
// listing or locking the directory, or locking the public key file, delays
// nobody; one that may read it and holds a lock on it is waited for as a
// writer is. Where the private name holds nothing, the first swap (which then
// may not replace anything) decides who writes first; where the caller can
// open nothing there (a key it may not read, a symlink that leads nowhere
// or to no regular file), its first swap must take out what the name held
// when it looked, its own locked file then being what later writers wait on.
// A first swap that takes out anything else puts the name back and the turn
// is taken again, the new files' owners and modes taken anew from what the
// names then hold; a call that finds another file at a name once its last
// swap is done looks again for a moment, while such a swap is put back. A
// call that waits more than a few seconds for another writer's turn fails
// with nothing changed. A writer that can open neither the file at the
// private name nor the new file another writer put there takes no turn:
// where it meets that writer, either may fail, and neither reports success
// while a name holds another's file.
//
// 0; ERR_INVALID_INPUT (a null path, null data with a length, or two names
// that collide as above); ERR_OPEN_FILE (a name or its directory refused as
// above, another writer's turn held for the whole wait, or no new file could
// be made beside it); ERR_WRITE_OUTPUT_FILE (a write, sync or rename failed,
// or a name no longer held this call's file once the last swap was done). On
// a failure *failed (when given) is the index of the file concerned.
Uint32 replace_key_files(std::span<const KeyFileText> files, size_t *failed = nullptr);

}  // namespace qel2

#endif
