#pragma once
// Shows the worker's status lines, log texts and progress. On a terminal the
// progress is a bar redrawn in place with percentage, bytes and rate, fitted
// into the terminal's width (a line that wrapped could not be redrawn);
// elsewhere it is a plain line whenever the value has moved by a few percent.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/progress_rate.h"

class Console {
 public:
  // `stream` may be null: nothing is shown (the transcript still fills).
  Console(std::FILE* stream, bool terminal);

  void StatusLine(std::string_view text);
  void LogText(std::string_view text);
  // A line of the command line's own.
  void Note(std::string_view text);
  // The next progress values count bytes of `total_bytes` (0: unknown).
  void BeginOperation(std::uint64_t total_bytes);
  // Progress values are ignored until the next operation begins (the reset
  // to 0 between the last chunk and the burn draws no empty bar).
  void EndOperation();
  // `done` of `total` bytes; the percentage shown is reckoned from them.
  void Progress(std::uint64_t done, std::uint64_t total);
  // Ends a line left open by a log text or the bar.
  void Finish();

  // The bar's room: `columns` wide; 0 asks the terminal at every redraw.
  void SetColumns(int columns) { columns_ = columns; }

  // Also keeps everything shown (not the progress) in `transcript`.
  void CaptureInto(std::string* transcript) { transcript_ = transcript; }

  std::FILE* stream() const { return stream_; }
  bool terminal() const { return terminal_; }

 private:
  void Write(std::string_view text, bool record = true);
  void EndBar();
  void DrawBar(int percent, std::uint64_t done);
  void PrintPlainProgress(int percent);
  std::string RateText(std::uint64_t done_bytes);
  int Columns() const;

  std::FILE* stream_;
  bool terminal_;
  std::string* transcript_ = nullptr;
  int columns_ = 0;
  bool at_line_start_ = true;
  bool bar_shown_ = false;
  bool operation_open_ = false;
  int last_shown_percent_ = -1;
  std::uint64_t total_bytes_ = 0;
  ProgressRate rate_;
};

// Readies the program's output once at start. On Linux a reader of the dump
// that goes away makes the write fail with a message, instead of ending the
// tool before it puts the port back as it was; on Windows the console takes
// UTF-8 and the cursor controls the bar is redrawn with.
void prepare_program_output();
// Whether the stream is an interactive terminal.
bool stream_is_terminal(std::FILE* stream);
// The terminal's width in columns; 0 when the stream is no terminal or does not say.
int terminal_columns(std::FILE* stream);
// A line redrawn in place must stay within one row: at most this many
// characters, leaving the last column free so that the cursor never wraps.
std::size_t redraw_room(int columns);

// `done` of `total` as a whole percentage, 0 to 100; 0 when the total is unknown.
int percent_shown(std::uint64_t done, std::uint64_t total);

// The bar's line: "[####------] 42%  1.20 MiB / 2.00 MiB  350 KiB/s", with
// the rate, then the bytes left out and the bar shortened until it fits `room`.
// `bytes` and `rate` may be empty.
std::string fitted_bar_line(int percent, const std::string& bytes, const std::string& rate, std::size_t room);
