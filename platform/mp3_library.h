#pragma once
// Stands for the outside MP3 encoder library: the shared libmp3lame that
// Debian ships, opened at run time by its soname. The binding offers the
// named entry points the AVI audio code calls; each is bound to the
// library's own function, or to a small adapter over the library's setters
// where the library has no single function of that shape, or left unset
// when the library lacks what it needs.
#include <cstdarg>
#include <string>
#include <string_view>

namespace qorva {

// The library's encoder instance; only the library knows its layout.
struct Mp3Encoder;

// A message callback: printf-style format and its arguments.
using Mp3MessageFn = void (*)(const char* format, va_list args);

class Mp3Library {
public:
    static constexpr const char* kSoname = "libmp3lame.so.0";
    // Callback kinds of callbackSet.
    enum CallbackKind : int { kErrorCallback = 0, kDebugCallback = 1, kMessageCallback = 2 };
    // The variable numbers varSetInt understands, with the setter each maps onto.
    enum Variable : int {
        kBitrate = 0,          // kbit/s
        kQuality = 1,          // 1 (best) .. 8 (poor): the library's own 0..9 scale
        kInSampleRate = 2,     // Hz
        kMode = 3,             // 0 stereo, 1 joint stereo
        kChannels = 4,
        kOutSampleRate = 5,    // Hz
        kCopyright = 7,
        kOriginal = 8,
        kErrorProtection = 9,
        kLowpass = 17,         // Hz, -1 off
        kLowpassWidth = 18,    // Hz, -1 the library's default
        kHighpass = 19,        // Hz, -1 off
        kHighpassWidth = 20,   // Hz, -1 the library's default
    };
    static constexpr int kVariableCount = 39;

    Mp3Library() = default;
    ~Mp3Library();
    Mp3Library(const Mp3Library&) = delete;
    Mp3Library& operator=(const Mp3Library&) = delete;

    // Opens the library: `folder`/soname when a folder is given, else the
    // soname through the system's search. False when it cannot be opened
    // (every entry point stays unset).
    bool load(const std::string& folder = {});
    void unload();
    bool loaded() const { return handle_ != nullptr; }

    // Whether an entry point of the list ("nlame_new", "nlame_encode_flush",
    // ...) is bound. Unknown names are not.
    bool bound(std::string_view entry) const;
    // The names of the list, in order, for listings.
    static const char* const kEntryNames[];
    static const int kEntryCount;

    // The entry points. Each returns what the library returns; an unset one
    // returns a failure (null, or -1) without calling anything.
    const char* versionText() const;        // nlame_lame_version_get
    const char* psyVersionText() const;     // nlame_lame_version_get_psy_num
    const char* urlText() const;            // nlame_lame_string_get
    Mp3Encoder* newEncoder() const;         // nlame_new
    int deleteEncoder(Mp3Encoder* e) const; // nlame_delete
    // Variables without a setter here are accepted and ignored: they belong
    // to a library this one stands in for and have no counterpart. A
    // variable number outside 0..38 is refused (-1).
    int varSetInt(Mp3Encoder* e, int variable, int value) const;  // nlame_var_set_int
    int initParams(Mp3Encoder* e) const;    // nlame_init_params
    // Encodes `pairs` samples per channel; returns the bytes written to `out`
    // (possibly 0) or a negative library error.
    int encodeBuffer(Mp3Encoder* e, const short* left, const short* right, int pairs, unsigned char* out,
                     int outSize) const;                                           // nlame_encode_buffer
    int encodeInterleaved(Mp3Encoder* e, short* pcm, int pairs, unsigned char* out, int outSize) const;
    // Encodes what the encoder still holds, padding the last frame.
    int encodeFlush(Mp3Encoder* e, unsigned char* out, int outSize) const;        // nlame_encode_flush
    int encodeFlushNogap(Mp3Encoder* e, unsigned char* out, int outSize) const;
    int callbackSet(Mp3Encoder* e, int kind, Mp3MessageFn fn) const;             // nlame_callback_set
    // Samples the encoder delays its input by (0 when unknown).
    int encoderDelay(Mp3Encoder* e) const;

private:
    template <class F> F sym(const char* name) const;

    void* handle_ = nullptr;
    struct Entries;
    Entries* e_ = nullptr;
};

}  // namespace qorva
