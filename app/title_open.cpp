#include "app/title_open.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/services.h"
#include "dvd/ifo_parser.h"

namespace qorva {

bool loadTitleTable(DecoderSession& session, const ResolvedSource& source, const InputSettings& input) {
    if (!source.ifoPath.empty()) return IfoParser().parse(source.ifoPath, session.table());
    return session.scanFiles(source.files, scanParams(input)) != 0;
}

SectorSourceParams sectorSourceParams(const InputSettings& input, std::vector<std::string> files) {
    SectorSourceParams p;
    p.files = std::move(files);
    p.directAccess = input.UseASPI != 0;
    p.angle = input.Angle;
    p.title = input.Pgc;
    p.readAheadMegabytes = input.BuffSize;
    p.readAheadPlace = input.BuffLoc == 1 ? ReadAheadPlace::HardDisk : ReadAheadPlace::Memory;
    p.readAheadFolder = input.SaveDVDHD;
    return p;
}

ScanParams scanParams(const InputSettings& input) {
    ScanParams p;
    p.directAccess = input.UseASPI != 0;
    p.film = {input.Detect24Fps != 0, input.Force24 != 0};
    return p;
}

int audioEntry(const InputSettings& input, const StreamTitle& title) {
    const int count = std::min(std::max(title.audioCount, 0), kMaxStreams);
    if (count == 0) return -1;
    return input.AudioTrack >= 0 && input.AudioTrack < count ? input.AudioTrack : 0;
}

DecoderOpenParams decoderOpenParams(const InputSettings& input, const StreamTitle* title,
                                    std::vector<std::string> files) {
    DecoderOpenParams p;
    p.source = sectorSourceParams(input, std::move(files));
    const int track = title ? audioEntry(input, *title) : -1;
    if (track >= 0) {
        p.audioStream = title->audioStreams[static_cast<std::size_t>(track)] & 0xFF;
        p.audioFormat = title->audioFormats[static_cast<std::size_t>(track)];
    }
    const int sub = input.Subtitle == 255 ? -1 : input.Subtitle;
    if (title && sub > 0 && sub - 1 < kMaxStreams && sub - 1 < title->subpictureCount)
        p.subpictureStream = title->subpictureStreams[static_cast<std::size_t>(sub - 1)] & 0x1F;
    p.audioConversion = static_cast<ConversionMode>(input._48To44KHz);
    p.ac3File = input.AC3File;
    p.outputRate = input.FrameRate;
    p.idct = input.iDCT;
    p.volume = input.Volume;
    p.dolbyDownmix = input.Dolby != 0;
    p.subpictureColors = input.SubColor != 0;
    p.avSync = input.AVSynch != 0;
    p.film = scanParams(input).film;
    p.post = PostProcessSettings::from(input);
    return p;
}

bool openTitle(DecoderSession& session, std::span<const std::string> files, const InputSettings& input,
               DecoderMode mode, DecoderOpenResult& result) {
    const auto& titles = session.table().titles;
    if (input.Pgc < 0 || static_cast<std::size_t>(input.Pgc) >= titles.size()) {
        reportError("Title " + std::to_string(input.Pgc) + " does not exist; the title set has " +
                    std::to_string(titles.size()) + " title(s) (Pgc 0 to " + std::to_string(int(titles.size()) - 1) +
                    ")");
        return false;
    }
    session.setMode(mode);
    const StreamTitle& title = titles[static_cast<std::size_t>(input.Pgc)];
    if (title.audioCount > 0 && audioEntry(input, title) != input.AudioTrack && mode != DecoderMode::VideoOnly)
        askUser("AudioTrack " + std::to_string(input.AudioTrack) + " does not exist; title " +
                    std::to_string(input.Pgc) + " has " + std::to_string(title.audioCount) +
                    " audio stream(s) (0 to " + std::to_string(title.audioCount - 1) + "): stream 0 is decoded",
                "warning", MB_OK | MB_ICONWARNING);
    if (!session.open(decoderOpenParams(input, &title, {files.begin(), files.end()}), result)) return false;
    session.setBuffering(1);
    return true;
}

}  // namespace qorva
