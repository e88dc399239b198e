#include "platform/mp3_library.h"

#include <dlfcn.h>

#include <array>

namespace qorva {

namespace {

using NewFn = Mp3Encoder* (*)();
using IntEncFn = int (*)(Mp3Encoder*);
using SetFn = int (*)(Mp3Encoder*, int);
using TextFn = const char* (*)();
using EncodeFn = int (*)(Mp3Encoder*, const short*, const short*, int, unsigned char*, int);
using InterleavedFn = int (*)(Mp3Encoder*, short*, int, unsigned char*, int);
using FlushFn = int (*)(Mp3Encoder*, unsigned char*, int);
using CallbackFn = int (*)(Mp3Encoder*, Mp3MessageFn);

// The library's setter for each variable number (null: accepted, no counterpart).
constexpr std::array<const char*, Mp3Library::kVariableCount> kSetterNames = [] {
    std::array<const char*, Mp3Library::kVariableCount> a{};
    a[Mp3Library::kBitrate] = "lame_set_brate";
    a[Mp3Library::kQuality] = "lame_set_quality";
    a[Mp3Library::kInSampleRate] = "lame_set_in_samplerate";
    a[Mp3Library::kMode] = "lame_set_mode";
    a[Mp3Library::kChannels] = "lame_set_num_channels";
    a[Mp3Library::kOutSampleRate] = "lame_set_out_samplerate";
    a[Mp3Library::kCopyright] = "lame_set_copyright";
    a[Mp3Library::kOriginal] = "lame_set_original";
    a[Mp3Library::kErrorProtection] = "lame_set_error_protection";
    a[Mp3Library::kLowpass] = "lame_set_lowpassfreq";
    a[Mp3Library::kLowpassWidth] = "lame_set_lowpasswidth";
    a[Mp3Library::kHighpass] = "lame_set_highpassfreq";
    a[Mp3Library::kHighpassWidth] = "lame_set_highpasswidth";
    return a;
}();

}  // namespace

struct Mp3Library::Entries {
    TextFn version = nullptr, psyVersion = nullptr, url = nullptr;
    NewFn create = nullptr;
    IntEncFn destroy = nullptr, initParams = nullptr, delay = nullptr;
    EncodeFn encode = nullptr;
    InterleavedFn interleaved = nullptr;
    FlushFn flush = nullptr, flushNogap = nullptr;
    CallbackFn errorf = nullptr, debugf = nullptr, msgf = nullptr;
    SetFn vbrTag = nullptr;
    std::array<SetFn, kVariableCount> setters{};
};

const char* const Mp3Library::kEntryNames[] = {
    "nlame_lame_version_get", "nlame_lame_version_get_num", "nlame_lame_version_get_psy_num",
    "nlame_lame_string_get",  "nlame_new",                  "nlame_delete",
    "nlame_var_set_int",      "nlame_var_get_int",          "nlame_init_params",
    "nlame_encode_buffer",    "nlame_encode_buffer_interleaved", "nlame_encode_flush",
    "nlame_encode_flush_nogap", "nlame_callback_set",
};
const int Mp3Library::kEntryCount = int(sizeof kEntryNames / sizeof kEntryNames[0]);

Mp3Library::~Mp3Library() { unload(); }

template <class F> F Mp3Library::sym(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle_, name));
}

bool Mp3Library::load(const std::string& folder) {
    unload();
    const std::string path = folder.empty() ? std::string(kSoname) : folder + "/" + kSoname;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return false;
    e_ = new Entries;
    e_->version = sym<TextFn>("get_lame_version");
    e_->psyVersion = sym<TextFn>("get_psy_version");
    e_->url = sym<TextFn>("get_lame_url");
    e_->create = sym<NewFn>("lame_init");
    e_->destroy = sym<IntEncFn>("lame_close");
    e_->initParams = sym<IntEncFn>("lame_init_params");
    e_->delay = sym<IntEncFn>("lame_get_encoder_delay");
    e_->encode = sym<EncodeFn>("lame_encode_buffer");
    e_->interleaved = sym<InterleavedFn>("lame_encode_buffer_interleaved");
    e_->flush = sym<FlushFn>("lame_encode_flush");
    e_->flushNogap = sym<FlushFn>("lame_encode_flush_nogap");
    e_->errorf = sym<CallbackFn>("lame_set_errorf");
    e_->debugf = sym<CallbackFn>("lame_set_debugf");
    e_->msgf = sym<CallbackFn>("lame_set_msgf");
    e_->vbrTag = sym<SetFn>("lame_set_bWriteVbrTag");
    for (int i = 0; i < kVariableCount; ++i)
        if (kSetterNames[i]) e_->setters[i] = sym<SetFn>(kSetterNames[i]);
    return true;
}

