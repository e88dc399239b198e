#include "platform/codec_library.h"

#include <dlfcn.h>

#include <type_traits>

namespace qorva {

std::string CodecLibrary::codecSoname() { return "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR); }
std::string CodecLibrary::utilSoname() { return "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR); }

CodecLibrary::~CodecLibrary() { unload(); }

bool CodecLibrary::load(const std::string& folder) {
    unload();
    error_.clear();
    auto open = [&](const std::string& soname) -> void* {
        const std::string path = folder.empty() ? soname : folder + "/" + soname;
        // Never unmapped once opened: the libraries and those they pull in keep
        // global state (tables allocated on first use, exit handlers) that an
        // unmapping would strand.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            const char* why = dlerror();
            error_ = soname + " cannot be loaded: " + (why ? why : "unknown reason");
        }
        return handle;
    };
    // libavutil first: libavcodec needs it, and from a folder it must be that folder's.
    util_ = open(utilSoname());
    codec_ = util_ ? open(codecSoname()) : nullptr;
    if (!codec_) {
        unload();
        return false;
    }
    enum Library { Codec, Util };
    auto bind = [&](Library lib, const char* name, auto& entry) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(lib == Codec ? codec_ : util_, name));
        if (!entry && error_.empty()) error_ = (lib == Codec ? codecSoname() : utilSoname()) + " lacks " + name;
    };
#define QORVA_CODEC_BIND(lib, name) bind(lib, #name, name);
    QORVA_CODEC_ENTRIES(QORVA_CODEC_BIND)
#undef QORVA_CODEC_BIND
    if (!error_.empty()) {
        unload();
        return false;
    }
    return true;
}

void CodecLibrary::unload() {
#define QORVA_CODEC_CLEAR(lib, name) name = nullptr;
    QORVA_CODEC_ENTRIES(QORVA_CODEC_CLEAR)
#undef QORVA_CODEC_CLEAR
    if (codec_) dlclose(codec_);
    if (util_) dlclose(util_);
    codec_ = util_ = nullptr;
}

}  // namespace qorva
