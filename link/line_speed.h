#pragma once
// Line speed of an open terminal device. Linux accepts any rate through
// termios2; elsewhere only the rates the platform's termios knows.

// Applies `baud` to both directions of the device. Call after tcsetattr,
// which would otherwise reset the speed. True when the driver accepted it.
bool line_speed_apply(int fd, int baud);

// The output speed the driver reports in baud, or -1 when it cannot be read.
int line_speed_read(int fd);

// A driver rounds a rate it cannot make to one it can, and says so only when
// asked. Both ends of a line tolerate a few percent between them; we take up
// to half of that, so the box keeps the other half.
constexpr int kLineSpeedTolerancePercent = 2;

// How the port reaches the driver's speed; tests put a fake driver here.
struct LineSpeedDriver {
  bool (*apply)(int fd, int baud);
  int (*read)(int fd);
};

constexpr LineSpeedDriver kDeviceLineSpeed{line_speed_apply, line_speed_read};

// Sets `baud` and reads back what the driver made of it. True when the device
// runs within kLineSpeedTolerancePercent of `baud`; `taken` gets the rate read
// back (-1 when the driver refused the rate or reported none).
bool line_speed_set_checked(int fd, int baud, int& taken, const LineSpeedDriver& driver = kDeviceLineSpeed);
