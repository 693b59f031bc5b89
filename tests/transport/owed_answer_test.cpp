// Answers a correct daemon owes the thread, however late, slow or split
// they come: a large answer collected by polls spaced wider than a waiting
// time, a late answer split across the next call's time-out, a late cluster
// record after many more queries, and a cluster query whose asked request's
// late answer comes first. None of them costs a call, a pending request or
// the connection; a daemon that stops in the middle of a message still
// costs the connection within a waiting time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "qel2_transport.h"
#include "scripted_fixture.h"

using namespace kept;

namespace {

constexpr int kUnitMs = 5;  // the fixture's waiting unit
constexpr size_t kRecord = sizeof(op_error_state_t) * 32;

void sleep_units(int n) { std::this_thread::sleep_for(std::chrono::milliseconds(n * kUnitMs)); }

class Owed : public Stream {
 protected:
  // The pending request that every case must leave alone: sent before the
  // case, answered after it, collected with its own answer.
  void open_bystander() {
    std::fill(bystander_.out.begin(), bystander_.out.end(), 0);
    const size_t seen = peer_.requests();
    send_held(bystander_);
    peer_.request(seen);  // read by the daemon: later requests count from here
  }
  void check_bystander(int accepted) {
    peer_.write(tt::answer(bystander_.rb.request_id, 0, tt::pattern(16, 8), 1));
    EXPECT_EQ(collect(bystander_.rb.request_id), 0u);
    EXPECT_EQ(bystander_.out, tt::pattern(16, 8));
    Call next(16);
    peer_.expect(replying(tt::pattern(16, 7)));
    EXPECT_EQ(quietly(next), 0);
    EXPECT_EQ(next.out, tt::pattern(16, 7));
    EXPECT_EQ(peer_.accepted(), accepted) << "the connection was replaced";
  }
  // A list poll of one request: the transport's failure, else its status.
  static Uint32 list_poll(Uint32 id) {
    request_status item{id, 0xA5A5A5A5u, 0};
    Uint32 done = 0;
    testing::internal::CaptureStdout();
    const Uint32 r = Qel2GetAllResults(0, &item, sizeof item, &done);
    testing::internal::GetCapturedStdout();
    return r ? r : item.status;
  }
  static Uint32 cluster_query(Uint32 id, op_error_state_t (&nodes)[32]) {
    testing::internal::CaptureStdout();
    const Uint32 r = Qel2GetReqClusterStatus(0, nodes, id);
    testing::internal::GetCapturedStdout();
    return r;
  }
  static Bytes bytes_of(const op_error_state_t (&nodes)[32]) {
    const auto *p = reinterpret_cast<const Uint8 *>(nodes);
    return Bytes(p, p + sizeof nodes);
  }

