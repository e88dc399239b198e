#pragma once
// What the decoder session decodes: the registry's and the design's mode
// numbers, typed once.
namespace qorva {

enum class DecoderMode : int {
    VideoAndAudio = 1,
    VideoOnly = 2,
    AudioOnly = 3,
    Scanning = 4,  // set by DecoderSession::scanFiles: streams are named, not decoded
};

}  // namespace qorva
