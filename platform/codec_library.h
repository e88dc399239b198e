#pragma once
// Stands for the codec libraries behind the AVI compressors and audio
// formats: libavcodec and libavutil, opened at run time by the sonames of
// the majors the headers were written for. Linked at build time they would
// map some ninety shared libraries into every run, also the runs that never
// write an AVI; opened here they cost only the runs that use them.
//
// The headers still give the types; each entry point is a pointer typed
// from the header's own declaration, so the two cannot drift apart.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <string>

// Every entry point with the library that exports it (Codec: libavcodec,
// Util: libavutil).
#define QORVA_CODEC_ENTRIES(X)                                                                                        \
    X(Codec, avcodec_find_encoder)                                                                                    \
    X(Codec, avcodec_find_encoder_by_name)                                                                            \
    X(Codec, avcodec_alloc_context3)                                                                                  \
    X(Codec, avcodec_open2)                                                                                           \
    X(Codec, avcodec_free_context)                                                                                    \
    X(Codec, avcodec_send_frame)                                                                                      \
    X(Codec, avcodec_receive_packet)                                                                                  \
    X(Codec, av_packet_alloc)                                                                                         \
    X(Codec, av_packet_free)                                                                                          \
    X(Codec, av_packet_unref)                                                                                         \
    X(Util, av_frame_alloc)                                                                                           \
    X(Util, av_frame_free)                                                                                            \
    X(Util, av_frame_get_buffer)                                                                                      \
    X(Util, av_frame_make_writable)                                                                                   \
    X(Util, av_channel_layout_default)                                                                                \
    X(Util, av_channel_layout_copy)                                                                                   \
    X(Util, av_opt_set)                                                                                               \
    X(Util, av_opt_set_int)                                                                                           \
    X(Util, av_strdup)                                                                                                \
    X(Util, av_freep)                                                                                                 \
    X(Util, av_log_set_callback)

namespace qorva {

class CodecLibrary {
public:
    // "libavcodec.so.59", "libavutil.so.57": the majors of the headers.
    static std::string codecSoname();
    static std::string utilSoname();

    CodecLibrary() = default;
    ~CodecLibrary();
    CodecLibrary(const CodecLibrary&) = delete;
    CodecLibrary& operator=(const CodecLibrary&) = delete;

    // Opens both libraries (`folder`/soname when a folder is given, else the
    // sonames through the system's search) and binds every entry point. All
    // or nothing: when a library cannot be opened or lacks an entry point,
    // nothing stays bound, and error() names the library and what failed.
    bool load(const std::string& folder = {});
    // Forgets the entry points. The libraries stay mapped (see load).
    void unload();
    bool loaded() const { return codec_ != nullptr; }
    const std::string& error() const { return error_; }

    // The entry points, null until loaded.
#define QORVA_CODEC_MEMBER(lib, name) decltype(&::name) name = nullptr;
    QORVA_CODEC_ENTRIES(QORVA_CODEC_MEMBER)
#undef QORVA_CODEC_MEMBER

private:
    void* codec_ = nullptr;
    void* util_ = nullptr;
    std::string error_;
};

}  // namespace qorva