  Call bystander_{16};
};

// A non-blocking request's 600 KB answer reaches the socket a part at a
// time, as a full socket lets the daemon write on: here a 100 KB part
// before each poll, so each poll takes a part. However far apart the polls
// (also wider than a waiting time, 60 units), it is collected whole; only a
// daemon that stops writing halfway costs the connection, a waiting time
// after its last byte came, and the next request succeeds.
TEST_F(Owed, ALargeAnswerIsCollectedHoweverSlowlyItIsPolled) {
  constexpr size_t kSize = 600 * 1000;
  constexpr size_t kPart = 100 * 1000;
  const struct {
    const char *what;
    int every;  // units between polls
    bool list;  // list polls, else single ones
    bool stops_halfway;
  } cases[] = {
      {"polled every 4 units", 4, false, false},
      {"polled every 20 units", 20, false, false},
      {"polled every 70 units", 70, false, false},
      {"list-polled every 70 units", 70, true, false},
      {"the daemon stops halfway, polled every 4 units", 4, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int accepted = peer_.accepted();
    Call large(kSize);
    send_held(large);
    const Bytes payload = tt::pattern(kSize, 3);
    const Bytes answer = tt::answer(large.rb.request_id, 0, payload, 1);
    const size_t end = c.stops_halfway ? answer.size() / 2 : answer.size();
    Uint32 r = ERR_REQUEST_PENDING;
    int polls = 0;
    auto last_byte = std::chrono::steady_clock::now();
    for (size_t at = 0; r == ERR_REQUEST_PENDING && polls < 400; ++polls) {
      if (at < end) {
        const size_t to = std::min(end, at + kPart);
        peer_.write(
            Bytes(answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(to)));
        at = to;
        last_byte = std::chrono::steady_clock::now();
      }
      sleep_units(c.every);
      r = c.list ? list_poll(large.rb.request_id) : poll(large.rb.request_id);
    }
    if (c.stops_halfway) {
      EXPECT_EQ(r, Uint32{TESSALINE_INVALID_MSG});
      EXPECT_GE(ms_since(last_byte), 60 * kUnitMs) << "dropped before a waiting time passed";
      EXPECT_LT(ms_since(last_byte), 2 * 60 * kUnitMs) << "dropped late";
    } else {
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(polls, static_cast<int>((answer.size() + kPart - 1) / kPart));
      EXPECT_TRUE(large.out == payload);
    }
    Call next(16);
    peer_.expect(replying(tt::pattern(16, 7)));
    EXPECT_EQ(quietly(next), 0);
    EXPECT_EQ(next.out, tt::pattern(16, 7));
    EXPECT_EQ(peer_.accepted(), accepted + (c.stops_halfway ? 1 : 0));
  }
}

// A request times out (a blocking one, a cluster-status query, a health dump
// sent non-blocking); its late answer comes in two pieces 18 units apart,
// the first during the next call's wait and the second after that call's
// time-out (that call's own answer comes late too). The call after gets its
// answer, the pending request keeps its own, the connection stays.
TEST_F(Owed, ALateAnswerSplitAcrossTheNextTimeOutCostsNothing) {
  enum Kind { kBlocking, kClusterQuery, kHealthDumpNonBlocking };
  const struct {
    const char *what;
    Kind kind;
    size_t cut;  // bytes of the late answer in its first piece
  } cases[] = {
      {"a blocking request's answer cut in its header", kBlocking, 20},
      {"a blocking request's answer cut in its payload", kBlocking, 56 + 5},
      {"a cluster record cut in its header", kClusterQuery, 20},
      {"a cluster record cut in its payload", kClusterQuery, 56 + 100},
      {"a non-blocking health dump's answer cut in its header", kHealthDumpNonBlocking, 20},
      {"a non-blocking health dump's answer cut in its payload", kHealthDumpNonBlocking, 60},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int accepted = peer_.accepted();
    open_bystander();
    const size_t first = peer_.requests();
    peer_.expect(silent());
    Bytes late;
    switch (c.kind) {
      case kBlocking: {
        Call b1(16);
        EXPECT_EQ(quietly(b1), TESSALINE_SOCKET_RCV_TIMEOUT);
        late = tt::answer(peer_.request(first).req_id, 0, tt::pattern(16, 2));
        break;
      }
      case kClusterQuery: {
        op_error_state_t nodes[32] = {};
        EXPECT_EQ(cluster_query(bystander_.rb.request_id, nodes),
                  Uint32{TESSALINE_SOCKET_RCV_TIMEOUT});
        late = tt::answer(bystander_.rb.request_id, 0, tt::pattern(kRecord, 2));
        break;
      }
      case kHealthDumpNonBlocking: {
        hb_diag hb{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(orx_tessaline_cli_send_daemon(&hb, HSM_HEALTH_DUMP, 1, nullptr, nullptr),
                  TESSALINE_SOCKET_RCV_TIMEOUT);
        testing::internal::GetCapturedStdout();
        late = tt::answer(peer_.request(first).req_id, 0, tt::pattern(sizeof hb, 2), 1);
        break;
      }
    }
    Call b2(16);
    peer_.expect(silent());
    std::thread daemon([&] {
      peer_.request(first + 1);  // b2 went
      sleep_units(50);
      peer_.write(head(late, c.cut));
      sleep_units(18);  // past b2's time-out (60 units)
      peer_.write(tail(late, c.cut));
    });
    EXPECT_EQ(quietly(b2), TESSALINE_SOCKET_RCV_TIMEOUT);
    daemon.join();
    peer_.write(tt::answer(peer_.request(first + 1).req_id, 0, tt::pattern(16, 3)));

    Call b3(16);
    peer_.expect(replying(tt::pattern(16, 4)));
    EXPECT_EQ(quietly(b3), 0);
    EXPECT_EQ(b3.out, tt::pattern(16, 4));
    check_bystander(accepted);
  }
}

// A cluster-status query times out and k more queries are answered; the
// late record then comes split at a poll. It is still owed, whatever k.
TEST_F(Owed, ALateClusterRecordIsTakenAfterManyMoreQueries) {
  for (const int more : {1, 5, 8}) {
    SCOPED_TRACE(std::to_string(more) + " more queries");
    const int accepted = peer_.accepted();
    open_bystander();
    op_error_state_t nodes[32] = {};
    const Uint32 asked = 0x40001234u;
    peer_.expect(silent());
    EXPECT_EQ(cluster_query(asked, nodes), Uint32{TESSALINE_SOCKET_RCV_TIMEOUT});
    for (int i = 0; i < more; ++i) {
      const Bytes record = tt::pattern(kRecord, static_cast<uint8_t>(10 + i));
      peer_.expect(replying(record));
      EXPECT_EQ(cluster_query(0x50000000u + i, nodes), 0u);
      EXPECT_EQ(bytes_of(nodes), record);
    }
    const Bytes late = tt::answer(asked, 0, tt::pattern(kRecord, 2));
    peer_.write(head(late, 100));
    EXPECT_EQ(poll_once_queued(bystander_.rb.request_id, 100), ERR_REQUEST_PENDING);
    peer_.write(tail(late, 100));
    EXPECT_EQ(poll_once_queued(bystander_.rb.request_id, int(late.size()) - 100),
              ERR_REQUEST_PENDING);
    check_bystander(accepted);
  }
}

// A cluster-status query about a request that timed out: the request's late
// answer, carrying the same id, may come before the query's record. The
// query takes only what can be its record (a whole one, or none) and the
// late answer is dropped, whatever its size; a record or an empty answer
// alone, or before the late answer, gives the query what it always did.
TEST_F(Owed, AClusterQueryTakesOnlyItsRecord) {
  const struct {
    const char *what;
    size_t late_size;  // 0: no late answer
    bool late_first;
    bool empty_record;
  } cases[] = {
      {"a 16-byte late answer, then the record", 16, true, false},
      {"a 1000-byte late answer, then the record", 1000, true, false},
      {"a 16-byte late answer, then an empty answer", 16, true, true},
      {"the record, then a 16-byte late answer", 16, false, false},
      {"the record alone", 0, false, false},
      {"an empty answer alone", 0, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int accepted = peer_.accepted();
    open_bystander();
    const size_t seen = peer_.requests();
    Call b1(c.late_size ? c.late_size : 16);
    peer_.expect(silent());
    EXPECT_EQ(quietly(b1), TESSALINE_SOCKET_RCV_TIMEOUT);
    const Uint32 id = peer_.request(seen).req_id;
    const Bytes record = c.empty_record ? Bytes{} : tt::pattern(kRecord, 4);
    const Bytes late = c.late_size ? tt::answer(id, 0, tt::pattern(c.late_size, 5)) : Bytes{};
    peer_.expect([&](const Request &r) {
      const Bytes own = reply(r, record);
      return c.late_first ? cat(late, own) : cat(own, late);
    });
    op_error_state_t nodes[32] = {};
    EXPECT_EQ(cluster_query(id, nodes), 0u);
    EXPECT_EQ(bytes_of(nodes), c.empty_record ? Bytes(kRecord, 0xFF) : record);
    check_bystander(accepted);
  }
}

}  // namespace

namespace {

// What a connection remembers of answers owed: the ids of the last 4096
// waits that ended first (each took a minute at least), each crossed out
// once per answer that came, so an id owed twice (a timed-out request, and
// a timed-out cluster query about it) stays owed until both came.
TEST(OwedIds, TheLast4096AreRememberedEachUntilItsAnswerCame) {
  auto t = std::make_unique<thread_record>();
  constexpr Uint32 kFirst = 0x40000000u, kNoted = 5000, kKept = 4096;
  for (Uint32 i = 0; i < kNoted; ++i) note_unanswered(t.get(), kFirst + i);
  EXPECT_FALSE(is_unanswered(t.get(), kFirst));
  EXPECT_FALSE(is_unanswered(t.get(), kFirst + kNoted - kKept - 1));
  EXPECT_TRUE(is_unanswered(t.get(), kFirst + kNoted - kKept));
  EXPECT_TRUE(is_unanswered(t.get(), kFirst + kNoted - 1));

  const Uint32 twice = kFirst + kNoted - 1;
  note_unanswered(t.get(), twice);
  take_unanswered(t.get(), twice);
  EXPECT_TRUE(is_unanswered(t.get(), twice));
  take_unanswered(t.get(), twice);
  EXPECT_FALSE(is_unanswered(t.get(), twice));
  EXPECT_TRUE(is_unanswered(t.get(), twice - 1));

  forget_unanswered(t.get());
  EXPECT_FALSE(is_unanswered(t.get(), twice - 1));
}

}  // namespace
