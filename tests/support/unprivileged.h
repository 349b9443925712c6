#pragma once
// Permission rules do not bind root, and the tests run as root in CI: checks
// that depend on them run in a child that has dropped to an ordinary user.
#include <sys/types.h>

#include <functional>
#include <string>

constexpr uid_t kUnprivilegedUser = 65534;   // nobody
constexpr gid_t kUnprivilegedGroup = 65534;  // nogroup

bool running_as_root();
// Drops every privilege of this process for good: the calling child only.
bool drop_to_unprivileged_user();
// Runs `body` as the ordinary user and returns its text: in a forked child
// when running as root, in place otherwise. A child that fails to drop its
// privileges or dies returns a text saying so.
std::string run_unprivileged(const std::function<std::string()>& body);
// Gives a test's path to the ordinary user (a no-op when not root).
void hand_to_unprivileged_user(const std::string& path);
