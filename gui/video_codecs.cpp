#include "gui/video_codecs.h"

namespace qorva {

std::vector<VideoCodecEntry> listVideoCodecs(int, int) { return {}; }

bool configureCodec(const VideoCodecEntry&, CodecStateBlock&, QWidget*) { return false; }

}  // namespace qorva
