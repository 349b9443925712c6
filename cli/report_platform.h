#pragma once
// The few system calls the report file needs, behind one small interface, so
// that a port to another system replaces this file's other half alone.
#include <ctime>
#include <string>

// A file descriptor opened for appending (created when missing, never
// truncated); -1 with the system's reason in `problem`.
int report_open_append(const std::string& path, std::string& problem);
// All of `bytes` in one write, then flushed to the disk; false when either failed.
bool report_write_synced(int fd, const std::string& bytes);
void report_close(int fd);
// The machine's name; empty when unknown.
std::string report_host_name();
// `when` as UTC on the calendar; false when it cannot be told.
bool report_utc_calendar(std::time_t when, std::tm& out);
