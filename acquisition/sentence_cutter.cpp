#include "acquisition/sentence_cutter.h"

#include "acquisition/sentence.h"

namespace orvik {

void SentenceCutter::Reset() {
  length_ = 0;
  dropped_ = 0;
  skipNext_ = framing_ == Framing::Device;
}

void SentenceCutter::EndPiece(Sink& sink) {
  const std::string_view piece(buffer_.data(), length_);
  length_ = 0;
  if (dropped_ > 0) {
    sink.Dropped(dropped_ + piece.size());
    dropped_ = 0;
    skipNext_ = framing_ == Framing::Device;
    return;
  }
  if (framing_ == Framing::Stream) {
    if (piece.empty()) return;
    sink.Forward(piece);
    sink.Parse(piece);
    return;
  }
  sink.Forward(piece);
  if (skipNext_) {
    skipNext_ = false;
  } else {
    skipNext_ = !sink.Parse(piece);
  }
}

void SentenceCutter::Feed(std::string_view bytes, Sink& sink) {
  for (const char byte : bytes) {
    if (byte == '$') {
      EndPiece(sink);
      buffer_[0] = '$';
      length_ = 1;
      continue;
    }
    if (length_ < buffer_.size()) {
      buffer_[length_++] = byte;
    } else {
      // No sentence is this long: drop what is held and everything up to the next "$".
      dropped_ += length_ + 1;
      length_ = 0;
    }
    if (framing_ == Framing::Stream && length_ == sentence::kLength && dropped_ == 0 && buffer_[0] == '$') {
      EndPiece(sink);
    }
  }
}

}  // namespace orvik
