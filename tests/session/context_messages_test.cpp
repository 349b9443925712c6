// The session context and the events its helpers make, without a worker.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "session/session.h"
#include "session/worker.h"
#include "tests/session/session_fixture.h"

namespace {

using ContextTest = SessionTest;

// Slot 0 and one slot per chunk are cleared: a count of 3 empties slots 0 to 3, and slot 4 is the
// first that keeps its contents.
TEST_F(ContextTest, ResetSelectionsClearsSlotsUpToTheChunkCountOnly) {
  Session* ctx = &session;
  for (int slot = 0; slot < kSelectionSlots; ++slot) {
    // Path and offset differ from slot to slot, so the check of the kept slots would also notice
    // entries that had been shifted.
    ctx->selections[slot] = FileSelection{"file" + std::to_string(slot), 0x80 * slot, 0x100, 1};
  }
  session.chunk_list.count = 3;

  EXPECT_EQ(session.ResetSelections(), 1);

  for (int slot = 0; slot <= 3; ++slot) {
    const FileSelection& s = ctx->selections[slot];
    EXPECT_TRUE(s.path.empty()) << slot;
    EXPECT_EQ(s.file_offset, 0) << slot;
    EXPECT_EQ(s.file_length, 0) << slot;
    EXPECT_EQ(s.has_header, 0) << slot;
  }
  for (int slot = 4; slot < kSelectionSlots; ++slot) {
    EXPECT_EQ(ctx->selections[slot].path, "file" + std::to_string(slot)) << slot;
    EXPECT_EQ(ctx->selections[slot].file_offset, 0x80 * slot) << slot;
  }
}

TEST_F(ContextTest, ResetSelectionsStaysInsideTheSlotsWhateverTheCount) {
  Session* ctx = &session;
  // Marks each slot, so that the test shows the clearing reaches the last one although the count
  // alone would lead further.
  for (FileSelection& s : ctx->selections) s.path = "x";
  session.chunk_list.count = 40;  // never produced by a parse; the slots must still hold
  session.ResetSelections();
  for (const FileSelection& s : ctx->selections) EXPECT_TRUE(s.path.empty());
}

// Changes the fixture's session first and then builds another one. A default that was shared
// between sessions, not held in each, would show the changed values.
TEST_F(ContextTest, ANewSessionStartsFromTheDefaults) {
  session.mode = kModeDump;
  session.protocol_version = 0x31;
  session.selections[2].path = "old.bin";
  session.warning_level = 7;
  session.transfer_format2 = 0;
  std::strcpy(session.boot_version, "SMT05");
  session.chunk_mask = {1, 2};
  session.chunk_masked[1] = true;

  const Session fresh;

  EXPECT_EQ(fresh.mode, kModeUpgrade);
  EXPECT_EQ(fresh.protocol_version, 0u);
  EXPECT_EQ(fresh.thread_state(), ThreadState::kIdle);
  EXPECT_EQ(fresh.warning_level, 0u);
  EXPECT_EQ(fresh.transfer_format2, 1);
  for (const FileSelection& s : fresh.selections) EXPECT_TRUE(s.path.empty());
  // Looks at the whole array, not only at its first character, so leftovers behind an early NUL
  // would be found too.
  for (char c : fresh.boot_version) EXPECT_EQ(c, 0);
  EXPECT_TRUE(fresh.chunk_mask.empty());
  for (bool masked : fresh.chunk_masked) EXPECT_FALSE(masked);
  EXPECT_EQ(fresh.line.port, kDefaultPort);
  EXPECT_EQ(fresh.line.baud, kDefaultBaud);
  EXPECT_EQ(fresh.line.parity, kDefaultParity);
  EXPECT_TRUE(fresh.line.device.empty());
  EXPECT_EQ(fresh.link.selected_protocol(), 0u);
}

struct TextCase {
  const char* label;
  std::size_t length;
  // In the cases below 0 makes a log text, while 1 and 7 both make a status line.
  int kind;
  bool status_line;  // else a log text
  // The number of characters expected in the event, counted from the start of the text.
  std::size_t arrives;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class LogMessageTest : public SessionTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(LogMessageTest, TextArrivesAsOneEventOfAtMost255Characters) {
  const TextCase& c = GetParam();
  std::string text;
  // Repeating the alphabet makes the place of a cut visible. Of 300 characters the last one kept,
  // at index 254, is 'u', and the first one dropped is 'v'.
  for (std::size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));

  log_message(session, text.c_str(), c.kind);

  // One event even for an overlong or an empty text: the rest is cut off, not sent in a second
  // event, and an empty text is still posted.
  ASSERT_EQ(recorder.Events().size(), 1u);
  const std::vector<std::string> expected = {text.substr(0, c.arrives)};
  // A status line also counts among the texts, whereas a log text must not appear among the status
  // lines.
  EXPECT_EQ(recorder.StatusLines(), c.status_line ? expected : std::vector<std::string>{});
  EXPECT_EQ(recorder.Texts(), expected);
}

// Lengths 255 and 256 stand on the two sides of the limit: the first arrives whole, the second
// loses one character.
INSTANTIATE_TEST_SUITE_P(Lengths, LogMessageTest,
                         ::testing::Values(TextCase{"StatusShort", 10, 1, true, 10},
                                           TextCase{"LogExactly255", 255, 0, false, kEventTextChars},
                                           TextCase{"Status255", 255, 7, true, kEventTextChars},
                                           TextCase{"Log256IsCut", 256, 0, false, kEventTextChars},
                                           TextCase{"Log300IsCut", 300, 0, false, kEventTextChars},
                                           TextCase{"Empty", 0, 1, true, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ContextTest, LogErrorPostsTheCodesTextOrNothing) {
  log_error(session, kErrCancelled);
  log_error(session, kErrCompressorNotStarted);  // 41 has no text
  log_error(session, 0x7FFF);
  log_error(session, kStbAddressOverflow);

  // Four calls leave two events. A code without a text posts nothing at all, not even an empty
  // line.
  ASSERT_EQ(recorder.Events().size(), 2u);
  const std::vector<LogEvent> logged = recorder.All<LogEvent>();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].text, "User canceled the operate\r\n");
  EXPECT_EQ(logged[1].text, "STB set address  overflow!\r\n");
}

TEST_F(ContextTest, ProgressCarriesThePercent) {
  // The callback handed to the protocol functions and the direct call must end in the same kind of
  // event.
  progress_callback(session)(42);
  post_progress(session, 100);
  ASSERT_EQ(recorder.Events().size(), 2u);
  const std::vector<ProgressEvent> progress = recorder.All<ProgressEvent>();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].percent, 42);
  EXPECT_EQ(progress[1].percent, 100);
}

