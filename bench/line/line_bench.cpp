// The production line measured: virtual boxes on pseudo-terminals, paced like
// a real line, upgraded by one stbupgrade command in a child process.
//   line_bench --program PATH [--boxes 4] [--baud 115200] [--flash-size N]
//              [--protocol 0x31] [--soak-rounds R] [--fault-rate 0.01] [--seed 1]
// Without --soak-rounds: one box alone, then all boxes at once; wall time of
// each and the child's CPU time (user + system) per box, every box of the
// same protocol version. The soak alternates packet and raw boxes.
// With --soak-rounds: every round upgrades all boxes at once with faults on
// both directions, then reads each upgraded box back with dump; every box
// must end with the exact new flash or a clean failure, and no run may hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A healthy run of a 512 KiB flash at 115200 baud ends long before this.
constexpr std::chrono::seconds kHangDeadline{600};
// The old flash and the firmware file are built from different seeds, so their contents differ.
// Both seeds are fixed, so --seed changes only the injected faults and not the images.
constexpr std::uint32_t kBoxSeed = 7;
constexpr std::uint32_t kFileSeed = 8;

// The folder is not a flag: main fills it with the temporary directory. The fault rate reaches
// only the soak's rounds, since measure passes 0, and in those rounds start_line picks the
// protocol of each box itself.
struct Options {
  std::string program;
  std::size_t boxes = 4;
  std::uint32_t baud = 115200;
  std::uint32_t flash_size = 0x80000;
  std::uint32_t protocol = 0x31;
  int soak_rounds = 0;
  double fault_rate = 0.01;
  std::uint32_t seed = 1;
  std::string folder;
};

// An exit code of -1 stands for a child that was ended by a signal, which includes the kill after
// the deadline.
struct ChildRun {
  int exit_code = -1;
  bool hung = false;
  double wall_seconds = 0;
  double cpu_seconds = 0;
  std::string out;
};

