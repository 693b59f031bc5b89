// The ids of requests a connection still owes an answer to although nothing
// waits for it: a blocking request or control operation whose wait ended
// first, and the id a cluster-status query asked about when its wait ended
// (its record carries that id). Their late answers may come at any time and
// in any number of pieces; the kept-message judgement takes them, and an id
// whose answer came is crossed out, since a daemon answers a request once.
#include <cstdlib>
#include <cstring>

#include "daemon_intf/transport_internal.h"

namespace {

// An id enters only when a wait of at least a minute (the first-byte floor)
// ended on this connection without its answer, so this many take more than
// two days of nothing but time-outs. Only then is the oldest forgotten: a
// late answer to it would be taken for a stream out of step.
constexpr Uint32 kMostRemembered = 4096;

void remove_at(UnansweredIds &u, Uint32 i) {
  memmove(u.ids + i, u.ids + i + 1, sizeof(Uint32) * (u.len - i - 1));
  --u.len;
}

}  // namespace

void note_unanswered(thread_record *t, Uint32 id) {
  UnansweredIds &u = t->unanswered;
  if (u.len == u.cap && u.cap < kMostRemembered) {
    const Uint32 cap = u.cap ? u.cap * 2 : 16;
    if (auto *ids = static_cast<Uint32 *>(realloc(u.ids, sizeof(Uint32) * cap))) {
      u.ids = ids;
      u.cap = cap;
    }
  }
  if (u.len == u.cap) {
    if (u.len == 0) return;  // nothing could be allocated
    remove_at(u, 0);         // the oldest
  }
  u.ids[u.len++] = id;
}

bool is_unanswered(const thread_record *t, Uint32 id) {
  const UnansweredIds &u = t->unanswered;
  for (Uint32 i = 0; i < u.len; ++i)
    if (u.ids[i] == id) return true;
  return false;
}

void take_unanswered(thread_record *t, Uint32 id) {
  UnansweredIds &u = t->unanswered;
  for (Uint32 i = 0; i < u.len; ++i) {
    if (u.ids[i] != id) continue;
    remove_at(u, i);
    return;
  }
}

void forget_unanswered(thread_record *t) {
  // Reset before the array is freed: a child forked in between must not
  // find the freed array in its copy of the record.
  Uint32 *ids = t->unanswered.ids;
  t->unanswered = UnansweredIds{};
  free(ids);
}
