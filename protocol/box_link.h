#pragma once
// A link to one box's bootloader: the serial link and the protocol version
// chosen for it. Every command of both generations runs on a BoxLink.
#include <cstdint>

#include "link/link.h"

// Below this the raw generation is spoken, from it the packet generation.
constexpr std::uint32_t kPacketGenerationVersion = 0x30;
constexpr std::uint32_t kRawDefaultVersion = 0x20;

class BoxLink : public Link {
 public:
  // Selects the generation (and the raw generation's dialect) for the
  // commands that follow.
  void SetProtocol(std::uint32_t version) {
    selected_ = version;
    raw_ = version;
  }
  std::uint32_t selected_protocol() const { return selected_; }
  std::uint32_t raw_protocol() const { return raw_; }
  bool packet_generation() const { return selected_ >= kPacketGenerationVersion; }

 private:
  std::uint32_t selected_ = 0;
  std::uint32_t raw_ = kRawDefaultVersion;
};