double seconds_of(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// A file that cannot be opened gives an empty string, which the callers then see as a missing
// summary row or as a read-back that does not match.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the program with standard output to a file; killed after the deadline.
ChildRun run_child(const Options& options, const std::vector<std::string>& arguments) {
  // Each run uses the same output file again; O_TRUNC empties it, and the text is read into the
  // result before the next run starts.
  const std::string out_path = options.folder + "/child.out";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // The pointers refer to strings owned by the options and the argument list, which stay alive
    // until execv replaces the process.
    std::vector<char*> argv = {const_cast<char*>(options.program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(options.program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be flushed a second time.
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  rusage usage{};
  // WNOHANG keeps the loop free to watch the deadline while it waits. The 20 ms sleep also bounds
  // how finely the wall time is measured.
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    // The flag makes sure the kill is sent once. The loop then goes on until wait4 has collected
    // the child, so a hung run leaves no zombie and still yields its CPU time.
    if (std::chrono::steady_clock::now() - start > kHangDeadline && !run.hung) {
      run.hung = true;
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out_path);
  return run;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

emu::SampleImage image(std::uint32_t flash_size, std::uint32_t seed, const char* version) {
  emu::SampleImage sample;
  sample.flash_size = flash_size;
  sample.seed = seed;
  sample.main_version = version;
  return sample;
}

Bytes old_flash(const Options& options) {
  Bytes flash = emu::sample_image(image(options.flash_size, kBoxSeed, "1.0.0"));
  // The chain is filled up with 0xFF, the value of erased flash, so that it has the full flash
  // size and can be compared directly with what a box's Flash() returns.
  flash.resize(options.flash_size, 0xFF);
  return flash;
}

// The firmware file: the newer image, user database last as firmware files have it.
Bytes firmware(const Options& options) {
  std::vector<emu::ChunkSpec> chunks = emu::sample_chunks(image(options.flash_size, kFileSeed, "1.1.0"));
  // Moves the chunk at index 3 to the end and closes the gap: a b c d e f becomes a b c e f d. The
  // sample must therefore have at least four chunks.
  std::rotate(chunks.begin() + 3, chunks.begin() + 4, chunks.end());
  return emu::build_chain(chunks);
}

// Builds one paced box holding the old image. The fault rate goes to the kind of transfer its
// protocol uses: packets from 0x30 on, raw blocks and raw dump blocks below that.
emu::BoxOptions box_options(const Options& options, std::uint32_t protocol, double fault_rate, std::uint32_t seed) {
  emu::BoxOptions box;
  box.protocol_version = protocol;
  box.flash = old_flash(options);
  box.flash_size = options.flash_size;
  box.flash_code = emu::flash_code_for_size(options.flash_size);
  box.line_baud = options.baud;
  // Start bit, eight data bits, parity and stop bit make 11, so 115200 baud carries about 10,470
  // bytes a second and 512 KiB sent at full size takes about 50 s.
  box.bits_per_byte = 11;  // 8E1
  box.receiver_fifo_bytes = 8;
  box.faults.seed = seed;
  if (protocol >= 0x30) {
    box.faults.corrupt_packet_rate = fault_rate;  // both directions
  } else {
    box.faults.raw_block_error_rate = fault_rate;
    box.faults.raw_dump_block_corrupt_rate = fault_rate;
  }
  return box;
}

// Entry i of the ports is the device path of box i; soak_round relies on this to match a summary
// row with the flash behind it.
struct Line {
  std::vector<std::unique_ptr<emu::PtyBox>> boxes;
  std::vector<std::string> ports;
};

// `mixed`: both generations on the line, packet boxes and raw boxes alternating.
bool start_line(Line& line, const Options& options, std::size_t count, double fault_rate, std::uint32_t seed,
                bool mixed = false) {
  for (std::size_t i = 0; i < count; ++i) {
    // On a mixed line boxes 0, 2, 4 get 0x31 and boxes 1, 3, 5 get 0x21, whatever --protocol says.
    const std::uint32_t protocol = !mixed ? options.protocol : i % 2 == 0 ? 0x31 : 0x21;
    // Adding the index gives each box on the line its own fault seed, so the boxes do not all fail
    // at the same places.
    line.boxes.push_back(std::make_unique<emu::PtyBox>(box_options(options, protocol, fault_rate, seed + i)));
    // A failed start leaves the line with one box more than it has ports, so callers must give the
    // line up when this returns false.
    if (!line.boxes.back()->Start()) return false;
    line.ports.push_back(line.boxes.back()->device_path());
  }
  return true;
}

// Repeats --port for each box, so that a single command upgrades the whole line at once; two boxes
// give "--port A --port B".
std::vector<std::string> upgrade_arguments(const Options& options, const Line& line, bool verify = false) {
  std::vector<std::string> arguments = {"upgrade", "--yes", options.folder + "/firmware.bin"};
  if (verify) arguments.push_back("--verify");
  for (const std::string& port : line.ports) arguments.insert(arguments.end(), {"--port", port});
  arguments.insert(arguments.end(), {"--settings", options.folder + "/Upgrade.ini"});
  return arguments;
}

// A column of the summary row of a port: 4 verified, 5 the result ("ok", "failed: ...").
std::string summary_column(const std::string& out, const std::string& port, int wanted) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The space after the port keeps /dev/pts/1 from matching the row of /dev/pts/12, and rfind
    // from position 0 accepts the port only at the start of a line.
    if (line.rfind(port + " ", 0) != 0) continue;
    std::istringstream row(line.substr(port.size()));
    std::string word;
    for (int column = 0; column < 4; ++column) row >> word;  // time (2), sent (2)
    if (wanted == 4) {
      row >> word;
      return word;
    }
    // Steps over the verified column and takes the rest of the line whole, because a failure's
    // reason has spaces in it.
    row >> word;
    std::getline(row >> std::ws, word);
    return word;
  }
  // No row for the port, as when the child was killed before it printed a summary; the soak counts
  // an empty result as a violation.
  return "";
}

std::string summary_result(const std::string& out, const std::string& port) { return summary_column(out, port, 5); }

// Runs the lone box first as the baseline for both the wall time and the flash contents, then the
// full line with fresh boxes. No faults are injected in either run.
int measure(const Options& options) {
  Line alone;
  if (!start_line(alone, options, 1, 0, options.seed)) return 1;
  const ChildRun one = run_child(options, upgrade_arguments(options, alone));
  Line all;
  if (!start_line(all, options, options.boxes, 0, options.seed)) return 1;
  const ChildRun many = run_child(options, upgrade_arguments(options, all));
  std::printf("protocol %s, %u baud 8E1, flash %u bytes\n", hex(options.protocol).c_str(), options.baud,
              options.flash_size);
  std::printf("one box:   exit %d, wall %.2f s, CPU %.3f s\n", one.exit_code, one.wall_seconds, one.cpu_seconds);
  std::printf("%zu boxes: exit %d, wall %.2f s, CPU %.3f s (%.3f s per box)\n", options.boxes, many.exit_code,
              many.wall_seconds, many.cpu_seconds, many.cpu_seconds / static_cast<double>(options.boxes));
  // The ratio is printed for the reader only and has no part in the exit status. A lone run of 60
  // s and a full line of 63 s give 1.050.
  std::printf("wall time ratio: %.3f (target at most 1.15)\n", many.wall_seconds / one.wall_seconds);
  // The other boxes are compared with what the lone box ended up holding, so the result also
  // requires that the lone upgrade exited with 0.
  const Bytes reference = alone.boxes[0]->Flash();
  bool exact = true;
  for (const auto& box : all.boxes) exact = exact && box->Flash() == reference;
  std::printf("every box holds the new flash: %s\n", exact ? "yes" : "NO");
  return one.exit_code == 0 && many.exit_code == 0 && exact ? 0 : 1;
}

// The counts run on over all rounds, so the line printed after a round shows totals so far. The
// verified boxes are a part of the upgraded ones, and only upgraded boxes are read back.
struct SoakCounts {
  int upgraded = 0;
  int clean_failures = 0;
  int violations = 0;
  int hangs = 0;
  int read_back_matched = 0;
  int read_back_failed = 0;
  int verified = 0;  // upgraded boxes that upgrade --verify confirmed
};

void soak_round(const Options& options, const Bytes& reference, int round, SoakCounts& counts) {
  Line line;
  // Rounds lie 100 seeds apart and start_line adds the box index: with --seed 1, box 3 of round 2
  // gets 204. Up to 100 boxes, no two boxes of a soak share a fault seed.
  const std::uint32_t seed = options.seed + static_cast<std::uint32_t>(round) * 100;
  if (!start_line(line, options, options.boxes, options.fault_rate, seed, true)) {
    ++counts.violations;
    return;
  }
  const ChildRun run = run_child(options, upgrade_arguments(options, line, true));
  if (run.hung) ++counts.hangs;
  const Bytes old = old_flash(options);
  std::vector<std::string> upgraded;
  for (std::size_t i = 0; i < line.boxes.size(); ++i) {
    const std::string result = summary_result(run.out, line.ports[i]);
    const Bytes flash = line.boxes[i]->Flash();
    const bool burnt = line.boxes[i]->Stats().burns != 0;
    if (result == "ok" && flash == reference) {
      ++counts.upgraded;
      if (summary_column(run.out, line.ports[i], 4) == "yes") ++counts.verified;
      upgraded.push_back(line.ports[i]);
    } else if (result != "ok" && !result.empty() && (flash == old || (burnt && flash == reference))) {
      ++counts.clean_failures;
    } else {
      ++counts.violations;
      std::printf("round %d box %zu: result \"%s\", flash %s\n", round, i, result.c_str(),
                  flash == reference ? "new" : flash == old ? "old" : "neither");
    }
  }
  if (upgraded.empty()) return;
  // The read-back through the tool, faults still on: each upgraded box must give the new flash.
  std::vector<std::string> arguments = {"dump", options.folder + "/back.bin"};
  for (const std::string& port : upgraded) arguments.insert(arguments.end(), {"--port", port});
  arguments.insert(arguments.end(), {"--settings", options.folder + "/Upgrade.ini"});
  const ChildRun back = run_child(options, arguments);
  if (back.hung) ++counts.hangs;
  const std::string expected(reference.begin(), reference.end());
  for (const std::string& port : upgraded) {
    // The dump of each port is looked for under the last part of its path, so /dev/pts/5 is read
    // from back-5.bin.
    const std::string name = std::filesystem::path(port).filename().string();
    const std::string path = options.folder + "/back-" + name + ".bin";
    // With faults still on, a dump that reports failure is only counted. A dump that reports "ok"
    // but holds other bytes is a violation.
    if (summary_result(back.out, port) != "ok") {
      ++counts.read_back_failed;
    } else if (read_file(path) == expected) {
      ++counts.read_back_matched;
    } else {
      ++counts.violations;
      std::printf("round %d %s: the read-back differs from the new flash\n", round, port.c_str());
    }
    // A later round may get a pseudo-terminal of the same name, and a file left here could then
    // pass for its read-back.
    std::filesystem::remove(path);
  }
}

// First makes the reference flash with one upgrade free of faults; without it the rounds would
// have nothing to be judged by. Clean failures and failed read-backs do not fail the soak,
// violations and hangs do.
int soak(const Options& options) {
  Line clean;
  if (!start_line(clean, options, 1, 0, options.seed)) return 1;
  if (run_child(options, upgrade_arguments(options, clean)).exit_code != 0) {
    std::printf("the clean reference upgrade failed\n");
    return 1;
  }
  const Bytes reference = clean.boxes[0]->Flash();
  SoakCounts counts;
  for (int round = 0; round < options.soak_rounds; ++round) {
    soak_round(options, reference, round, counts);
    std::printf("round %d: %d upgraded (%d confirmed by --verify), %d clean failures, %d violations, %d hangs, "
                "read-back %d matched / %d failed\n",
                round, counts.upgraded, counts.verified, counts.clean_failures, counts.violations, counts.hangs,
                counts.read_back_matched, counts.read_back_failed);
    std::fflush(stdout);
  }
  return counts.violations == 0 && counts.hangs == 0 ? 0 : 1;
}

bool parse(int argc, char** argv, Options& options) {
  // Arguments are read as pairs of flag and value. With the program name in front, complete pairs
  // make argc odd, so a last flag without its value is refused by the check at the end.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--program") {
      options.program = value;
    } else if (flag == "--boxes") {
      options.boxes = std::stoul(value);
    } else if (flag == "--baud") {
      options.baud = static_cast<std::uint32_t>(std::stoul(value));
    } else if (flag == "--flash-size") {
      // Base 0 lets the prefix decide, so 0x80000 and 524288 give the same size.
      options.flash_size = static_cast<std::uint32_t>(std::stoul(value, nullptr, 0));
    } else if (flag == "--protocol") {
      options.protocol = static_cast<std::uint32_t>(std::stoul(value, nullptr, 0));
    } else if (flag == "--soak-rounds") {
      options.soak_rounds = std::stoi(value);
    } else if (flag == "--fault-rate") {
      options.fault_rate = std::stod(value);
    } else if (flag == "--seed") {
      options.seed = static_cast<std::uint32_t>(std::stoul(value));
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !options.program.empty() && options.boxes > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: line_bench --program PATH [--boxes N] [--baud N] [--flash-size N] "
                         "[--protocol V] [--soak-rounds R] [--fault-rate R] [--seed N]\n");
    return 2;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "line-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, which is why the pattern is a
  // string that can be modified.
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  options.folder = pattern;
  // An empty settings file in the folder is what each child is pointed to by --settings.
  std::ofstream(options.folder + "/Upgrade.ini").close();
  write_file(options.folder + "/firmware.bin", firmware(options));
  const int status = options.soak_rounds > 0 ? soak(options) : measure(options);
  std::filesystem::remove_all(options.folder);
  return status;
}
