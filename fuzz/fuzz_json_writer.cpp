// The command line's JSON carries texts the box reports, raw bytes of any
// kind: whatever the texts, the document is valid JSON, and every text that
// is valid UTF-8 reads back exactly as it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json_writer.h"
#include "fuzz/harness.h"
#include "fuzz/strict_json.h"

namespace {

constexpr int kMaxDepth = 24;

// The input as a sequence of writing steps: one byte picks the step, texts
// take a length byte and that many bytes, numbers eight bytes.
class Steps {
 public:
  Steps(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  FUZZ_HARNESS bool Done() const { return left_ == 0; }

  FUZZ_HARNESS std::uint8_t Byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }

  FUZZ_HARNESS std::string_view Text() {
    std::size_t length = Byte();
    if (length > left_) length = left_;
    const std::string_view text(reinterpret_cast<const char*>(data_), length);
    data_ += length;
    left_ -= length;
    return text;
  }

  FUZZ_HARNESS std::uint64_t Number() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | Byte();
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

enum class Scope { Object, Array };

class DocumentBuilder {
 public:
  explicit DocumentBuilder(Steps& steps) : steps_(steps) {}

  // Writes one object holding whatever the steps say, every scope closed.
  FUZZ_HARNESS void Build() {
    json_.BeginObject();
    scopes_.push_back(Scope::Object);
    while (!steps_.Done()) Step(steps_.Byte());
    while (!scopes_.empty()) Close();
  }

  const std::string& text() const { return json_.text(); }
  // Views into the input, which outlives the builder.
  const std::vector<std::string_view>& texts() const { return texts_; }

 private:
  // In an object every value needs its key first.
  FUZZ_HARNESS void KeyIfInObject() {
    if (scopes_.back() != Scope::Object) return;
    const std::string_view key = steps_.Text();
    texts_.emplace_back(key);
    json_.Key(key);
  }

  FUZZ_HARNESS void Open(Scope scope) {
    if (scopes_.size() >= kMaxDepth) return;
    KeyIfInObject();
    if (scope == Scope::Object) {
      json_.BeginObject();
    } else {
      json_.BeginArray();
    }
    scopes_.push_back(scope);
  }

  FUZZ_HARNESS void Close() {
    if (scopes_.back() == Scope::Object) {
      json_.EndObject();
    } else {
      json_.EndArray();
    }
    scopes_.pop_back();
  }

  FUZZ_HARNESS void Step(std::uint8_t choice) {
    switch (choice % 8) {
      case 0:
        Open(Scope::Object);
        break;
      case 1:
        Open(Scope::Array);
        break;
      case 2:
        if (scopes_.size() > 1) Close();
        break;
      case 3: {
        KeyIfInObject();
        const std::string_view value = steps_.Text();
        texts_.emplace_back(value);
        json_.String(value);
        break;
      }
      case 4:
        KeyIfInObject();
        json_.Number(steps_.Number());
        break;
      case 5:
        KeyIfInObject();
        json_.Bool(steps_.Byte() & 1);
        break;
      case 6:
        KeyIfInObject();
        json_.Null();
        break;
      default: {
        // The commands' way of writing members.
        const std::string_view key = steps_.Text();
        const std::string_view value = steps_.Text();
        texts_.emplace_back(key);
        texts_.emplace_back(value);
        if (scopes_.back() == Scope::Object) {
          json_.Field(key, value);
        } else {
          json_.BeginObject().Field(key, value).EndObject();
        }
        break;
      }
    }
  }

  Steps& steps_;
  JsonWriter json_;
  std::vector<Scope> scopes_;
  std::vector<std::string_view> texts_;
};

// The texts written, in order, decode from the document: exactly when they
// are valid UTF-8, and as valid UTF-8 with each stray byte standing for one
// character otherwise.
FUZZ_HARNESS bool texts_read_back(const std::vector<std::string_view>& written, const std::vector<std::string>& read) {
  if (written.size() != read.size()) return false;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (is_valid_utf8(written[i]) ? read[i] != written[i] : read[i].size() < written[i].size()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Steps steps(data, size);
  DocumentBuilder builder(steps);
  builder.Build();

  const auto read = strict_json_strings(builder.text());
  if (!read) __builtin_trap();
  if (!texts_read_back(builder.texts(), *read)) __builtin_trap();
  return 0;
}
