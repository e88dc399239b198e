// The MPEG audio decoder on arbitrary bytes taken as a run of PES payloads.
// The first byte picks the payload size, so frames get split at every kind of
// boundary; the input is capped at 64 KiB (about 70 Layer II frames) so a
// slow input never looks like a hang.
#include <algorithm>
#include <cstdint>

#include "audio/mpeg_audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const int kChunks[] = {1, 3, 184, 2016, 65536};
    const int chunk = kChunks[data[0] % 5];
    const std::uint8_t* s = data + 1;
    const int n = static_cast<int>(std::min<std::size_t>(size - 1, 65536));
    qorva::MpegAudioDecoder dec;
    int first = 1, rate = 0;
    for (int i = 0; i < n; i += chunk) {
        int bytes = dec.decode(s + i, std::min(chunk, n - i), first, rate);
        // Touch the produced samples so a short output area shows up under ASan.
        if (bytes > 0) {
            volatile std::int16_t last = dec.output()[bytes / 4 - 1].right;
            (void)last;
        }
    }
    return 0;
}
