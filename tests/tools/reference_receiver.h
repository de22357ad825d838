#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/sentence.h"
#include "acquisition/sentence_cutter.h"

// What the monitoring program does with a field mill's byte stream, so that the simulator can be
// checked against it: a serial reader cuts the stream with Orvik's SentenceCutter, a network
// reader takes 14-byte records, each sentence is checked and scaled, and the lightning detection
// looks at every accepted reading.
//
// The checks and the detection are written out plainly from their rules here. Once Orvik's
// sentence parser and lightning alarm are in, check the simulator against them instead: replace
// the body of ReferenceDetector::Detect with a call of DetectLightning on a source whose
// "Enable LA" is on and "LA Unit" 0, and Receiver::Parse with ParseSentence; the tests call
// nothing else.
namespace orvik::test {

class ReferenceDetector {
 public:
  // The distance in miles of a discharge seen at this reading (kV/m, signed), or -1.
  int Detect(double field) {
    previous_ = latest_;
    latest_ = field;
    for (int i = 3; i > 0; --i) d1_[i] = d1_[i - 1];
    d1_[0] = latest_ - previous_;
    for (int i = 2; i > 0; --i) d2_[i] = d2_[i - 1];
    d2_[0] = d1_[0] - d1_[1];
    const double change = d1_[0] + d1_[1] + d1_[2] + d1_[3];
    if (holdoff_ != 0) {
      --holdoff_;
      return -1;
    }
    if (std::abs(d2_[2]) < 0.04) return -1;
    holdoff_ = 11;
    if (std::abs(change) < 0.04) return -1;
    return static_cast<int>(10.0 * std::pow(std::abs(change), -1.0 / 3.0) - 1.0);
  }

 private:
  double latest_ = 0;
  double previous_ = 0;
  std::array<double, 4> d1_{};
  std::array<double, 3> d2_{};
  int holdoff_ = 11;  // a source starts with the detection looking away
};

// The default outermost ring: detections at or beyond it are ignored.
inline constexpr int kOutermostRing = 24;

struct Detection {
  std::int64_t tag = 0;  // what the caller fed last when the reading was parsed
  int distance = 0;
};

struct Accepted {
  std::int64_t tag = 0;
  double field = 0;  // kV/m
  int status = 0;
};

class Receiver {
 public:
  enum class Kind { kSerial, kNetwork };
  explicit Receiver(Kind kind) : kind_(kind) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Feeds bytes that arrived; tag marks the readings parsed on the way.
  void Feed(std::string_view bytes, std::int64_t tag) {
    tag_ = tag;
    if (kind_ == Kind::kNetwork) {
      for (const char c : bytes) {
        pending_ += c;
        if (pending_.size() == sentence::kLength) {
          Parse(pending_);
          pending_.clear();
        }
      }
      return;
    }
    cutter_.Feed(bytes, sink_);
  }

  const std::vector<Accepted>& Readings() const { return readings_; }
  const std::vector<Detection>& Detections() const { return detections_; }
  // Detections inside the outermost ring, the ones the program reports.
  std::vector<Detection> Reported() const {
    std::vector<Detection> out;
    std::copy_if(detections_.begin(), detections_.end(), std::back_inserter(out),
                 [](const Detection& d) { return d.distance < kOutermostRing; });
    return out;
  }
  const std::vector<std::string>& StructureFailures() const { return structureFailures_; }
  const std::vector<std::string>& ChecksumFailures() const { return checksumFailures_; }

 private:
  class Sink final : public SentenceCutter::Sink {
   public:
    explicit Sink(Receiver& receiver) : receiver_(receiver) {}
    void Forward(std::string_view /*piece*/) override {}
    bool Parse(std::string_view piece) override { return receiver_.Parse(piece); }
    void Dropped(std::size_t /*byteCount*/) override {}

   private:
    Receiver& receiver_;
  };

  // Returns false only when the structure check fails.
  bool Parse(std::string_view text) {
    if (!sentence::HasValidStructure(text)) {
      structureFailures_.emplace_back(text);
      return false;
    }
    if (!sentence::ChecksumMatches(text)) {
      checksumFailures_.emplace_back(text);
      return true;
    }
    const sentence::Reading r = sentence::Decode(text);
    const double field = std::clamp(r.raw * 5.0, -99.99, 99.99);
    readings_.push_back({tag_, field, r.status});
    const int distance = detector_.Detect(field);
    if (distance >= 0) detections_.push_back({tag_, distance});
    return true;
  }

  Kind kind_;
  std::int64_t tag_ = 0;
  std::string pending_;  // a network record being received
  SentenceCutter cutter_;
  Sink sink_{*this};
  ReferenceDetector detector_;
  std::vector<Accepted> readings_;
  std::vector<Detection> detections_;
  std::vector<std::string> structureFailures_;
  std::vector<std::string> checksumFailures_;
};

}  // namespace orvik::test
