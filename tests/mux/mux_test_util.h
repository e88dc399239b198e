#pragma once
// What the multiplexer tests share: the fixtures, a scratch folder, and the
// checks every output must pass.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/mux/es_units.h"
#include "tests/mux/pack_walker.h"
#include "tests/support/test_util.h"

namespace qorva::test {

inline const std::string kMuxFixtures = QORVA_FIXTURE_DIR "/mux";

// The elementary streams of the fixtures, split once per test program.
inline const ElementaryStream& fixtureStream(const std::string& name, double frameRate) {
    static std::map<std::string, ElementaryStream> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        const auto bytes = readFile(kMuxFixtures + "/" + name);
        const bool audio = name.ends_with(".mp2");
        it = cache.emplace(name, audio ? splitAudio(bytes, frameRate) : splitVideo(bytes, frameRate)).first;
    }
    return it->second;
}

}  // namespace qorva::test
