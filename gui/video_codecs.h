#pragma once
// The wizard's view of the AVI video compressors, over the codec services of
// the AVI writer.
#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"

class QWidget;

namespace qorva {

struct VideoCodecEntry {
    std::string description;  // what the codec list shows; stored as AviVideoC1
    std::uint32_t fccType = 0;
    std::uint32_t fccHandler = 0;
};

// The compressors that accept RGB24 pictures of `width` x `height`.
std::vector<VideoCodecEntry> listVideoCodecs(int width, int height);

// Shows the options of `codec` and stores them into `state` (the pass-1 or
// pass-2 block). False when the dialog was cancelled (the block then holds
// the codec's current state).
bool configureCodec(const VideoCodecEntry& codec, CodecStateBlock& state, QWidget* parent);

}  // namespace qorva
