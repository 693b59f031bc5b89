// Key files replaced whole: each new text goes to a file of its own beside
// the name, is synced, and is then swapped with what the name held. A hard
// link or a symlink at the name is replaced rather than written through, and
// a crash leaves the old file or the new one, never part of either. The old
// files stay reachable until every name holds its new file, so a set that
// cannot be replaced whole is put back as it was.
//
// Each name's directory is opened once, before anything changes, and every
// step works relative to it: a symlink on the path that is flipped during
// the call cannot split the set across two directories.
//
// Writers of a set that holds a private key file take turns at that file,
// by a lock on the file itself: only a process that may open the key can
// hold it, so nobody who may merely read, list or lock the directory can
// hold a writer off. A set of one file takes no turn: its one swap is whole
// by itself.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/helpers/regular_file.h"
#include "qel2_errors.h"

namespace {

using Clock = std::chrono::steady_clock;

// Names already taken (left by a process that died, or planted) are passed
// over; this many in a row means something else is wrong.
constexpr int kNameTries = 100;

// How long a call waits for another writer of its private key file; a
// writer holds it only while it writes, syncs and swaps files it made
// already.
constexpr auto kLockWait = std::chrono::seconds(5);
// How often it tries again meanwhile (a writer holds its lock for
// milliseconds).
constexpr auto kLockPoll = std::chrono::milliseconds(1);
// How long a call that finds another file at one of its names once its last
// swap is done looks again before it fails: a writer that could lock nothing
// at the private name swaps out what it did not expect and back at once.
constexpr auto kSwapBackWait = std::chrono::milliseconds(100);

// A file's POSIX access control list, as the kernel stores it.
constexpr const char *kAccessAcl = "system.posix_acl_access";

// A new file's name for a directory: the process, a count within it and
// random bits keep it apart from any other writer's.
std::string new_name() {
  static std::atomic<unsigned> count{0};
  unsigned bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) bits = 0;
  char name[64];
  snprintf(name, sizeof name, ".qel2-key.%ld.%u.%08x", static_cast<long>(getpid()), count++, bits);
  return name;
}

