#pragma once
// A terminal device's whole line setting (speed included), taken when the
// port opens it and put back when the port lets it go, so that the next
// program finds the device as it was. Opaque: the kernel's termios2, which
// carries any speed, clashes with <termios.h>.
#include <cstddef>

class LineSnapshot {
 public:
  // False when `fd` is not a terminal; nothing is then kept.
  bool Take(int fd);
  // Puts the kept setting back; false when none was kept or the device refused.
  bool Restore(int fd) const;
  bool taken() const { return taken_; }
  void Forget() { taken_ = false; }

  static constexpr std::size_t kCapacity = 128;

 private:
  alignas(8) unsigned char bytes_[kCapacity] = {};
  bool taken_ = false;
};
