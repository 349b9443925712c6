// Writes the seed inputs of every fuzz target: small, well-formed inputs
// that reach deep paths at once (a valid chain, a chunk list, dump blocks,
// packets, a settings file). Run it with the corpus folder to renew the
// seeds; the fuzzers then mutate from there.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <libtelnet.h>

#include "image/chunk.h"
#include "link/crc32.h"
#include "link/network_port.h"
#include "link/packet.h"
#include "protocol/packet_commands.h"
#include "protocol/raw_commands.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kFlashCode = 0x03;

void put_be32(Bytes& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  write_be32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

void put_be16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put_text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

struct SeedChunk {
  std::uint32_t id;
  const char* name;
  const char* version;
  std::size_t data_size;
  bool carries_crc;
};

void put_field(std::uint8_t* field, const char* text) {
  std::strncpy(reinterpret_cast<char*>(field), text, kChunkTextSize);
}

// One chunk: header and data; the last one ends the chain.
Bytes chunk_bytes(const SeedChunk& chunk, bool last) {
  Bytes out(kChunkHeaderSize + chunk.data_size, 0);
  for (std::size_t i = 0; i < chunk.data_size; ++i) out[kChunkHeaderSize + i] = static_cast<std::uint8_t>(i * 7 + 1);
  const auto length = static_cast<std::uint32_t>(out.size() - kHeaderCrcStart);
  write_be32(&out[kHeaderIdOffset], chunk.id);
  write_be32(&out[kHeaderLengthOffset], length);
  write_be32(&out[kHeaderNextOffset], last ? 0 : static_cast<std::uint32_t>(out.size()));
  put_field(&out[kHeaderNameOffset], chunk.name);
  put_field(&out[kHeaderVersionOffset], chunk.version);
  put_field(&out[kHeaderExtraOffset], "extra");
  if (chunk.carries_crc) {
    write_be32(&out[kHeaderCrcOffset], crc32_of(&out[kHeaderCrcStart], static_cast<int>(length)));
  } else {
    std::memcpy(&out[kHeaderCrcOffset], kNoCrcTag, sizeof kNoCrcTag);
  }
  return out;
}

Bytes chain(const std::vector<SeedChunk>& chunks) {
  Bytes out;
  for (std::size_t i = 0; i < chunks.size(); ++i) put(out, chunk_bytes(chunks[i], i + 1 == chunks.size()));
  return out;
}

const std::vector<SeedChunk> kFullChain = {
    {kChunkIdBootloader, "bootloader", "BOOT0001V0102", 48, true},
    {kChunkIdMainCode, "maincodeA", "1.0", 64, true},
    {kChunkIdSizeChecked, "kernel", "2.4", 32, true},
    {kChunkIdDefaultDb, "defaultdb", "1", 16, true},
    {kChunkIdLogo1, "logo", "1", 16, false},
    {kChunkIdUserDb, "userdb", "1", 16, true},
};

const std::vector<SeedChunk> kShortChain = {
    {kChunkIdBootloader, "boot", "BOOT0001V0101", 0, false},
    {kChunkIdMainCode, "main", "1.0", 8, true},
};

Bytes with_bad_crc(Bytes file) {
  file[kChunkHeaderSize + 1] ^= 0x5A;
  return file;
}

Bytes prefixed(std::uint8_t first, const Bytes& rest) {
  Bytes out = {first};
  put(out, rest);
  return out;
}

// The box's chunk list reply: flash code, auxiliary byte, one record per chunk.
Bytes chunk_list_payload(const Bytes& file) {
  Bytes out = {kFlashCode, 0};
  std::size_t position = 0;
  while (position + kChunkHeaderSize <= file.size()) {
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(position),
               file.begin() + static_cast<std::ptrdiff_t>(position + kChunkHeaderSize));
    const std::uint32_t next = read_be32(&file[position + kHeaderNextOffset]);
    if (next == 0) break;
    position += next;
  }
  return out;
}

