#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvik {

// Cuts a device's byte stream into pieces at every "$", as the serial and USB readers do.
//
// A piece runs from one "$" up to (not including) the next, so any bytes between sentences stay
// attached to the sentence before them. There may be leading garbage before the first "$": that
// first piece is forwarded but never parsed. Every piece is forwarded; a piece is parsed unless
// the one before it failed the structure check (or was the first), so a broken piece also costs
// the sentence after it. A piece that grows past the buffer without a "$" can never be a sentence:
// its bytes are dropped up to the next "$", the sink is told how many, and the next piece is
// skipped as after any broken piece.
class SentenceCutter {
 public:
  static constexpr std::size_t kBufferSize = 2000;

  // Receives what the cutter makes of the stream.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void Forward(std::string_view piece) = 0;
    // Returns false when the piece fails the structure check.
    virtual bool Parse(std::string_view piece) = 0;
    virtual void Dropped(std::size_t byteCount) = 0;
  };

  void Feed(std::string_view bytes, Sink& sink);
  // Bytes held since the last "$" (the newest sentence waits here for its successor).
  std::string_view Pending() const { return {buffer_.data(), length_}; }

 private:
  std::array<char, kBufferSize> buffer_{};
  std::size_t length_ = 0;
  std::size_t dropped_ = 0;
  bool skipNext_ = true;
};

}  // namespace orvik
