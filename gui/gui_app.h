#pragma once
// What the desktop program sets up once: the settings store, the language
// table, the settings records, the MP3 binding, the picture fit's kernel
// table, the message boxes; and the one instance of each engine.
#include <memory>
#include <string>

#include "avi/avi_audio.h"
#include "avi/avi_writer_session.h"
#include "base/settings.h"
#include "decoder/decoder_session.h"
#include "encoder/mpeg_encoder_session.h"
#include "gui/qt_prompt.h"
#include "platform/registry.h"

namespace qorva {

class GuiApp {
public:
    // `registryPath` empty: the default settings file.
    explicit GuiApp(const std::string& registryPath = {});
    ~GuiApp();

    Settings& settings() { return settings_; }
    DecoderSession& decoder() { return decoder_; }
    MpegEncoderSession& mpeg() { return mpeg_; }
    AviWriterSession& avi() { return avi_; }
    QtPrompt& prompt() { return prompt_; }
    AviAudio& aviAudio() { return aviAudio_; }

private:
    Registry registry_;
    Settings settings_;
    QtPrompt prompt_;
    AviAudio aviAudio_;
    DecoderSession decoder_;
    MpegEncoderSession mpeg_;
    AviWriterSession avi_{aviAudio_};
};

}  // namespace qorva