// File check input: flags, box part length, box part, file.
Bytes file_check_input(std::uint8_t flags, const Bytes& box, const Bytes& file) {
  Bytes out = {flags};
  put_be16(out, static_cast<std::uint32_t>(box.size()));
  put(out, box);
  put(out, file);
  return out;
}

// A framed packet with both CRCs right.
Bytes packet(std::uint8_t kind, std::uint8_t blank, std::uint32_t sequence, const Bytes& data) {
  StbPacket header;
  header.kind = kind;
  header.blank = blank;
  header.sequence = sequence;
  header.length = blank ? kPacketNumberSize : static_cast<std::uint32_t>(data.size());
  std::uint8_t head[kPacketHeaderSize];
  pkt_build_header(header, head);
  Bytes out(head, head + kPacketHeaderSize);
  put(out, data);
  put_be32(out, crc32_of(data.data(), static_cast<int>(data.size())));
  return out;
}

// One reply record of the packet dump target: flags, length, payload.
Bytes dump_record(std::uint8_t flags, const Bytes& payload) {
  Bytes out = {flags};
  put_be16(out, static_cast<std::uint32_t>(payload.size()));
  put(out, payload);
  return out;
}

Bytes counting(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// Raw dump target input: form and flags, the requested size, then the box's bytes.
Bytes raw_dump_input(std::uint8_t form_flags, std::uint32_t requested, const Bytes& reply) {
  Bytes out = {form_flags};
  const std::uint8_t* size = reinterpret_cast<const std::uint8_t*>(&requested);
  out.insert(out.end(), size, size + 4);
  put(out, reply);
  return out;
}

// One block of the block dump: header (with its checks, zero here, made right
// by the target), then the data and its CRC or the blank tag.
Bytes dump_block(std::uint32_t index, const Bytes& data, bool checked, bool blank) {
  Bytes out;
  put_be32(out, index);
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  if (checked) out.insert(out.end(), 8, 0);
  if (blank) {
    put_text(out, kRawBlankTag);
    put_be32(out, 0);
  } else {
    put(out, data);
    put_be32(out, 0);
  }
  return out;
}

Bytes json_steps() {
  Bytes out;
  auto text = [&out](const std::string& value) {
    out.push_back(static_cast<std::uint8_t>(value.size()));
    put_text(out, value);
  };
  out.push_back(7);  // a member
  text("file");
  text("firmware.bin");
  out.push_back(4);  // a number
  text("size");
  out.insert(out.end(), {0, 0, 0, 0, 0, 1, 0, 0});
  out.push_back(1);  // an array
  text("chunks");
  out.push_back(0);  // an object in it
  out.push_back(7);
  text("name");
  text("maincode\xE9\xFF\x01");
  out.push_back(7);
  text("version");
  text("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1");
  out.push_back(5);  // a flag
  text("valid");
  out.push_back(1);
  out.push_back(6);  // null
  text("problem");
  out.push_back(2);  // back to the array
  out.push_back(3);  // a text in it
  text("a \"quoted\" \\ text\r\n\t\x7F");
  return out;
}

const char kSettingsPlain[] =
    "[Config]\r\nPort=3\r\nBaud=9600\r\nParity=0\r\nWarningLevel=1\r\nTransferFormat2=0\r\n"
    "Device=/dev/ttyUSB0\r\nChunkMask=0x04FB0100,2FD0100,\r\n";
const char kSettingsMixed[] =
    "; the user's notes\n[Other]\nPort=9\n\n[ config ]\n  port = 2 \nbaud=57600\nOwnKey=kept\n"
    "ChunkMask= 4fb0100 , -1,0x,zz,\n[Config]\nParity=4\n";
const char kSettingsNoSection[] = "Port=5\nBaud=19200";
// A device path longer than a value can be, cut inside blanks.
const std::string kSettingsLongDevice = "[Config]\nDevice=" + std::string(254, 'd') + "  x\n";

class CorpusWriter {
 public:
  explicit CorpusWriter(std::filesystem::path root) : root_(std::move(root)) {}

  void Write(const std::string& target, const std::string& name, const Bytes& content) {
    const std::filesystem::path folder = root_ / target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
      failed_ = true;
    }
  }

  void Write(const std::string& target, const std::string& name, const std::string& text) {
    Write(target, name, Bytes(text.begin(), text.end()));
  }

  bool failed() const { return failed_; }

 private:
  std::filesystem::path root_;
  bool failed_ = false;
};

