// qorva codecs: what the AVI output can carry on this machine.
#include <iomanip>
#include <iostream>
#include <sstream>

#include "app/engines.h"  // the compressors and audio formats of the AVI output
#include "cli/cli.h"

namespace qorva {

namespace {

// Lists what the AVI output can use on this machine. cmdCodecs reads an optional --size and takes
// the picture form from the ExportYUV setting. For that size and form it prints one row per video
// compressor that enumerateVideoCodecs reports, opening each one to show its default bit rate or
// quality. A second table lists each entry of audioFormats with its rates, channels, bit rates and
// the block alignment of one described record, and a last line says whether the MP3 library binds.
// joined formats the integer lists in these rows and prints '-' for an empty one.
std::string joined(const std::vector<int>& values) {
    if (values.empty()) return "-";
    std::ostringstream s;
    for (std::size_t i = 0; i < values.size(); ++i) s << (i ? " " : "") << values[i];
    return s.str();
}

constexpr const char* kHelp =
    "Usage: qorva codecs [--size WxH] [--set ExportYUV=0|1|3]\n"
    "\n"
    "Lists the video compressors that accept a picture of this size (default\n"
    "Width x Height) given as ExportYUV says (0 RGB32, 1 RGB24, 3 YUY2), by\n"
    "FourCC and name with their default settings (--codec, --bitrate,\n"
    "--quality of qorva convert --avi), then the audio formats an AVI file can\n"
    "carry on this machine (AVI audio\n"
    "mode 3, named by NAME or NAME:KBPS) with the rates, channels, bit rates and\n"
    "block alignment each accepts, and whether the MP3 library (mode 2) loads.\n";

}  // namespace

int cmdCodecs(Cli& cli, const std::vector<std::string>& args) {
    // The default size is the output setting rounded down to a multiple of 16: a stored 350x290
    // lists codecs for 336x288. A --size value replaces it and is not rounded.
    int width = cli.settings.output.Width / 16 * 16, height = cli.settings.output.Height / 16 * 16;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << kHelp;
            return 0;
        }
        if (args[i] == "--size" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            const auto x = v.find('x');
            long long w = 0, h = 0;
            // Both halves must parse and lie in 1..8192, so a value with no 'x', such as '720', is
            // a usage error.
            if (x == std::string::npos || !parseInt(v.substr(0, x), w) || !parseInt(v.substr(x + 1), h) || w < 1 ||
                h < 1 || w > 8192 || h > 8192)
                return usageError("codecs", "--size needs WxH, got '" + shown(v) + "'");
            width = static_cast<int>(w);
            height = static_cast<int>(h);
            continue;
        }
        // Any other word ends the command with a usage error, and so does a --size with no value
        // after it.
        return usageError("codecs", "unexpected argument '" + args[i] + "'");
    }
    const int format = cli.settings.output.ExportYUV;
    // Only the three picture forms named in the help are listed; any other ExportYUV is refused
    // before anything is printed.
    if (format != 0 && format != 1 && format != 3) return usageError("codecs", "ExportYUV must be 0, 1 or 3");
    std::cout << "Video compressors for " << width << "x" << height << " "
              << (format == 0 ? "RGB32" : format == 1 ? "RGB24" : "YUY2") << " pictures (AVI video):\n";
    std::cout << "  " << std::left << std::setw(7) << "FOURCC" << std::setw(10) << "NAME" << std::setw(30)
              << "DESCRIPTION" << "DEFAULT\n";
    for (const IcInfo& info : enumerateVideoCodecs(width, height, format)) {
        const auto codec = VideoCompressor::open(info.fccType, info.fccHandler);
        const CodecOptions& o = codec->options();
        // A positive default bit rate wins over a positive quality; a codec with neither shows "no
        // settings".
        const std::string settings = o.bitrate > 0   ? std::to_string(o.bitrate) + " kbit/s, --bitrate or --quality, --2pass"
                                     : o.quality > 0 ? "quality " + std::to_string(o.quality) + ", --bitrate or --quality, --2pass"
                                                     : "no settings";
        std::cout << "  " << std::left << std::setw(7) << fourccText(info.fccHandler) << std::setw(10) << info.name
                  << std::setw(30) << info.description << settings << '\n';
    }
    std::cout << '\n';
    std::cout << "Audio formats (AVI audio \"Use ACM\"):\n";
    std::cout << "  " << std::left << std::setw(11) << "NAME" << std::setw(8) << "TAG" << std::setw(19)
              << "RATES (Hz)" << std::setw(4) << "CH" << std::setw(42) << "BIT RATES (kbit/s)" << std::setw(7)
              << "BLOCK" << "DESCRIPTION\n";
    for (const AudioFormatDescriptor* f : audioFormats()) {
        // One record is described at the format's first rate with its default bit rate, except
        // that a format whose first rate is 32000 Hz is described at 44100 Hz. If describe yields
        // nothing, the BLOCK column shows '?'.
        const auto record = f->describe(f->rates.front() == 32000 ? 44100 : f->rates.front(), f->defaultBitRate);
        std::ostringstream tag;
        // The tag is printed as four zero-padded hex digits: a tag of 85 prints 0x0055.
        tag << "0x" << std::hex << std::setw(4) << std::setfill('0') << f->formatTag;
        std::cout << "  " << std::left << std::setw(11) << f->name << std::setw(8) << tag.str() << std::setw(19)
                  << joined(f->rates) << std::setw(4) << f->channels << std::setw(42) << joined(f->bitRates)
                  << std::setw(7) << (record ? std::to_string(record->nBlockAlign) : std::string("?"))
                  << f->description << '\n';
    }
    // Bound quietly: the command line reports a missing library only when an
    // MP3 output is asked for.
    AviAudio audio;
    std::cout << "\nMP3 (AVI audio \"Use Lame\"): ";
    if (audio.bindMp3Library({}, false)) {
        const char* version = audio.mp3Library().versionText();
        // A null version text leaves only the library name before the bit rates.
        std::cout << Mp3Library::kSoname << (version ? std::string(" ") + version : std::string()) << ", bit rates "
                  << joined(std::vector<int>(kLameDialogBitrates.begin(), kLameDialogBitrates.end()))
                  << " kbit/s, 44100 48000 Hz, stereo or joint stereo\n";
    } else {
        std::cout << Mp3Library::kSoname << " not found: MP3 output is not available\n";
    }
    return 0;
}

}  // namespace qorva
