#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvik {

// Cuts a byte stream into pieces at every "$", for every reader.
//
// A piece runs from one "$" up to (not including) the next, so any bytes between sentences stay
// attached to the sentence before them. A piece that grows past the buffer without a "$" can never
// be a sentence: its bytes are dropped up to the next "$" and the sink is told how many.
//
// Device framing (serial and USB): there may be leading garbage before the first "$": that first
// piece is forwarded but never parsed. Every piece is forwarded; a piece is parsed unless the one
// before it failed the structure check (or was the first, or was dropped), so a broken piece also
// costs the sentence after it.
//
// Stream framing (a network source reading another Orvik, whose units arrive back to back): a piece
// that starts with "$" also ends as soon as it holds a sentence's length, so an aligned stream is
// passed on sentence by sentence as it arrives, exactly as fixed-length records would be. Bytes that
// do not belong (a stray line end, half a sentence) form a piece of their own that ends at the next
// "$", and the sentences after it are aligned again. Every non-empty piece is forwarded and parsed;
// the parser's verdict does not skip the next one.
class SentenceCutter {
 public:
  static constexpr std::size_t kBufferSize = 2000;

  enum class Framing { Device, Stream };

  // Receives what the cutter makes of the stream.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void Forward(std::string_view piece) = 0;
    // Returns false when the piece fails the structure check.
    virtual bool Parse(std::string_view piece) = 0;
    virtual void Dropped(std::size_t byteCount) = 0;
  };

  explicit SentenceCutter(Framing framing = Framing::Device) : framing_(framing) {}

  void Feed(std::string_view bytes, Sink& sink);
  // Bytes held since the last "$" (the newest sentence waits here for its successor).
  std::string_view Pending() const { return {buffer_.data(), length_}; }
  // Forgets what is held, as at the end of a connection: the next byte starts a new piece.
  void Reset();

 private:
  void EndPiece(Sink& sink);

  Framing framing_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t length_ = 0;
  std::size_t dropped_ = 0;
  bool skipNext_ = true;
};

}  // namespace orvik
