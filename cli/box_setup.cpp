#include "cli/box_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/text_format.h"
#include "emulator/demo_firmware.h"
#include "emulator/firmware_builder.h"
#include "image/chunk.h"
#include "session/input_file.h"

namespace {

// An open file descriptor, closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

BoxSetupProblem usage_problem(std::string text) { return {std::move(text), true}; }
BoxSetupProblem failure(std::string text) { return {std::move(text), false}; }

std::string does_not_fit(const std::string& path, std::uint64_t size, std::uint32_t flash_size) {
  return "the flash file " + path + " (" + format_bytes(size) + ") does not fit into a flash of " +
         format_bytes(flash_size);
}

// Reads the flash file into `bytes`, at most one byte more than the flash
// holds, so that a file that grows while it is read is caught as well.
BoxSetupProblem read_flash_file(const std::string& path, std::uint32_t flash_size, std::vector<std::uint8_t>& bytes) {
  const InputFileCheck input = check_input_file(path);
  if (!input.ok()) {
    const std::string text = "cannot use the flash file " + path + ": it " + input.reason;
    return input.state == InputFileState::kUnreadable ? failure(text) : usage_problem(text);
  }
  // What was checked by name is checked again on what was opened.
  const OpenFile file(path);
  struct stat info {};
  if (file.fd() < 0 || fstat(file.fd(), &info) != 0) {
    return failure("cannot read the flash file " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return usage_problem("cannot use the flash file " + path + ": it is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > flash_size) {
    return usage_problem(does_not_fit(path, static_cast<std::uint64_t>(info.st_size), flash_size));
  }
  bytes.assign(std::size_t{flash_size} + 1, 0);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = read(file.fd(), bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("cannot read the flash file " + path + ": " + std::strerror(errno));
    filled += static_cast<std::size_t>(n);
  }
  if (filled > flash_size) return usage_problem(does_not_fit(path, filled, flash_size));
  bytes.resize(filled);
  return {};
}

// Writes `bytes` into a file that does not exist yet; O_EXCL keeps a file
// that appeared since the check.
std::string write_exclusively(const NewFile& file) {
  const int fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return file.path + " exists already";
    return "cannot create " + file.path + ": " + std::strerror(errno);
  }
  std::size_t done = 0;
  while (done < file.bytes.size()) {
    const ssize_t n = write(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string problem = "cannot write " + file.path + ": " + std::strerror(errno);
      close(fd);
      unlink(file.path.c_str());
      return problem;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) {
    const std::string problem = "cannot write " + file.path + ": " + std::strerror(errno);
    unlink(file.path.c_str());
    return problem;
  }
  return "";
}

// Whatever is at `path`, a dangling link too.
bool anything_at(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace

emu::SampleImage sample_image_of(const BoxSetup& setup) {
  emu::SampleImage image;
  image.boot_version = setup.boot_version;
  image.main_name = setup.main_name;
  image.main_version = setup.main_version;
  image.seed = setup.seed;
  image.flash_size = setup.flash_size;
  return image;
}

std::string newer_version(const std::string& version) {
  std::size_t digits = version.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(version[digits - 1])) != 0) --digits;
  if (digits == version.size()) {
    const std::string marked = version + " new";
    return marked.size() < kChunkTextSize ? marked : version;
  }
  // Counted by hand: the number may be longer than any integer type.
  std::string number = version.substr(digits);
  std::size_t at = number.size();
  while (at > 0 && number[at - 1] == '9') number[--at] = '0';
  if (at == 0) {
    number.insert(number.begin(), '1');
  } else {
    ++number[at - 1];
  }
  const std::string next = version.substr(0, digits) + number;
  return next.size() < kChunkTextSize ? next : version;
}

std::vector<std::uint8_t> firmware_for_box(const BoxSetup& setup) {
  emu::SampleImage image = sample_image_of(setup);
  image.main_version = newer_version(setup.main_version);
  image.seed = setup.seed + 1;
  return emu::demo_firmware(image);
}

std::string write_new_files(const std::vector<NewFile>& files) {
  for (const NewFile& file : files) {
    if (anything_at(file.path)) return file.path + " exists already";
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string problem = write_exclusively(files[i]);
    if (problem.empty()) continue;
    // Only what this call made goes again.
    for (std::size_t made = 0; made < i; ++made) unlink(files[made].path.c_str());
    return problem;
  }
  return "";
}

std::string shell_word(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("_./-+:=@%,", c) != nullptr;
  });
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool is_box_protocol(std::uint32_t version) {
  return std::find(kBoxProtocols.begin(), kBoxProtocols.end(), version) != kBoxProtocols.end();
}

std::vector<std::uint8_t> flash_from_chain(std::vector<std::uint8_t> chain, std::uint32_t flash_size) {
  chain.resize(flash_size, 0xFF);
  return chain;
}

BoxSetupProblem make_box_options(const BoxSetup& setup, emu::BoxOptions& options) {
  std::vector<std::uint8_t> chain;
  if (!setup.flash_file.empty()) {
    const BoxSetupProblem problem = read_flash_file(setup.flash_file, setup.flash_size, chain);
    if (!problem.ok()) return problem;
  } else {
    chain = emu::sample_image(sample_image_of(setup));
  }
  if (chain.size() > setup.flash_size) {
    return usage_problem("the sample image (" + format_bytes(chain.size()) + ") does not fit into a flash of " +
                   format_bytes(setup.flash_size));
  }
  options.protocol_version = setup.protocol;
  options.flash = flash_from_chain(std::move(chain), setup.flash_size);
  options.flash_size = setup.flash_size;
  options.flash_code = static_cast<std::uint8_t>(setup.flash_code.value_or(emu::flash_code_for_size(setup.flash_size)));
  options.line_baud = setup.baud;
  options.usb_packet_bytes = setup.usb_packet_bytes;
  options.usb_latency_ms = setup.usb_latency_ms;
  options.faults.seed = setup.seed;
  options.faults.corrupt_packet_rate = setup.corrupt_packet_rate;
  options.faults.drop_packet_rate = setup.drop_packet_rate;
  options.faults.corrupt_byte_rate = setup.corrupt_byte_rate;
  options.faults.drop_byte_rate = setup.drop_byte_rate;
  options.faults.raw_block_error_rate = setup.raw_block_error_rate;
  options.faults.raw_dump_block_corrupt_rate = setup.raw_dump_corrupt_rate;
  options.faults.status1_command = setup.status1_command;
  options.faults.status1_code = setup.status1_code;
  options.faults.reply_delay_ms = setup.reply_delay_ms;
  options.faults.silent = setup.silent;
  return {};
}
