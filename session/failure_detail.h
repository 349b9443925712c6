#pragma once
// Why the worker's last run failed, beyond its result code's text: which
// port is busy, which speed the port refused, which file cannot be written.
// The worker writes it before its completion message; the front end reads it
// after that message. Empty when the result code says it all.
#include <string>

#include "link/port_open_failure.h"

std::string worker_failure_detail();
// Keeps `text` as the run's detail and shows it in the log.
void worker_report_failure(const std::string& text);
// Keeps `text` as the run's detail when the log has said it already.
void worker_keep_failure(const std::string& text);
void worker_clear_failure();

// The sentence that says why `port` could not be opened at `baud`.
std::string port_open_problem(const std::string& port, int baud, const PortOpenFailure& failure);
