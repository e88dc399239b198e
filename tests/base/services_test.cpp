#include <gtest/gtest.h>

#include <thread>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/aligned.h"
#include "base/lang.h"
#include "platform/registry.h"
#include "test_support.h"

using namespace qorva;

TEST(Services, ReportErrorShowsTheSameTextOnceInARow) {
    test::PromptScope scope;
    loadLanguage(Registry{});
    reportError("disc unreadable");
    reportError("disc unreadable");
    ASSERT_EQ(scope.prompt.shown.size(), 1u);
    EXPECT_EQ(scope.prompt.shown[0].caption, "Qorva Error");
    EXPECT_TRUE(scope.prompt.shown[0].style & MB_ICONERROR);
    reportError("other");
    reportError("disc unreadable");
    EXPECT_EQ(scope.prompt.shown.size(), 3u);
    forgetLastError();  // what the worker does at each start
    reportError("disc unreadable");
    EXPECT_EQ(scope.prompt.shown.size(), 4u);
}

TEST(Services, AskUserWithoutHookGivesTheSafeAnswer) {
    UserPrompt* saved = process().prompt;
    process().prompt = nullptr;
    EXPECT_EQ(askUser("q", "c", MB_YESNO), IDNO);
    EXPECT_EQ(askUser("q", "c", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(askUser("q", "c", MB_OK), IDOK);
    process().prompt = saved;
}

TEST(Services, WarningsAndLogKeep400Entries) {
    process().warnings.clear();
    process().log.clear();
    for (int i = 0; i < 450; ++i) {
        noteWarning("w" + std::to_string(i));
        appendLog("l" + std::to_string(i));
    }
    EXPECT_EQ(process().warnings.size(), 400u);
    EXPECT_EQ(process().warnings.back(), "w399");
    EXPECT_EQ(process().log.size(), 400u);
}

// A thread under a run's own context asks that run's prompt and stops on its
// token; the front end's stay as they were.
TEST(Services, ARunContextIsTheThreadsOwn) {
    test::RecordingPrompt runPrompt;
    StopToken runStop;
    UserPrompt* const front = process().prompt;
    {
        RunScope scope({&runStop, &runPrompt, nullptr});
        EXPECT_FALSE(stopRequested());
        runStop.request();
        EXPECT_TRUE(stopRequested());
        EXPECT_FALSE(process().stop.requested());
        askUser("asked", "caption", MB_OK);
        std::thread other([] { EXPECT_FALSE(stopRequested()); });  // another thread: the front end's
        other.join();
    }
    EXPECT_FALSE(stopRequested());
    EXPECT_EQ(process().prompt, front);
    ASSERT_EQ(runPrompt.shown.size(), 1u);
    EXPECT_EQ(runPrompt.shown[0].text, "asked");
    process().stop.request();
    EXPECT_TRUE(stopRequested());
    process().stop.clear();
}

TEST(AlignedMemory, AlignmentSizesAndTheBlockLimit) {
    std::size_t before = alignedBlockCount();
    void* a = alignedAlloc(1000);
    auto* z = static_cast<std::uint8_t*>(alignedCalloc(33));
    ASSERT_TRUE(a && z);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(alignedSizeOf(a), 1000u);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(z[i], 0);
    int local;
    EXPECT_EQ(alignedSizeOf(&local), 0u);
    alignedFree(&local);  // not ours: ignored
    alignedFree(a);
    alignedFree(z);
    EXPECT_EQ(alignedSizeOf(a), 0u);

    std::vector<void*> blocks;
    while (void* p = alignedAlloc(1)) blocks.push_back(p);
    EXPECT_EQ(blocks.size() + before, kMaxAlignedBlocks);
    for (void* p : blocks) alignedFree(p);
    EXPECT_EQ(alignedBlockCount(), before);
    EXPECT_EQ(alignedAlloc(SIZE_MAX - 4), nullptr);
}

TEST(AlignedMemory, ClearedBlocksAreAlignedAndZeroEvenWhenReused) {
    // Small, mapped at once, and large enough for big pages; each size also
    // made without mapping, then mapped in part and written.
    for (std::size_t size : {std::size_t{33}, std::size_t{100000}, std::size_t{5} << 20}) {
        auto* dirty = static_cast<std::uint8_t*>(alignedAlloc(size));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, size);
        alignedFree(dirty);  // its memory may come back below
        auto* z = static_cast<std::uint8_t*>(alignedCalloc(size));
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(z) % 16, 0u) << size;
        EXPECT_EQ(alignedSizeOf(z), size);
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < size; ++i) nonZero += z[i] != 0;
        EXPECT_EQ(nonZero, 0u) << size;
        alignedFree(z);

        auto* later = static_cast<std::uint8_t*>(alignedAlloc(size, false, false));
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(later) % 16, 0u) << size;
        alignedPopulate(later + 1, size / 2);
        std::memset(later, 7, size);
        EXPECT_EQ(later[size - 1], 7);
        alignedFree(later);
    }
}
