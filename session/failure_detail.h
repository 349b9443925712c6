#pragma once
// The sentences behind a run's failure detail (Session::failure_detail):
// which port is busy, which speed the port refused.
#include <string>

#include "link/port_open_failure.h"

// The sentence that says why `port` could not be opened at `baud`.
std::string port_open_problem(const std::string& port, int baud, const PortOpenFailure& failure);