void Mp3Library::unload() {
    delete e_;
    e_ = nullptr;
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

bool Mp3Library::bound(std::string_view entry) const {
    if (!e_) return false;
    if (entry == "nlame_lame_version_get") return e_->version;
    if (entry == "nlame_lame_version_get_psy_num") return e_->psyVersion;
    if (entry == "nlame_lame_string_get") return e_->url;
    if (entry == "nlame_new" || entry == "nlame_lame_new") return e_->create;
    if (entry == "nlame_delete" || entry == "nlame_lame_delete") return e_->destroy;
    if (entry == "nlame_var_set_int") return e_->setters[kBitrate] != nullptr;
    if (entry == "nlame_init_params") return e_->initParams;
    if (entry == "nlame_encode_buffer") return e_->encode;
    if (entry == "nlame_encode_buffer_interleaved") return e_->interleaved;
    if (entry == "nlame_encode_flush") return e_->flush;
    if (entry == "nlame_encode_flush_nogap") return e_->flushNogap;
    if (entry == "nlame_callback_set") return e_->errorf;
    // nlame_lame_version_get_num and nlame_var_get_int have no counterpart
    // of the same shape: they stay unset.
    return false;
}

const char* Mp3Library::versionText() const { return e_ && e_->version ? e_->version() : nullptr; }
const char* Mp3Library::psyVersionText() const { return e_ && e_->psyVersion ? e_->psyVersion() : nullptr; }
const char* Mp3Library::urlText() const { return e_ && e_->url ? e_->url() : nullptr; }

Mp3Encoder* Mp3Library::newEncoder() const {
    if (!e_ || !e_->create) return nullptr;
    Mp3Encoder* enc = e_->create();
    // A VBR/Info tag would be written into the first frame's place only at
    // the end of a seekable file; inside an AVI stream it would be a frame
    // of silence, so it is never written.
    if (enc && e_->vbrTag) e_->vbrTag(enc, 0);
    return enc;
}

int Mp3Library::deleteEncoder(Mp3Encoder* enc) const {
    return e_ && e_->destroy && enc ? e_->destroy(enc) : -1;
}

int Mp3Library::varSetInt(Mp3Encoder* enc, int variable, int value) const {
    if (!e_ || !enc || variable < 0 || variable >= kVariableCount) return -1;
    if (!kSetterNames[variable]) return 0;
    const SetFn set = e_->setters[variable];
    return set ? set(enc, value) : -1;
}

int Mp3Library::initParams(Mp3Encoder* enc) const {
    return e_ && e_->initParams && enc ? e_->initParams(enc) : -1;
}

int Mp3Library::encodeBuffer(Mp3Encoder* enc, const short* left, const short* right, int pairs,
                             unsigned char* out, int outSize) const {
    return e_ && e_->encode && enc ? e_->encode(enc, left, right, pairs, out, outSize) : -1;
}

int Mp3Library::encodeInterleaved(Mp3Encoder* enc, short* pcm, int pairs, unsigned char* out, int outSize) const {
    return e_ && e_->interleaved && enc ? e_->interleaved(enc, pcm, pairs, out, outSize) : -1;
}

int Mp3Library::encodeFlush(Mp3Encoder* enc, unsigned char* out, int outSize) const {
    return e_ && e_->flush && enc ? e_->flush(enc, out, outSize) : -1;
}

int Mp3Library::encodeFlushNogap(Mp3Encoder* enc, unsigned char* out, int outSize) const {
    return e_ && e_->flushNogap && enc ? e_->flushNogap(enc, out, outSize) : -1;
}

int Mp3Library::callbackSet(Mp3Encoder* enc, int kind, Mp3MessageFn fn) const {
    if (!e_ || !enc) return -1;
    const CallbackFn set = kind == kErrorCallback ? e_->errorf : kind == kDebugCallback ? e_->debugf
                         : kind == kMessageCallback ? e_->msgf : nullptr;
    return set ? set(enc, fn) : -1;
}

int Mp3Library::encoderDelay(Mp3Encoder* enc) const {
    return e_ && e_->delay && enc ? e_->delay(enc) : 0;
}

}  // namespace qorva
