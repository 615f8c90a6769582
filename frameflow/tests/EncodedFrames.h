#pragma once

#include "frameflow/Codec.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Talvor {
namespace FrameFlow {

struct EncodedFrame {
    std::vector<std::uint8_t> data;
    std::uint64_t timestamp;
    FrameType type;
};

/// Keeps what an encoder hands its listener: a copy of every encoded frame, the errors, and the
/// ends of stream. Read once the encoder has ended.
class EncodedFrames : public VideoEncoderListener {
public:
    void onEncodedFrame(const std::uint8_t *data, std::size_t size, std::uint64_t timestamp, FrameType type) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        frames.push_back({std::vector<std::uint8_t>(data, data + size), timestamp, type});
        if (ends > 0)
            ++framesAfterEnd;
    }
    void onEncoderError(const std::string &message) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        errors.push_back(message);
    }
    void onEncoderEndOfStream() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++ends;
    }

    std::vector<EncodedFrame> frames;
    std::vector<std::string> errors;
    int ends = 0;
    /// Frames that came after an end of stream.
    int framesAfterEnd = 0;

private:
    std::mutex m_lock;
};

} // namespace FrameFlow
} // namespace Talvor
