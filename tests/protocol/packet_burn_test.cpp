// The packet generation's burn: the command, the box's reports, percentages,
// and the quiet re-send when the reports stop.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/packet_commands.h"
#include "protocol/silence.h"
#include "tests/protocol/protocol_peers.h"

namespace protocol_test {
namespace {

// One report the box sends `at` ms after it accepted the burn command.
struct Report {
  std::uint32_t at;
  enum Kind { kText, kStatus, kOtherSequence, kRequest } kind;
  std::string text;  // data byte 4 on: "B0512", "F", "E"
  std::uint8_t status = 0;
  std::uint32_t value = 0;
};

Report text(std::uint32_t at, const std::string& t) { return {at, Report::kText, t, 0, 0}; }
Report status(std::uint32_t at, std::uint8_t s, std::uint32_t value = 0) {
  return {at, Report::kStatus, "", s, value};
}
Report other_sequence(std::uint32_t at) { return {at, Report::kOtherSequence, "F", 0, 0}; }
Report request(std::uint32_t at) { return {at, Report::kRequest, "", 0, 0}; }

Bytes report_bytes(const Report& r, std::uint32_t sequence) {
  switch (r.kind) {
    case Report::kText: return data_packet(sequence, 0, bytes_of(r.text));
    case Report::kStatus: return status_packet(sequence, r.status, r.value);
    case Report::kOtherSequence: return data_packet(sequence + 1, 0, bytes_of(r.text));
    case Report::kRequest: return wire_packet(PKT_REQUEST, sequence, 0, be32(0));
  }
  return {};
}

// How the box answers re-sends of the burn command: status 0, 2 or 3,
// nothing, or status 1 with a bootloader code.
enum class Resend { kOk, kStillWorking, kDone, kSilent, kBootloaderCode };

struct BurnCase {
  const char* name;
  int total;
  std::vector<Report> reports;
  Resend resend;
  ErrorCode expected;
  std::vector<int> progress;
  int commands;                      // burn commands sent, the quiet re-sends included
  std::optional<std::uint32_t> resend_after;  // ms from the accepted command to the first re-send
  std::optional<std::uint32_t> ends_after = {};  // ms from the accepted command to the return, at least
  std::vector<Report> after_resend = {};  // sent after the answer to the first re-send, `at` counted from it
};

constexpr std::uint32_t kReportWait = 10000;
constexpr int kMiB = 1048576;

std::vector<BurnCase> burn_cases() {
  return {
      {"B 0512 of 1 MiB, then F", kMiB, {text(10, "B0512"), text(20, "F")}, Resend::kOk, kOk, {50, 100}, 1, {}},
      {"percentages are clamped", 1024, {text(10, "B9999"), text(20, "B-001"), text(30, "F")}, Resend::kOk, kOk,
       {100, 0, 100}, 1, {}},
      {"at most four digits", kMiB, {text(10, "B05127"), text(20, "F")}, Resend::kOk, kOk, {50, 100}, 1, {}},
      {"digits end at byte 9", 24576, {text(10, std::string("B12\0\0", 5)), text(20, "F")}, Resend::kOk, kOk,
       {50, 100}, 1, {}},
      {"total 0 gives no percentage", 0, {text(10, "B0512"), status(20, 3)}, Resend::kOk, kOk, {100}, 1, {}},
      {"negative total gives no percentage", -1, {text(10, "B0512"), text(20, "F")}, Resend::kOk, kOk, {100}, 1,
       {}},
      {"F finishes", kMiB, {text(10, "F")}, Resend::kOk, kOk, {100}, 1, {}},
      {"status 3 finishes", kMiB, {status(10, 3)}, Resend::kOk, kOk, {100}, 1, {}},
      {"E is a burn error", kMiB, {text(10, "B0001"), text(20, "E")}, Resend::kOk, kErrBurn, {0}, 1, {}},
      {"status 1 returns its bootloader code", kMiB, {status(10, 1, 0x10004)}, Resend::kOk, 0x10004, {}, 1, {}},
      {"status 1 returns a low code too", kMiB, {status(10, 1, 33)}, Resend::kOk, kErrCommandNotRecognised, {}, 1,
       {}},
      {"status 1 without a code still fails", kMiB, {status(10, 1, 0)}, Resend::kOk, kErrGeneric, {}, 1, {}},
      // Four silent waits, then "still working": the count starts again.
      {"status 2 clears the misses", kMiB, {status(45000, 2), text(90000, "F")}, Resend::kOk, kOk, {100}, 1, {}},
      {"five silent waits lead to the quiet re-send", kMiB, {}, Resend::kDone, kOk, {100}, 2, 5 * kReportWait},
      // A progress report leaves one miss on the count: four more waits end it.
      {"a progress report counts as one miss", kMiB, {text(5000, "B0512")}, Resend::kDone, kOk, {50, 100}, 2,
       5000 + 4 * kReportWait},
      {"reports of another command are misses", kMiB,
       {other_sequence(1000), other_sequence(2000), other_sequence(3000), other_sequence(4000),
        other_sequence(5000)},
       Resend::kDone, kOk, {100}, 2, 5000},
      {"other statuses and kinds are misses", kMiB,
       {status(1000, 0), status(2000, 4), request(3000), text(4000, "X"), text(5000, "")}, Resend::kDone, kOk, {100},
       2, 5000},
      // A box still burning says so to the re-send; only its end ends the burn.
      {"still working to the re-send: reports and the end are waited for", kMiB, {}, Resend::kStillWorking, kOk,
       {50, 100}, 2, 5 * kReportWait, 70000, {text(10000, "B0512"), status(20000, 3)}},
      // Status 0 only accepts the command again, as it did at the start.
      {"status 0 to the re-send is no end", kMiB, {}, Resend::kOk, kOk, {100}, 2, 5 * kReportWait, 80000,
       {text(30000, "F")}},
      {"quiet re-send without answer: the result is unknown", kMiB, {}, Resend::kSilent, kErrBurnResultUnknown, {},
       6, 5 * kReportWait},
      {"quiet re-send answered with a bootloader code", kMiB, {}, Resend::kBootloaderCode, 0x10004, {}, 2,
       5 * kReportWait},
  };
}

class PacketBurnTest : public ProtocolFixture {
 protected:
  PacketPeer box{line.peer};
};

TEST_F(PacketBurnTest, ReportsAndEndings) {
  for (const BurnCase& c : burn_cases()) {
    SCOPED_TRACE(c.name);
    NextCase();
    box.sent.clear();
    std::uint32_t accepted_at = 0;
    box.on_packet = [&](PacketPeer& peer, const SentPacket& p) {
      ASSERT_EQ(p.kind, PKT_COMMAND);
      if (p.attempt == 0) {
        accepted_at = p.tick;
        peer.Status(p, kStatusOk, 0);
        for (const Report& r : c.reports) peer.Queue(report_bytes(r, p.sequence), r.at);
        return;
      }
      if (c.resend == Resend::kOk) peer.Status(p, kStatusOk, 0);
      if (c.resend == Resend::kStillWorking) peer.Status(p, kStatusWorking, 0);
      if (c.resend == Resend::kDone) peer.Status(p, kStatusFinished, 0);
      if (c.resend == Resend::kBootloaderCode) peer.Status(p, kStatusFailed, 0x10004);
      if (p.attempt == 1) {
        for (const Report& r : c.after_resend) peer.Queue(report_bytes(r, p.sequence), r.at);
      }
    };
    const std::uint32_t sequence = link.pkt_sequence + 1;

    EXPECT_EQ(packet_burn(link, c.total, record_progress), c.expected);

    EXPECT_EQ(progress(), c.progress);
    const std::vector<SentPacket> sends = box.OfKind(PKT_COMMAND);
    ASSERT_EQ(static_cast<int>(sends.size()), c.commands);
    for (std::size_t i = 0; i < sends.size(); ++i) {
      EXPECT_EQ(sends[i].Text(), "burn\r");
      EXPECT_EQ(sends[i].sequence, sequence) << "re-sends keep the sequence";
      EXPECT_EQ(sends[i].attempt, i);
    }
    if (c.resend_after) {
      ASSERT_GE(sends.size(), 2u);
      const std::uint32_t waited = sends[1].tick - accepted_at;
      EXPECT_GE(waited, *c.resend_after);
      EXPECT_LT(waited, *c.resend_after + 100);
    }
    if (c.ends_after) {
      EXPECT_GE(line.clock.TickMs() - accepted_at, *c.ends_after);
    }
    EXPECT_TRUE(logs().empty()) << "the burn logs nothing of its own";
    EXPECT_EQ(box.sent.size(), sends.size()) << "the burn sends nothing but its command";
  }
}

TEST_F(PacketBurnTest, RefusedCommandWaitsForNoReports) {
  box.on_packet = [](PacketPeer& peer, const SentPacket& p) {
    peer.Status(p, kStatusFailed, 0x10004);
    peer.Queue(data_packet(p.sequence, 0, bytes_of("F")));
  };
  const std::uint32_t start = line.clock.TickMs();

  EXPECT_EQ(packet_burn(link, kMiB, record_progress), 0x10004);

  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(box.Commands().size(), 1u);
  EXPECT_EQ(line.peer.Pending(), data_packet(1, 0, bytes_of("F")).size()) << "the report stays unread";
  EXPECT_EQ(line.clock.TickMs(), start);
}

TEST_F(PacketBurnTest, AnUnansweredBurnCommandLeavesTheResultUnknown) {
  // The command may have reached the box although no reply came back.
  EXPECT_EQ(packet_burn(link, kMiB, record_progress), kErrBurnResultUnknown);

  EXPECT_EQ(box.Commands(), std::vector<std::string>(kCommandAttempts, "burn\r"));
  EXPECT_TRUE(progress().empty());
}

// A box that says it is still burning, but never ends, is waited for as
// long as any burn may take; then its result is unknown.
TEST_F(PacketBurnTest, StillWorkingForEverEndsUnknownAfterTheBurnLimit) {
  const struct {
    const char* name;
    bool reports_busy;  // status 2 as reports every 5 s, else only to the re-sends
  } cases[] = {{"to every re-send", false}, {"as reports", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    box.sent.clear();
    std::uint32_t accepted_at = 0;
    box.on_packet = [&](PacketPeer& peer, const SentPacket& p) {
      if (p.attempt != 0) {
        peer.Status(p, kStatusWorking, 0);
        return;
      }
      accepted_at = p.tick;
      peer.Status(p, kStatusOk, 0);
      if (!c.reports_busy) return;
      for (std::uint32_t at = 5000; at <= timing::kBurnLimit.floor_ms + 60000; at += 5000) peer.Queue(status_packet(p.sequence, kStatusWorking, 0), at);
    };

    EXPECT_EQ(packet_burn(link, kMiB, record_progress), kErrBurnResultUnknown);

    const std::uint32_t waited = line.clock.TickMs() - accepted_at;
    EXPECT_GE(waited, timing::kBurnLimit.floor_ms);
    EXPECT_LT(waited, timing::kBurnLimit.floor_ms + kReportWait + 100);
    EXPECT_TRUE(progress().empty());
  }
}

}  // namespace
}  // namespace protocol_test