void write_firmware_seeds(CorpusWriter& corpus) {
  const Bytes full = chain(kFullChain);
  const Bytes brief = chain(kShortChain);
  corpus.Write("fuzz_chain_walk", "valid_chain", full);
  corpus.Write("fuzz_chain_walk", "short_chain", brief);
  corpus.Write("fuzz_chain_walk", "bad_crc", with_bad_crc(full));
  // The scan's target takes the chunk it asks for first: bootloader, main
  // code, user database or logo.
  const char* const kAskedFor[] = {"bootloader", "main_code", "user_db", "logo"};
  for (std::uint8_t asked = 0; asked < 4; ++asked) {
    corpus.Write("fuzz_chunk_find_in_file", std::string("valid_chain_") + kAskedFor[asked], prefixed(asked, full));
  }
  corpus.Write("fuzz_chunk_find_in_file", "short_chain", prefixed(1, brief));
  corpus.Write("fuzz_chunk_find_in_file", "bad_crc", prefixed(1, with_bad_crc(full)));
  const Bytes list = chunk_list_payload(full);
  corpus.Write("fuzz_chunk_list_parse", "chunk_list", list);
  corpus.Write("fuzz_chunk_list_parse", "empty_list", Bytes{kFlashCode, 0});

  // The box holds the file, the same bootloader; then one span smaller; then
  // a list of its own with a newer bootloader in the file.
  corpus.Write("fuzz_file_check", "same_as_box", file_check_input(0x03, {}, full));
  corpus.Write("fuzz_file_check", "smaller_span", file_check_input(0x03, {0, 0xF0, 0}, full));
  Bytes box = chunk_list_payload(brief);
  put_text(box, std::string("BOOT0001V0100\0\0\0", 16));
  corpus.Write("fuzz_file_check", "box_list", file_check_input(0x00, box, full));
}

