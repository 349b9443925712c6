#pragma once
// Line speed of an open terminal device. Linux accepts any rate through
// termios2; elsewhere only the rates the platform's termios knows.

// Applies `baud` to both directions of the device. Call after tcsetattr,
// which would otherwise reset the speed. True when the driver accepted it.
bool line_speed_apply(int fd, int baud);

// The output speed the driver reports in baud, or -1 when it cannot be read.
int line_speed_read(int fd);
