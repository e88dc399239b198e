// The list of conversions cut into words, and the resume state: its text and
// how a resumed output passes over the volumes it keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "app/batch_list.h"
#include "app/resumable_output.h"
#include "app/resume_state.h"
#include "base/output_file.h"

namespace qorva {
namespace {

TEST(BatchList, SplitsLikeAShellWithoutExpanding) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"  a  b\tc ", {"a", "b", "c"}},
        {"'My Film.mpg' \"x y\" z\\ w", {"My Film.mpg", "x y", "z w"}},
        {"'' \"\" a", {"", "", "a"}},
        {"it''s a\"b\"c", {"its", "abc"}},
        {"\"\\\"q\\\" \\n \\$HOME\" '\\n'", {"\"q\" \\n $HOME", "\\n"}},
        {"$HOME *.vob ~ `ls` $(ls) ; |", {"$HOME", "*.vob", "~", "`ls`", "$(ls)", ";", "|"}},
        {"a #comment 'unclosed", {"a"}},
        {"a#b", {"a#b"}},
        {"# whole line", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string why;
        EXPECT_TRUE(splitWords(c.line, words, why)) << c.line;
        EXPECT_EQ(words, c.words) << c.line;
    }
    for (const char* bad : {"a 'b", "a \"b", "a \"b\\\"", "a b\\"}) {
        std::vector<std::string> words;
        std::string why;
        EXPECT_FALSE(splitWords(bad, words, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(BatchList, KeepsLineNumbersAndBadLines) {
    const auto lines = parseBatchList("# list\r\n\r\nsrc -o a.mpg\r\n  \n x 'y\nsrc -o b.mpg");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].number, 3);
    EXPECT_EQ(lines[0].words, (std::vector<std::string>{"src", "-o", "a.mpg"}));
    EXPECT_EQ(lines[1].number, 5);
    EXPECT_FALSE(lines[1].error.empty());
    EXPECT_TRUE(lines[1].words.empty());
    EXPECT_EQ(lines[2].number, 6);
    EXPECT_EQ(lines[2].words.back(), "b.mpg");
}

TEST(ResumeState, TextRoundTripsAndRefusesWhatItDidNotWrite) {
    ResumeState s;
    s.job = 0x0123456789abcdefULL;
    s.volumes.push_back({{{"film.mpg", 1000, 0xfedcba9876543210ULL}}, 250, true});
    s.volumes.push_back({{{"film 2.avi", 7, 1}, {"film 2.wav", 8, 2}}, 30, false});
    s.stopped = {{"film_03.mpg", 5, 3}};
    s.complete = true;
    const auto back = parseResumeState(resumeStateText(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(resumeStateText(*back), resumeStateText(s));
    EXPECT_EQ(back->volumes[1].files[0].name, "film 2.avi");
    EXPECT_FALSE(back->volumes[1].switched);

    const std::string good = resumeStateText(s);
    for (const std::string& bad :
         {std::string("qorva resume 2\njob 0123456789abcdef\n"), std::string("qorva resume 1\n"),
          std::string("qorva resume 1\njob 12\n"), std::string("qorva resume 1\njob 0123456789abcdef\nfile 1 0000000000000001 a\n"),
          std::string("qorva resume 1\njob 0123456789abcdef\nvolume 3 switch\nfile 1 0000000000000001 ../a\n"),
          std::string("qorva resume 1\njob 0123456789abcdef\nvolume 3 sideways\nfile 1 0000000000000001 a\n"),
          std::string("qorva resume 1\njob 0123456789abcdef\nvolume 3 end\n"),
          std::string("qorva resume 1\njob 0123456789abcdef\nextra\n")})
        EXPECT_FALSE(parseResumeState(bad)) << bad;
}

// An output that writes one byte a frame into files named as the sessions
// name their volumes, and records how it was opened.
class ByteOutput : public OutputSession {
public:
    int open(const std::string& fileName, int, int) override {
        base_ = fileName;
        number_ = first_;
        first_ = 1;
        opens.push_back(number_);
        return create();
    }
    int putFrame(const WorkingPicture*, const std::int16_t*, int) override {
        file_ << 'x';
        ++bytes_;
        return 1;
    }
    double writtenMegabytes() const override { return bytes_ >= 3 ? 1.0 : 0.0; }
    int volumeNumber() const override { return number_; }
    void startAtVolume(int number) override { first_ = number; }
    int nextVolume() override {
        file_.close();
        ++number_;
        return create();
    }
    int close() override {
        file_.close();
        return 1;
    }
    std::vector<int> opens;

private:
    int create() {
        file_.open(volumeFileName(base_, number_ - 1, ".mpg"), std::ios::binary | std::ios::trunc);
        bytes_ = 0;
        return file_ ? 1 : 0;
    }
    std::ofstream file_;
    std::string base_;
    int number_ = 1, first_ = 1, bytes_ = 0;
};

// The worker's split, as it asks: after each frame, a switch past the limit.
void run(OutputSession& out, const std::string& name, int frames) {
    ASSERT_EQ(out.open(name, 1, 0), 1);
    for (int k = 0; k < frames; ++k) {
        ASSERT_EQ(out.putFrame(nullptr, nullptr, 0), 1);
        if (k + 1 < frames && out.writtenMegabytes() > 0.5) {
            ASSERT_EQ(out.nextVolume(), 1);
        }
    }
    ASSERT_EQ(out.close(), 1);
}

TEST(ResumableOutput, PassesOverKeptVolumesAndSwitchesWhereTheyEnded) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qorva-queue-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string name = (dir / "film.mpg").string();

    ByteOutput whole;
    ResumableOutput first(whole, name, ResumeState{42, {}, {}, false});
    run(first, name, 8);  // volumes of 3, 3 and 2 frames
    EXPECT_EQ(first.finish(false), "");
    std::ifstream in(resumeName(name));
    std::stringstream text;
    text << in.rdbuf();
    const auto state = parseResumeState(text.str());
    ASSERT_TRUE(state);
    ASSERT_EQ(state->volumes.size(), 3u);
    EXPECT_EQ(state->volumes[0].framesEnd, 3);
    EXPECT_EQ(state->volumes[1].framesEnd, 6);
    EXPECT_EQ(state->volumes[2].framesEnd, 8);
    EXPECT_FALSE(state->volumes[2].switched);
    EXPECT_EQ(state->volumes[1].files[0].name, "film_02.mpg");
    EXPECT_EQ(state->volumes[1].files[0].bytes, 3u);

    // The last volume lost: the first two are kept and passed over, the
    // output opens on volume 3 after the sixth frame.
    std::filesystem::remove(dir / "film_03.mpg");
    const ResumePoint point = findResumePoint(name, 42);
    EXPECT_TRUE(point.refusal.empty());
    ASSERT_EQ(point.state.volumes.size(), 2u) << point.note;
    EXPECT_NE(point.note.find("film_03.mpg is missing"), std::string::npos) << point.note;
    ByteOutput rest;
    ResumableOutput resumed(rest, name, point.state);
    run(resumed, name, 8);
    EXPECT_EQ(rest.opens, std::vector<int>{3});
    EXPECT_EQ(std::filesystem::file_size(dir / "film_03.mpg"), 2u);
    EXPECT_EQ(resumed.finish(true), "");
    const ResumePoint done = findResumePoint(name, 42);
    EXPECT_TRUE(done.state.complete) << done.note;
    EXPECT_EQ(done.keep.size(), 3u);

    EXPECT_FALSE(findResumePoint(name, 43).refusal.empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qorva
