#pragma once
// The engines a front end drives, one of each, owned by the application and
// handed down by reference: the decoder session, the MPEG output session,
// the AVI audio binding and the AVI writer session.
#include <memory>

#include "avi/avi_audio.h"
#include "avi/avi_writer_session.h"
#include "decoder/decoder_session.h"
#include "encoder/mpeg_encoder_session.h"

namespace qorva {

class Engines {
public:
    DecoderSession& decoder() { return decoder_; }
    MpegEncoderSession& mpeg() { return mpeg_; }
    AviAudio& aviAudio() { return aviAudio_; }
    AviWriterSession& avi() { return avi_; }

private:
    AviAudio aviAudio_;
    DecoderSession decoder_;
    MpegEncoderSession mpeg_;
    AviWriterSession avi_{aviAudio_};
};

}  // namespace qorva