void write_line_seeds(CorpusWriter& corpus) {
  const Bytes list = chunk_list_payload(chain(kShortChain));
  // version -r: the length, the block, its CRC (made right by the target).
  Bytes old_reply;
  put_be16(old_reply, static_cast<std::uint32_t>(list.size()));
  put(old_reply, list);
  put_be32(old_reply, 0);
  Bytes versioned = {0x01};
  put_be16(versioned, kRawFirstVersionWord);
  put(versioned, old_reply);
  old_reply.insert(old_reply.begin(), 0x01);
  corpus.Write("fuzz_raw_version", "without_version", old_reply);
  corpus.Write("fuzz_raw_version", "version_2_1", versioned);

  // Packets: a status reply, a data block, a blank block, behind some noise.
  Bytes line = {0x00};
  put(line, packet(PKT_STATUS, 0, 7, {kStatusOk, 0, 0, 0, 0}));
  put_text(line, "HEAx");
  put(line, packet(PKT_DATA, 0, 7, counting(40)));
  Bytes blank_number;
  put_be32(blank_number, 3);
  put(line, packet(PKT_DATA, 1, 8, blank_number));
  corpus.Write("fuzz_pkt_receive", "status_data_blank", line);

  // A port server's bytes: it agrees to binary and the COM port option,
  // answers the baud rate and parity, sends a line state notice, then data
  // with an escaped 0xFF.
  constexpr std::uint8_t kIac = TELNET_IAC, kWill = TELNET_WILL, kDo = TELNET_DO, kSb = TELNET_SB, kSe = TELNET_SE;
  constexpr std::uint8_t kBinary = TELNET_TELOPT_BINARY, kComPort = kComPortOption;
  constexpr std::uint8_t kEvenParity = 3;  // the option's parity values run 1 none ... 5 space
  constexpr std::uint8_t kLineIdle = 0x60;  // transmit register and holding register empty
  Bytes server = {3,  // pieces of 4 bytes
                  kIac, kDo, kComPort, kIac, kDo, kBinary, kIac, kWill, kBinary,
                  kIac, kSb, kComPort, kServerAnswer + kSetBaudRate, 0, 1, 0xC2, 0x00, kIac, kSe,
                  kIac, kSb, kComPort, kServerAnswer + kSetParity, kEvenParity, kIac, kSe,
                  kIac, kSb, kComPort, kServerAnswer + kNotifyLineState, kLineIdle, kIac, kSe};
  server.insert(server.end(), kPacketTag, kPacketTag + kPacketTagSize);
  server.insert(server.end(), {kIac, kIac, 0x0D, 0x00});
  corpus.Write("fuzz_port_server", "negotiation_and_data", server);

  // Packet dump: the total, one data block, one blank block.
  constexpr std::uint8_t kDataAsAsked = 0x81;
  constexpr std::uint8_t kBlankAsAsked = 0x85;
  Bytes total;
  put_be32(total, 0);
  put_be32(total, 64);
  Bytes block = {0, 0, 0, 0};
  put(block, counting(32));
  Bytes blank = {0, 0, 0, 0};
  put_be16(blank, 36);
  Bytes dump = dump_record(kDataAsAsked, total);
  put(dump, dump_record(kDataAsAsked, block));
  put(dump, dump_record(kBlankAsAsked, blank));
  corpus.Write("fuzz_packet_dump", "total_block_blank", dump);

  // Raw dumps, checks made right by the target: the stream, the checked
  // block dump, the older block dump.
  constexpr std::uint8_t kRepair = 0x40;
  Bytes stream;
  put_be32(stream, 32);
  put(stream, counting(32));
  put_be32(stream, 0);
  corpus.Write("fuzz_raw_dump", "stream", raw_dump_input(kRepair | 0, 0, stream));
  Bytes checked;
  put_be32(checked, 32 + 16);
  put(checked, dump_block(0, counting(32), true, false));
  put(checked, dump_block(1, Bytes(16, 0xFF), true, true));
  corpus.Write("fuzz_raw_dump", "checked_blocks", raw_dump_input(kRepair | 1, 0, checked));
  Bytes older;
  put_be32(older, 32 + 16);
  put(older, dump_block(0, counting(32), false, false));
  put(older, dump_block(1, Bytes(16, 0xFF), false, true));
  corpus.Write("fuzz_raw_dump", "older_blocks", raw_dump_input(kRepair | 2, 0, older));
}

void write_text_seeds(CorpusWriter& corpus) {
  corpus.Write("fuzz_settings_file", "plain", std::string(kSettingsPlain));
  corpus.Write("fuzz_settings_file", "mixed", std::string(kSettingsMixed));
  corpus.Write("fuzz_settings_file", "no_section", std::string(kSettingsNoSection));
  corpus.Write("fuzz_settings_file", "long_device", kSettingsLongDevice);
  corpus.Write("fuzz_json_writer", "members", json_steps());
  // One text of each kind the line flags take.
  corpus.Write("fuzz_line_options", "com_name", std::string("COM3"));
  corpus.Write("fuzz_line_options", "port_number", std::string("255"));
  corpus.Write("fuzz_line_options", "device_path", std::string("/dev/ttyUSB0"));
  corpus.Write("fuzz_line_options", "baud", std::string("115200"));
  corpus.Write("fuzz_line_options", "largest_baud", std::string("2147483647"));
  corpus.Write("fuzz_line_options", "parity", std::string("Even"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  CorpusWriter corpus(argv[1]);
  write_firmware_seeds(corpus);
  write_line_seeds(corpus);
  write_text_seeds(corpus);
  return corpus.failed() ? 1 : 0;
}
