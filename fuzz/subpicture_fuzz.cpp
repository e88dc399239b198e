// The subpicture decoder on arbitrary bytes taken as the payloads of one
// subpicture stream. The first two bytes pick the overlay size (up to
// 720 x 576, the largest DVD picture) and the payload size, so units get
// collected across every kind of packet split; the input is capped at 64 KiB.
#include <algorithm>
#include <cstdint>

#include "decoder/subpicture_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const int kWidths[] = {1, 64, 352, 720};
    static const int kHeights[] = {1, 32, 288, 576};
    static const std::size_t kChunks[] = {1, 7, 2010, 65536};
    const int width = kWidths[data[0] & 3], height = kHeights[(data[0] >> 2) & 3];
    const std::size_t chunk = kChunks[(data[0] >> 4) & 3];
    const bool titlePalette = data[0] & 0x40;
    qorva::SubpicturePalette palette{};
    for (int i = 0; i < 16; ++i) palette[i] = {static_cast<std::uint8_t>(data[1] * i), 128, 128};
    const std::uint8_t* s = data + 2;
    const std::size_t n = std::min<std::size_t>(size - 2, 65536);
    qorva::SubpictureDecoder dec;
    if (!dec.open(width, height)) return 0;
    dec.setPalette(palette, titlePalette);
    for (std::size_t i = 0; i < n; i += chunk) {
        dec.append(s + i, std::min(chunk, n - i));
        if (dec.hasPicture()) {
            // The lines it claims to have drawn lie inside the overlay.
            if (dec.firstLine() < 0 || dec.lastLine() >= height) __builtin_trap();
            volatile std::uint8_t a = dec.alpha()[static_cast<std::size_t>(dec.lastLine()) * width];
            (void)a;
        }
    }
    return 0;
}
