#include "acquisition/sentence_cutter.h"

namespace orvik {

void SentenceCutter::Feed(std::string_view bytes, Sink& sink) {
  for (const char byte : bytes) {
    if (byte != '$') {
      if (length_ < buffer_.size()) {
        buffer_[length_++] = byte;
      } else {
        // No sentence is this long: drop what is held and everything up to the next "$".
        dropped_ += length_ + 1;
        length_ = 0;
      }
      continue;
    }
    if (dropped_ > 0) {
      sink.Dropped(dropped_ + length_);
      dropped_ = 0;
      skipNext_ = true;
    } else {
      const std::string_view piece(buffer_.data(), length_);
      sink.Forward(piece);
      if (skipNext_) {
        skipNext_ = false;
      } else {
        skipNext_ = !sink.Parse(piece);
      }
    }
    buffer_[0] = '$';
    length_ = 1;
  }
}

}  // namespace orvik
