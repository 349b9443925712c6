#include "session/context.h"

#include <algorithm>

ChunkList chunk_list;
int line_port = kDefaultPort;
int line_baud = kDefaultBaud;
int line_parity = kDefaultParity;
std::string line_device;
std::atomic<int> cancel_requested{0};
std::uint32_t transfer_total = 0;

namespace {

// Created by the first caller, which is the start-up on the front end's
// thread; the atomic only keeps a stray early call from a worker sound.
std::atomic<UpgradeContext*> context{nullptr};

}  // namespace

// A failed allocation ends the program with std::bad_alloc: no caller could
// go on without the context, and none tests for its absence.
UpgradeContext* get_context() {
  UpgradeContext* existing = context.load();
  if (existing) return existing;
  auto* created = new UpgradeContext;
  if (context.compare_exchange_strong(existing, created)) return created;
  delete created;
  return existing;
}

int reset_selections() {
  UpgradeContext* ctx = get_context();
  const int last = std::min<int>(static_cast<int>(chunk_list.count), kSelectionSlots - 1);
  for (int slot = 0; slot <= last; ++slot) ctx->selections[slot].Clear();
  return 1;
}

void destroy_context() { delete context.exchange(nullptr); }

int session_chunk_count() {
  return std::min<int>(static_cast<int>(chunk_list.count), kMaxSessionChunks);
}
