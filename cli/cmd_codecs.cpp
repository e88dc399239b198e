// qorva codecs: what the AVI output can carry on this machine.
#include <iomanip>
#include <iostream>
#include <sstream>

#include "avi/audio_formats.h"
#include "avi/avi_audio.h"
#include "cli/cli.h"

namespace qorva {

namespace {

std::string joined(const std::vector<int>& values) {
    if (values.empty()) return "-";
    std::ostringstream s;
    for (std::size_t i = 0; i < values.size(); ++i) s << (i ? " " : "") << values[i];
    return s.str();
}

constexpr const char* kHelp =
    "Usage: qorva codecs\n"
    "\n"
    "Lists the audio formats an AVI file can carry on this machine (AVI audio\n"
    "mode 3, named by NAME or NAME:KBPS) with the rates, channels, bit rates and\n"
    "block alignment each accepts, and whether the MP3 library (mode 2) loads.\n";

}  // namespace

int cmdCodecs(Cli& cli, const std::vector<std::string>& args) {
    if (!args.empty()) {
        if (args[0] == "--help" || args[0] == "-h") {
            std::cout << kHelp;
            return 0;
        }
        return usageError("codecs", "unexpected argument '" + args[0] + "'");
    }
    std::cout << "Audio formats (AVI audio \"Use ACM\"):\n";
    std::cout << "  " << std::left << std::setw(11) << "NAME" << std::setw(8) << "TAG" << std::setw(19)
              << "RATES (Hz)" << std::setw(4) << "CH" << std::setw(42) << "BIT RATES (kbit/s)" << std::setw(7)
              << "BLOCK" << "DESCRIPTION\n";
    for (const AudioFormatDescriptor* f : audioFormats()) {
        const auto record = f->describe(f->rates.front() == 32000 ? 44100 : f->rates.front(), f->defaultBitRate);
        std::ostringstream tag;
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
        std::cout << Mp3Library::kSoname << (version ? std::string(" ") + version : std::string()) << ", bit rates "
                  << joined(std::vector<int>(kLameDialogBitrates.begin(), kLameDialogBitrates.end()))
                  << " kbit/s, 44100 48000 Hz, stereo or joint stereo\n";
    } else {
        std::cout << Mp3Library::kSoname << " not found: MP3 output is not available\n";
    }
    (void)cli;
    return 0;
}

}  // namespace qorva
