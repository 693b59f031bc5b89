// A bystander to the key file writers: a process of another user (or the
// calling process itself) that holds a file or a directory open, read-only,
// and locks it when asked, until the holder goes. A directory is listed too.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kek_test {

class Holder {
 public:
  // The caller itself, as a program run under `flock DIR cmd` is.
  static constexpr uid_t kThisProcess = static_cast<uid_t>(-1);

  // path held by uid (with its own group alone), flock(how) taken when how
  // is not 0; held() tells whether it all worked.
  Holder(uid_t uid, const std::string &path, int how) {
    if (uid == kThisProcess) {
      fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      held_ = fd_ >= 0 && (how == 0 || flock(fd_, how | LOCK_NB) == 0) && list(dup(fd_));
      return;
    }
    int ready[2], stop[2];
    if (pipe(ready) != 0) return;
    if (pipe(stop) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop[1]);
      const int fd = setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
                             setresuid(uid, uid, uid) == 0
                         ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                         : -1;
      const char ok = fd >= 0 && (how == 0 || flock(fd, how | LOCK_NB) == 0) && list(dup(fd));
      [[maybe_unused]] ssize_t n = write(ready[1], &ok, 1);
      char byte;
      n = read(stop[0], &byte, 1);  // until the holder goes
      _exit(0);
    }
    close(ready[1]);
    close(stop[0]);
    stop_ = stop[1];
    char ok = 0;
    held_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok;
    close(ready[0]);
  }
  ~Holder() {
    if (fd_ >= 0) close(fd_);
    if (stop_ >= 0) close(stop_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;

  bool held() const { return held_; }

 private:
  // A directory's names read through (a copy of) fd; anything else as it is.
  static bool list(int fd) {
    if (fd < 0) return false;
    DIR *d = fdopendir(fd);
    if (!d) {
      close(fd);
      return true;
    }
    while (readdir(d)) continue;
    closedir(d);
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int stop_ = -1;
  bool held_ = false;
};

}  // namespace kek_test