TEST_F(ContextTest, CancelCallbackReadsTheSessionsFlag) {
  Session other;
  // The second session shows that the flag belongs to one session: a request on the first leaves
  // the other's callback at 0.
  EXPECT_EQ(cancel_callback(session)(), 0);
  session.RequestCancel();
  EXPECT_EQ(cancel_callback(session)(), 1);
  EXPECT_EQ(cancel_callback(other)(), 0);
}

TEST_F(ContextTest, WithoutASinkNothingIsPosted) {
  // An empty function takes away the sink that the fixture installed.
  session.SetEventSink({});
  EXPECT_FALSE(session.HasEventSink());
  log_message(session, "dropped", 1);
  log_printf(session, 2, "%s", "dropped");
  post_progress(session, 5);
  recorder.Install(session);
  EXPECT_TRUE(session.HasEventSink());
  // Messages posted without a sink are dropped, not kept for the next one, so a recorder installed
  // later starts empty.
  EXPECT_TRUE(recorder.Events().empty());
}

struct LevelCase {
  unsigned warning_level;
  unsigned level;
  bool shown;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level " << c.level << " against " << c.warning_level; }

class LogPrintfLevelTest : public SessionTest, public ::testing::WithParamInterface<LevelCase> {};

// A message passes when its level is at least the warning level: 1 against 1 is shown, 0 against 1
// is not. The text goes out formatted and with nothing added to it.
TEST_P(LogPrintfLevelTest, MessagesBelowTheWarningLevelAreDropped) {
  const LevelCase& c = GetParam();
  session.warning_level = c.warning_level;
  log_printf(session, c.level, "\r\n->Error:%s %d", "retry", 3);
  const std::vector<std::string> shown = {"\r\n->Error:retry 3"};
  EXPECT_EQ(recorder.Texts(), c.shown ? shown : std::vector<std::string>{});
  EXPECT_EQ(recorder.Events().size(), recorder.All<LogEvent>().size()) << "a log text, nothing else";
}

INSTANTIATE_TEST_SUITE_P(Levels, LogPrintfLevelTest,
                         ::testing::Values(LevelCase{0, 0, true}, LevelCase{0, 2, true}, LevelCase{1, 0, false},
                                           LevelCase{1, 1, true}, LevelCase{1, 2, true}, LevelCase{3, 2, false},
                                           // compared as unsigned: a huge level is never below
                                           LevelCase{5, 0xFFFFFFFFu, true}));

TEST_F(ContextTest, LogPrintfCutsAnOverlongTextWithoutOverrun) {
  const std::string huge(5000, 'x');
  log_printf(session, 0, "%s|%s", huge.c_str(), "tail");
  const std::vector<LogEvent> logged = recorder.All<LogEvent>();
  ASSERT_EQ(logged.size(), 1u);
  // The first argument alone fills the 255 characters, so neither the bar nor the tail arrives,
  // and the rest does not turn up as a second event.
  EXPECT_EQ(logged[0].text, std::string(kEventTextChars, 'x'));
}

// Each link reports to the session it belongs to. LogError puts a line break and "->Error:" in
// front of its text, while Log passes the formatted text on unchanged.
TEST_F(ContextTest, TheProtocolLayersLogReachesItsOwnSessionOnly) {
  Session other;
  EventRecorder other_recorder;
  other_recorder.Install(other);

  session.link.LogError("Send packet head error!");
  other.link.Log(0, "%s", "for the other");

  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"\r\n->Error:Send packet head error!"});
  EXPECT_EQ(other_recorder.Texts(), std::vector<std::string>{"for the other"});
}

TEST_F(ContextTest, ProgressCarriesTheRunningStepAndItsBytes) {
  // Posts a StepEvent itself, which is why two events are expected although progress is posted
  // once.
  session.BeginStep(SessionStep::kSendChunk, 2, 0x40000);
  post_progress(session, 25);

  const auto events = recorder.Events();
  ASSERT_EQ(events.size(), 2u);
  // std::get throws if the event is of another type, so the order of step first and progress
  // second is checked along with the values.
  const auto& step = std::get<StepEvent>(events[0]);
  EXPECT_EQ(step.step, SessionStep::kSendChunk);
  EXPECT_EQ(step.chunk, 2);
  EXPECT_EQ(step.total, 0x40000u);
  const auto& progress = std::get<ProgressEvent>(events[1]);
  EXPECT_EQ(progress.step, SessionStep::kSendChunk);
  EXPECT_EQ(progress.percent, 25);
  // Worked out from the percentage: 25 percent of 0x40000 bytes is 0x10000.
  EXPECT_EQ(progress.done, 0x10000u);
  EXPECT_EQ(progress.total, 0x40000u);
}

}  // namespace