bool write_all(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd &operator=(Fd &&o) noexcept {
    if (this != &o) {
      close_now();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  // Closed now, its result reported (a write may only fail here).
  bool close_now() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

// A descriptor that may hold its file's lock (flock: one per open file
// description, so two calls of one process, each with a descriptor of its
// own, take turns as two processes do). The lock is let go explicitly before
// the descriptor is closed: a child forked meanwhile shares the description,
// and closing this copy alone would leave the lock held for as long as the
// child lives.
class LockedFd {
 public:
  LockedFd() = default;
  explicit LockedFd(Fd fd) : fd_(std::move(fd)) {}
  ~LockedFd() { unlock(); }
  LockedFd(LockedFd &&o) noexcept
      : fd_(std::move(o.fd_)), locked_(std::exchange(o.locked_, false)) {}
  LockedFd(const LockedFd &) = delete;
  LockedFd &operator=(const LockedFd &) = delete;
  LockedFd &operator=(LockedFd &&o) noexcept {
    if (this != &o) {
      unlock();
      fd_ = std::move(o.fd_);
      locked_ = std::exchange(o.locked_, false);
    }
    return *this;
  }

  int get() const { return fd_.get(); }
  // The file's lock, if nobody holds it (errno as flock's otherwise).
  bool try_lock() {
    locked_ = locked_ || flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
    return locked_;
  }
  void unlock() {
    if (locked_) flock(fd_.get(), LOCK_UN);
    locked_ = false;
  }

 private:
  Fd fd_;
  bool locked_ = false;
};

bool same_inode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool file_or_symlink(const struct stat &st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

// A key file's name as every step uses it: its directory, opened once
// before anything changes, and the name's last part within it.
struct Name {
  Fd dir;
  struct stat dir_st {};
  std::string last;
  bool readable = false;  // opened for reading, so it can be synced

  int at() const { return dir.get(); }
  // What is at the name now (a symlink itself, not what it points to).
  bool look(const std::string &name, struct stat &st) const {
    return fstatat(at(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  bool holds(const std::string &name, const struct stat &expected) const {
    struct stat st {};
    return look(name, st) && same_inode(st, expected);
  }
  // Removed only while it is still the file expected: another writer's
  // file at the name stays.
  void unlink_if(const std::string &name, const struct stat &expected) const {
    if (holds(name, expected)) unlinkat(at(), name.c_str(), 0);
  }
};

// Whether the name may take a key file: nothing there yet (*there false),
// or a regular file or a symlink (old: what is there).
bool takes_key_file(const Name &n, struct stat &old, bool &there) {
  there = n.look(n.last, old);
  return there ? file_or_symlink(old) : errno == ENOENT;
}

// Opens path's directory for n; false when it cannot be opened at all or the
// path names no entry in it.
bool open_name(const char *path, Name &n) {
  const std::string_view p(path);
  const size_t slash = p.rfind('/');
  const std::string dir =
      slash == std::string_view::npos ? "." : std::string(p.substr(0, slash + 1));
  n.last = std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
  if (n.last.empty()) return false;
  n.dir = Fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  n.readable = n.dir.get() >= 0;
  // A directory the caller may write and enter but not read still takes
  // the files, through a descriptor that only names it.
  if (!n.readable) n.dir = Fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return n.dir.get() >= 0 && fstat(n.dir.get(), &n.dir_st) == 0;
}

// The same entry of one directory, or names that now lead to the same file.
bool names_collide(const Name &a, const Name &b) {
  if (same_inode(a.dir_st, b.dir_st) && a.last == b.last) return true;
  struct stat sa {};
  struct stat sb {};
  return fstatat(a.at(), a.last.c_str(), &sa, 0) == 0 &&
         fstatat(b.at(), b.last.c_str(), &sb, 0) == 0 && same_inode(sa, sb);
}

// Only the directory's owner could have created or replaced a name in it:
// neither its group nor others may write there. With an access control list
// the group bits are its mask, so a named user or group that may write
// counts too.
bool only_owner_writes(const struct stat &dir) { return (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// A set's turn at its private key file. A writer takes it by locking the
// file at the name (or, through a symlink there, the regular file it leads
// to) and finding the name still holds it; its own new file is locked from
// the start, so that a writer that comes once it is swapped in waits on it
// in turn. The first swap then decides: it must take out what the turn was
// taken on (nothing, where the name held nothing), or the name goes back and
// the turn is taken again.
struct Turn {
  enum class Kind {
    kNone,      // no turn taken: one file, or no private key file
    kLocked,    // the file at the name, or its symlink's, is locked
    kUnlocked,  // nothing there the caller could open and lock
    kEmpty,     // the name held nothing
  };
  Kind kind = Kind::kNone;
  struct stat at {};  // what the name held (a symlink itself)
  LockedFd file;      // kLocked: the file locked
};

// Nothing that leads from the name can be opened and locked: the caller
// may not read the file there, a symlink there leads nowhere or to what is
// no regular file, or the file system takes no lock. The first swap must
// then take out `at` itself.
Uint32 unlocked_turn(Turn &t, const struct stat &at) {
  t.kind = Turn::Kind::kUnlocked;
  t.at = at;
  return 0;
}

// f's file locked, waiting until the deadline for whoever holds it: 0,
// ETIMEDOUT when it was held all that while, or flock's error (a file system
// that takes no lock).
int lock_by(LockedFd &f, Clock::time_point deadline) {
  while (!f.try_lock()) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (Clock::now() >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(kLockPoll);
  }
  return 0;
}

// The turn at n's name taken, waiting until the deadline for another writer
// that holds it; ERR_OPEN_FILE when that writer held it all that while, or
// the name holds what is neither a file nor a symlink.
Uint32 take_turn(const Name &n, Turn &t, Clock::time_point deadline) {
  for (;;) {
    t.file = LockedFd();
    t.kind = Turn::Kind::kNone;
    if (Clock::now() >= deadline) return ERR_OPEN_FILE;
    struct stat at {};
    if (!n.look(n.last, at)) {
      if (errno != ENOENT) return ERR_OPEN_FILE;
      t.kind = Turn::Kind::kEmpty;
      return 0;
    }
    if (!file_or_symlink(at)) return ERR_OPEN_FILE;
    const bool link = S_ISLNK(at.st_mode);
    // Only a regular file is opened (never a FIFO or a device a symlink
    // leads to), read-only and never waiting.
    struct stat target = at;
    if (link && (fstatat(n.at(), n.last.c_str(), &target, 0) != 0 || !S_ISREG(target.st_mode))) {
      if (n.holds(n.last, at)) return unlocked_turn(t, at);
      continue;
    }
    LockedFd f(Fd(openat(n.at(), n.last.c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW))));
    struct stat st {};
    if (f.get() < 0 || fstat(f.get(), &st) != 0 || !same_inode(st, target)) {
      if (n.holds(n.last, at)) return unlocked_turn(t, at);
      continue;
    }
    if (const int err = lock_by(f, deadline)) {
      if (err == ETIMEDOUT) return ERR_OPEN_FILE;
      return unlocked_turn(t, at);  // a file system that takes no lock
    }
    // Still the name's file (and where its symlink leads): the writer this
    // call waited for may have swapped another in.
    struct stat now {};
    if (!n.holds(n.last, at) ||
        (link && (fstatat(n.at(), n.last.c_str(), &now, 0) != 0 || !same_inode(now, target))))
      continue;
    t.kind = Turn::Kind::kLocked;
    t.at = at;
    t.file = std::move(f);
    return 0;
  }
}

// The access control list of the file at n's name, still `old`: *acl its
// bytes, empty where it has none; false where it cannot be read. Read
// through a descriptor of the file where the caller may open it; else
// through one that only names it (a key the caller may not read has a list
// too), which /proc turns into a path: no call reads a list at a directory
// descriptor.
bool access_acl_of(const Name &n, const struct stat &old, std::string &acl) {
  acl.clear();
  Fd fd(openat(n.at(), n.last.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  std::string path;
  if (fd.get() < 0) {
    fd = Fd(openat(n.at(), n.last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    path = "/proc/self/fd/" + std::to_string(fd.get());
  }
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !same_inode(st, old)) return false;
  auto get = [&](void *into, size_t size) {
    return path.empty() ? fgetxattr(fd.get(), kAccessAcl, into, size)
                        : getxattr(path.c_str(), kAccessAcl, into, size);
  };
  for (int i = 0; i < 3; ++i) {
    const ssize_t len = get(nullptr, 0);
    if (len < 0) return errno == ENODATA || errno == EOPNOTSUPP;
    acl.resize(static_cast<size_t>(len));
    const ssize_t got = get(acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) break;  // grown meanwhile: read again
  }
  acl.clear();
  return false;
}

// acl (empty: none) as the new file's access list. A default list of the
// directory's gives a new file one of its own; left there, the mode that
// follows would open its mask to whoever that list names.
bool take_access_acl(int fd, const std::string &acl) {
  if (!acl.empty()) return fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0;
  return fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
}

// The old file's owner, group and permission bits on the new one, as far as
// the caller may set them; with no old file to follow, those it was made
// with (again, where a turn taken earlier followed another file). A private
// key file never lets others in, nor a group other than the old file's, and
// has the old file's access list or none: it grants nobody the old one did
// not.
bool take_attributes(int fd, const Name &n, const struct stat &made, const struct stat *old,
                     bool priv) {
  if (!old) {
    // A group the caller may not choose stays, and gets nothing of a private
    // file. The umask may have taken the owner's bits too; a new private
    // file is 0600.
    fchown(fd, made.st_uid, made.st_gid);
    return fchmod(fd, priv ? 0600 : made.st_mode & 07777) == 0;
  }
  mode_t mode = old->st_mode & 0777;
  // Only root may give the file away; a member of the old group may still
  // keep that. Whatever cannot be kept stays the caller's.
  const bool group_kept = fchown(fd, old->st_uid, old->st_gid) == 0 ||
                          fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0;
  if (priv) {
    mode &= ~static_cast<mode_t>(S_IRWXO);
    if (!group_kept) mode &= ~static_cast<mode_t>(S_IRWXG);
    // Before the mode, which sets the list's mask from the group bits. A
    // list that cannot be copied is none, and the group (the mask) nothing.
    std::string acl;
    if (!access_acl_of(n, *old, acl) || !take_access_acl(fd, acl)) {
      take_access_acl(fd, {});
      mode &= ~static_cast<mode_t>(S_IRWXG);
    }
  }
  return fchmod(fd, mode) == 0;
}

// One name's replacement, and how to put the name back.
struct Step {
  enum class State {
    kNone,       // no new file made
    kWritten,    // the new file at `made`, the name untouched
    kCreated,    // the new file at the name, where there was nothing
    kExchanged,  // the new file at the name, the old one at `made`
    kLinked,     // the new file at the name, the old one also at `backup`
  };
  State state = State::kNone;
  std::string made;
  std::string backup;
  struct stat made_st {};  // the new file
  struct stat old_st {};   // what the swap took out of the name
  LockedFd file;           // the new file, open until the call ends
};

// The new file's owner, group and mode (and a private file's access list)
// taken from what the name holds now.
Uint32 take_attributes_now(const qel2::KeyFileText &f, const Name &n, const Step &step) {
  struct stat old {};
  bool there = false;
  if (!takes_key_file(n, old, there)) return ERR_OPEN_FILE;
  // A name that anyone but the directory's owner could have made first is
  // taken as empty: whoever plants a file there never chooses who owns the
  // next key. A symlink may point anywhere, so it gives nothing either.
  const bool follow_old = there && S_ISREG(old.st_mode) && only_owner_writes(n.dir_st);
  const bool priv = f.access == qel2::KeyFileAccess::kPrivate;
  return take_attributes(step.file.get(), n, step.made_st, follow_old ? &old : nullptr, priv)
             ? 0
             : ERR_WRITE_OUTPUT_FILE;
}

// The text written and synced in a new file beside its name (step.made),
// kept open (and, for the file a set takes turns at, locked) until the call
// ends.
Uint32 write_beside(const qel2::KeyFileText &f, const Name &n, Step &step, bool lock) {
  struct stat old {};
  bool there = false;
  if (!takes_key_file(n, old, there)) return ERR_OPEN_FILE;
  const bool priv = f.access == qel2::KeyFileAccess::kPrivate;
  Fd fd;
  for (int i = 0; i < kNameTries && fd.get() < 0; ++i) {
    step.made = new_name();
    fd = Fd(openat(n.at(), step.made.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                   priv ? 0600 : 0666));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0 || fstat(fd.get(), &step.made_st) != 0) {
    if (fd.get() >= 0) unlinkat(n.at(), step.made.c_str(), 0);
    return ERR_OPEN_FILE;
  }
  step.state = Step::State::kWritten;
  // A copy of the descriptor holds the lock and sets the attributes again
  // should the turn be taken anew; the write's own is closed once written,
  // so that its close still reports the write's errors.
  step.file = LockedFd(Fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)));
  if (step.file.get() < 0) return ERR_OPEN_FILE;
  // A file system that takes no lock leaves it unlocked, as the name's.
  if (lock) step.file.try_lock();
  if (const Uint32 code = take_attributes_now(f, n, step)) return code;
  const bool ok = write_all(fd.get(), static_cast<const unsigned char *>(f.data), f.len) &&
                  fsync(fd.get()) == 0;
  return fd.close_now() && ok ? 0 : ERR_WRITE_OUTPUT_FILE;
}

// The new file at a name that held nothing, as long as it still holds
// nothing: whatever came there meanwhile is not lost. 0, or the error
// (EEXIST: something came there).
int put_at_empty_name(Step &step, const Name &n) {
  bool ok = renameat2(n.at(), step.made.c_str(), n.at(), n.last.c_str(), RENAME_NOREPLACE) == 0;
  if (!ok && errno == EINVAL) {  // a file system without it: a link cannot replace either
    ok = linkat(n.at(), step.made.c_str(), n.at(), n.last.c_str(), 0) == 0;
    if (ok) n.unlink_if(step.made, step.made_st);
  }
  if (!ok) return errno;
  step.made.clear();
  step.state = Step::State::kCreated;
  return 0;
}

// The name as it was before the step, as far as it still holds what this
// call put there. Where something else holds it now, whoever put that there
// replaced the old file, as it would have without this call: the old file
// is let go rather than kept at a name this call made up.
void put_back(Step &step, const Name &n) {
  switch (step.state) {
    case Step::State::kNone:
      return;
    case Step::State::kWritten:
      n.unlink_if(step.made, step.made_st);
      break;
    case Step::State::kCreated:
      n.unlink_if(n.last, step.made_st);
      break;
    case Step::State::kExchanged:
      // Swapped back, so that whatever came out (a directory too) returns.
      if (!n.holds(n.last, step.made_st))
        n.unlink_if(step.made, step.old_st);
      else if (renameat2(n.at(), step.made.c_str(), n.at(), n.last.c_str(), RENAME_EXCHANGE) == 0)
        n.unlink_if(step.made, step.made_st);
      break;
    case Step::State::kLinked:
      if (!n.holds(n.last, step.made_st))
        n.unlink_if(step.backup, step.old_st);
      else if (n.holds(step.backup, step.old_st))
        renameat(n.at(), step.backup.c_str(), n.at(), n.last.c_str());
      break;
  }
  step.state = Step::State::kNone;
}

// The new file at its name; the old one stays reachable beside it until
// the whole set is in place. What comes out must be a file or a symlink, as
// the check found: anything put at the name since goes back, and the name is
// refused as the check would have refused it. With a turn (the first swap
// of a set that takes turns), what comes out must also be what the turn was
// taken on; where it is not, the name is put back as it was, the new file
// stays beside it and *again is set.
Uint32 put_in_place(Step &step, const Name &n, const Turn *turn, bool *again) {
  // At a name that holds nothing the first writer's file decides; a later
  // one takes its turn after it.
  auto at_empty_name = [&]() -> Uint32 {
    const int err = put_at_empty_name(step, n);
    if (err == EEXIST && turn) *again = true;
    return err == 0 || (err == EEXIST && turn) ? 0 : ERR_WRITE_OUTPUT_FILE;
  };
  if (turn && turn->kind == Turn::Kind::kEmpty) return at_empty_name();
  auto turn_lost = [&](const struct stat &out) { return turn && !same_inode(out, turn->at); };
  // Unlocked, the name is looked at once more: a writer that came meanwhile
  // is waited for rather than swapped out and back.
  if (turn && turn->kind == Turn::Kind::kUnlocked && !n.holds(n.last, turn->at)) {
    *again = true;
    return 0;
  }
  if (renameat2(n.at(), step.made.c_str(), n.at(), n.last.c_str(), RENAME_EXCHANGE) == 0) {
    step.state = Step::State::kExchanged;
    if (!n.look(step.made, step.old_st) || !file_or_symlink(step.old_st)) {
      put_back(step, n);
      return ERR_OPEN_FILE;
    }
    if (!turn_lost(step.old_st)) return 0;
    if (n.holds(n.last, step.made_st) &&
        renameat2(n.at(), step.made.c_str(), n.at(), n.last.c_str(), RENAME_EXCHANGE) == 0) {
      step.state = Step::State::kWritten;
      *again = true;
      return 0;
    }
    put_back(step, n);
    return ERR_WRITE_OUTPUT_FILE;
  }
  if (errno == ENOENT) return at_empty_name();  // emptied since
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return ERR_WRITE_OUTPUT_FILE;
  // The file system swaps no names: a hard link keeps the old file instead.
  // In a sticky directory only the file's owner or the directory's (or root)
  // may take the name: any other caller's rename would fail after the link
  // was made, and the link could not be removed again.
  struct stat old {};
  if (n.look(n.last, old) && (n.dir_st.st_mode & S_ISVTX) && geteuid() != 0 &&
      old.st_uid != geteuid() && n.dir_st.st_uid != geteuid()) {
    errno = EPERM;
    return ERR_WRITE_OUTPUT_FILE;
  }
  for (int i = 0; i < kNameTries; ++i) {
    step.backup = new_name();
    if (linkat(n.at(), n.last.c_str(), n.at(), step.backup.c_str(), 0) == 0) break;
    const int err = errno;
    step.backup.clear();
    if (err == ENOENT) return at_empty_name();
    if (err != EEXIST) return ERR_WRITE_OUTPUT_FILE;  // a directory, too, cannot be linked
  }
  if (step.backup.empty() || !n.look(step.backup, step.old_st)) return ERR_WRITE_OUTPUT_FILE;
  if (!file_or_symlink(step.old_st)) {
    n.unlink_if(step.backup, step.old_st);
    return ERR_OPEN_FILE;
  }
  if (turn_lost(step.old_st)) {
    n.unlink_if(step.backup, step.old_st);
    *again = true;
    return 0;
  }
  if (renameat(n.at(), step.made.c_str(), n.at(), n.last.c_str()) != 0) {
    n.unlink_if(step.backup, step.old_st);
    return ERR_WRITE_OUTPUT_FILE;
  }
  step.made.clear();
  step.state = Step::State::kLinked;
  return 0;
}

// The old file let go once every name holds its new one.
void let_old_go(Step &step, const Name &n) {
  if (step.state == Step::State::kExchanged) n.unlink_if(step.made, step.old_st);
  if (step.state == Step::State::kLinked) n.unlink_if(step.backup, step.old_st);
  step.state = Step::State::kNone;
}

// A replacement of a set of names: put back unless committed, before the
// new files and the turn are let go.
struct Replacement {
  std::vector<Name> names;
  std::vector<Step> steps;
  Turn turn;
  bool committed = false;

  explicit Replacement(size_t n) : names(n), steps(n) {}
  ~Replacement() {
    if (committed) return;
    for (size_t i = steps.size(); i-- > 0;) put_back(steps[i], names[i]);
  }
  Replacement(const Replacement &) = delete;
  Replacement &operator=(const Replacement &) = delete;

  // Done: nothing after this can fail the call.
  void commit() {
    committed = true;
    for (size_t i = 0; i < steps.size(); ++i) let_old_go(steps[i], names[i]);
    // Each directory synced once (those the caller may read).
    for (size_t i = 0; i < names.size(); ++i) {
      bool seen = false;
      for (size_t j = 0; j < i; ++j) seen = seen || same_inode(names[j].dir_st, names[i].dir_st);
      if (names[i].readable && !seen) fsync(names[i].at());
    }
  }
};

}  // namespace

namespace qel2 {

bool key_file_name_usable(const char *path) {
  if (!path || !*path) return false;
  Name n;
  struct stat st {};
  bool there = false;
  return open_name(path, n) && takes_key_file(n, st, there);
}

bool key_file_names_collide(const char *a, const char *b) {
  if (!a || !b) return false;
  Name na, nb;
  return open_name(a, na) && open_name(b, nb) && names_collide(na, nb);
}

Uint32 replace_key_files(std::span<const KeyFileText> files, size_t *failed) {
  auto fail = [&](size_t i, Uint32 code) {
    if (failed) *failed = i;
    return code;
  };
  for (size_t i = 0; i < files.size(); ++i)
    if (!files[i].path || (!files[i].data && files[i].len)) return fail(i, ERR_INVALID_INPUT);
  Replacement r(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    if (!open_name(files[i].path, r.names[i])) return fail(i, ERR_OPEN_FILE);
  for (size_t i = 0; i < files.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (names_collide(r.names[j], r.names[i])) return fail(i, ERR_INVALID_INPUT);
  // The set's turn, at its (first) private key file, whose swap comes first.
  size_t lead = files.size();
  if (files.size() > 1)
    for (size_t i = 0; i < files.size() && lead == files.size(); ++i)
      if (files[i].access == KeyFileAccess::kPrivate) lead = i;
  const auto deadline = Clock::now() + kLockWait;
  if (lead < files.size())
    if (Uint32 code = take_turn(r.names[lead], r.turn, deadline)) return fail(lead, code);
  for (size_t i = 0; i < files.size(); ++i)
    if (Uint32 code = write_beside(files[i], r.names[i], r.steps[i], i == lead))
      return fail(i, code);
  while (lead < files.size()) {
    bool again = false;
    if (Uint32 code = put_in_place(r.steps[lead], r.names[lead], &r.turn, &again))
      return fail(lead, code);
    if (!again) break;
    // Another writer came first: its turn waited for, and every new file's
    // attributes taken again from what the names hold once it is done.
    if (Uint32 code = take_turn(r.names[lead], r.turn, deadline)) return fail(lead, code);
    for (size_t i = 0; i < files.size(); ++i) {
      if (Uint32 code = take_attributes_now(files[i], r.names[i], r.steps[i])) return fail(i, code);
      if (fsync(r.steps[i].file.get()) != 0) return fail(i, ERR_WRITE_OUTPUT_FILE);
    }
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (i != lead)
      if (Uint32 code = put_in_place(r.steps[i], r.names[i], nullptr, nullptr))
        return fail(i, code);
  // Whole only if every name still holds what this call put there: a name
  // taken meanwhile by a process that took no turn fails the call. Only a
  // swap back can return this call's file to a name, so looking again for a
  // moment lets a writer that could lock nothing undo its swap.
  const auto settled_by = Clock::now() + kSwapBackWait;
  for (size_t i = 0; i < files.size();) {
    if (r.names[i].holds(r.names[i].last, r.steps[i].made_st)) {
      ++i;
      continue;
    }
    if (Clock::now() >= settled_by) return fail(i, ERR_WRITE_OUTPUT_FILE);
    std::this_thread::sleep_for(kLockPoll);
    i = 0;
  }
  r.commit();
  return 0;
}

}  // namespace qel2
