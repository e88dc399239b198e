#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

#include "platform/codec_library.h"

using namespace qorva;

namespace {

// Whether every entry point is bound (all) or none is (!all).
bool allBound(const CodecLibrary& lib, bool all) {
    bool ok = true;
#define QORVA_CHECK_ENTRY(library, name) ok = ok && ((lib.name != nullptr) == all);
    QORVA_CODEC_ENTRIES(QORVA_CHECK_ENTRY)
#undef QORVA_CHECK_ENTRY
    return ok;
}

std::filesystem::path freshFolder(const char* name) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

TEST(CodecLibrary, BindsEveryEntryPointAndUnloads) {
    CodecLibrary lib;
    ASSERT_TRUE(lib.load()) << lib.error();
    EXPECT_TRUE(lib.error().empty());
    EXPECT_TRUE(allBound(lib, true));
    AVFrame* f = lib.av_frame_alloc();
    ASSERT_NE(f, nullptr);
    lib.av_frame_free(&f);
    EXPECT_EQ(f, nullptr);
    lib.unload();
    EXPECT_FALSE(lib.loaded());
    EXPECT_TRUE(allBound(lib, false));
}

// A machine without the libraries: nothing bound, and the message names the
// first library missing (libavutil, then libavcodec beside a libavutil).
TEST(CodecLibrary, MissingLibraryBindsNothingAndNamesIt) {
    CodecLibrary lib;
    EXPECT_FALSE(lib.load(freshFolder("no-codecs").string()));
    EXPECT_FALSE(lib.loaded());
    EXPECT_TRUE(allBound(lib, false));
    EXPECT_EQ(lib.error().rfind(CodecLibrary::utilSoname() + " cannot be loaded", 0), 0u) << lib.error();

    // The system's libavutil alone in a folder.
    void* util = dlopen(CodecLibrary::utilSoname().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(util, nullptr);
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(util, RTLD_DI_LINKMAP, &map), 0);
    const auto dir = freshFolder("util-only");
    std::filesystem::create_symlink(map->l_name, dir / CodecLibrary::utilSoname());
    dlclose(util);
    EXPECT_FALSE(lib.load(dir.string()));
    EXPECT_TRUE(allBound(lib, false));
    EXPECT_EQ(lib.error().rfind(CodecLibrary::codecSoname() + " cannot be loaded", 0), 0u) << lib.error();
}
