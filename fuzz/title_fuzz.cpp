// A whole title on arbitrary bytes: an IFO and the VOB bytes of its title set
// through DecoderSession open, up to 8 frames, a seek and up to 4 frames
// more. Input: one byte of options, the IFO length (16 bits, little endian),
// the IFO, then the VOB bytes (at most 1 MiB are used). Without a usable
// IFO the VOB bytes are scanned as a plain program-stream file instead. The
// frame counts and the input cap keep every run short.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/title_open.h"
#include "decoder/decoder_session.h"
#include "dvd/ifo_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qorva;
    if (size < 3) return 0;
    const std::uint8_t options = data[0];
    const std::size_t ifoSize = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
    const std::uint8_t* ifo = data + 3;
    const std::uint8_t* vob = ifo + ifoSize;
    const std::size_t vobSize = std::min<std::size_t>(size - 3 - ifoSize, 1u << 20);

    const int fd = ::memfd_create("title-fuzz", 0);
    if (fd < 0) return 0;
    if (::write(fd, vob, vobSize) != static_cast<ssize_t>(vobSize)) {
        ::close(fd);
        return 0;
    }
    const std::vector<std::string> files = {"/proc/self/fd/" + std::to_string(fd)};

    InputSettings settings;
    settings.AudioTrack = (options >> 2) & 1;
    settings.Subtitle = (options >> 3) & 1;  // 1 = the first subpicture stream
    settings._48To44KHz = (options >> 4) & 1;
    settings.AVSynch = (options >> 5) & 1;
    {
        DecoderSession session;
        static const DecoderMode kModes[] = {DecoderMode::VideoAndAudio, DecoderMode::VideoOnly,
                                             DecoderMode::AudioOnly, DecoderMode::VideoAndAudio};
        IfoSummary summary;
        std::string why;
        auto read = [&](std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& out) {
            if (offset > ifoSize || bytes > ifoSize - offset) return false;
            out.assign(ifo + offset, ifo + offset + bytes);
            return true;
        };
        bool ok;
        if (IfoParser::build(read, ifoSize, session.table(), summary, why) && !session.table().titles.empty()) {
            settings.Pgc = static_cast<int>((options >> 6) % session.table().titles.size());
            ok = true;
        } else {
            session.table() = {};
            ResolvedSource plain;
            plain.kind = SourceKind::ProgramStreams;
            plain.files = files;
            ok = loadTitleTable(session, plain, settings);
        }
        DecoderOpenResult result;
        if (ok && openTitle(session, files, settings, kModes[options & 3], result)) {
            FrameDescriptor f;
            int w = 0, h = 0, values = 0;
            const std::int16_t* pcm = nullptr;
            for (int i = 0; i < 8 && session.nextFrame(f, w, h, pcm, values); ++i) {}
            if (session.isOpen()) {
                // Into the middle of what the title covers.
                session.seek(session.timeToSector(session.table().titles[0].totalSeconds / 2));
                session.setBuffering(1);
                for (int i = 0; i < 4 && session.nextFrame(f, w, h, pcm, values); ++i) {}
            }
        }
    }
    ::close(fd);
    return 0;
}
