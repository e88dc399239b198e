#pragma once
// The wizard's view of the AVI video compressors: where the codec services
// of the AVI writer plug in. Until they are part of the program the list is
// empty, so the wizard offers "None" and AVI items carry no codec.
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
// Plug-in point: enumerateVideoCodecs of the AVI writer.
std::vector<VideoCodecEntry> listVideoCodecs(int width, int height);

// Shows the options of `codec` and stores them into `state` (the pass-1 or
// pass-2 block). False when nothing was changed.
// Plug-in point: configureVideoCodec of the AVI writer.
bool configureCodec(const VideoCodecEntry& codec, CodecStateBlock& state, QWidget* parent);

}  // namespace qorva
