#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvd/main_title.h"

namespace qorva {
namespace {

// A cell of `seconds` over sectors first..last; `flag` its angle byte.
StreamCell cell(std::uint32_t first, std::uint32_t last, double seconds, std::uint8_t flag = kCellNoAngleBlock) {
    StreamCell c;
    c.firstSector = first;
    c.lastSector = last;
    c.seconds = seconds;
    c.flag = flag;
    return c;
}

// A film of `cells` cells of `each` seconds over 1000 sectors apiece from
// `base`, played in `order` (cell numbers from 0).
StreamTitle film(const std::vector<int>& order, double each = 1682.5, std::uint32_t base = 0) {
    StreamTitle t;
    for (int k : order) {
        const std::uint32_t first = base + static_cast<std::uint32_t>(k) * 100000;
        t.cells.push_back(cell(first, first + 99999, each));
    }
    return t;
}

StreamTitle shortTitle(double seconds, std::uint32_t first) {
    StreamTitle t;
    t.cells.push_back(cell(first, first + static_cast<std::uint32_t>(seconds * 300), seconds));
    return t;
}

std::vector<TitleShape> shapes(const std::vector<StreamTitle>& titles) {
    std::vector<TitleShape> s;
    for (const StreamTitle& t : titles) s.push_back(titleShape(t));
    return s;
}

TEST(MainTitle, TitleShape) {
    // In order: no jump; a cell that starts inside the one before jumps back.
    EXPECT_EQ(titleShape(film({0, 1, 2, 3})).jumpsBack, 0);
    EXPECT_EQ(titleShape(film({2, 0, 3, 1})).jumpsBack, 2);
    EXPECT_EQ(titleShape(film({0, 1, 2, 3, 0})).jumpsBack, 1);
    EXPECT_EQ(titleShape(film({0, 0})).jumpsBack, 1);
    // Sectors are counted once however often the cells play them.
    EXPECT_EQ(titleShape(film({0, 1, 0, 1})).sectors, 200000u);
    StreamTitle overlap;
    overlap.cells = {cell(0, 99, 1), cell(50, 149, 1)};
    EXPECT_EQ(titleShape(overlap).sectors, 150u);
    // Two hours over 40 sectors cannot be.
    StreamTitle claim = shortTitle(2, 500);
    claim.cells[0].seconds = 6730;
    EXPECT_FALSE(titleShape(claim).fitsSectors);
    EXPECT_EQ(titleDoubt(titleShape(claim)), "its playing time of 1:52:10 does not fit its 601 sectors");
    EXPECT_TRUE(titleShape(film({0, 1})).fitsSectors);
    // An angle block: the second angle's cells play instead of the first's.
    StreamTitle angles;
    angles.cells = {cell(0, 99, 10), cell(100, 199, 10, 0x21), cell(150, 249, 10, 0x22), cell(300, 399, 10)};
    const TitleShape a = titleShape(angles);
    EXPECT_EQ(a.jumpsBack, 0);
    EXPECT_EQ(a.cells, 3);
    EXPECT_DOUBLE_EQ(a.seconds, 30);
    EXPECT_EQ(titleDoubt(a), "");
    EXPECT_FALSE(titleShape(StreamTitle{}).playable());
}

TEST(MainTitle, Choices) {
    const StreamTitle inOrder = film({0, 1, 2, 3});         // 1:52:10
    const StreamTitle scrambledA = film({2, 0, 3, 1});      // same cells, same length
    const StreamTitle scrambledB = film({1, 3, 0, 2});
    StreamTitle overlong = shortTitle(2, 900000);           // claims 3 hours over 600 sectors
    overlong.cells[0].seconds = 3 * 3600;
    const StreamTitle looped = film({0, 1, 2, 3, 0});       // 2:20:12, jumps back once
    const StreamTitle oneJumpFilm = film({0, 1, 3, 2});     // a film whose cells jump back once
    const StreamTitle extra = film({0}, 3000, 500000);      // a 50 min extra, in order
    struct Case {
        const char* name;
        std::vector<std::vector<StreamTitle>> sets;  // title sets 1, 2, ...
        int set, title;
        std::string why, warning;
    };
    const std::vector<Case> cases = {
        {"short title before the film", {{shortTitle(2, 0), inOrder}}, 0, 1, "the longest title", ""},
        {"the film in another title set", {{shortTitle(2, 0)}, {shortTitle(1, 0), inOrder}}, 1, 1,
         "the longest title", ""},
        {"scrambled copies of the film",
         {{shortTitle(2, 0), scrambledA, shortTitle(3, 0), scrambledB, shortTitle(4, 0), shortTitle(5, 0),
           shortTitle(6, 0), inOrder}},
         0, 7, "its cells play in order",
         "3 titles of 1:52:10; chose title set 1 title 7 (its cells play in order)"},
        {"a title longer than its sectors allow", {{overlong, inOrder}}, 0, 1,
         "the longest title whose playing time fits its sectors",
         "chose title set 1 title 1 of 1:52:10 (the longest title whose playing time fits its sectors), not the "
         "longer title set 1 title 0 (its playing time of 3:00:00 does not fit its 601 sectors)"},
        {"a longer copy that jumps back", {{looped, inOrder}}, 0, 1, "its cells play in order",
         "chose title set 1 title 1 of 1:52:10 (its cells play in order), not the longer title set 1 title 0 "
         "(its cells jump back 1 time)"},
        // An extra far shorter than the film does not win on its cell order.
        {"a film that jumps back once and an extra", {{extra, oneJumpFilm}}, 0, 1, "the longest title", ""},
        {"fewest jumps back", {{scrambledA, film({0, 2, 1, 3})}}, 0, 1, "its cells jump back least",
         "2 titles of 1:52:10; chose title set 1 title 1 (its cells jump back least)"},
        {"same order, more sectors", {{film({0, 1}, 3365), film({0, 1, 2, 3})}}, 0, 1, "it covers the most sectors",
         "2 titles of 1:52:10; chose title set 1 title 1 (it covers the most sectors)"},
        {"a tie takes the first", {{inOrder}, {inOrder}}, 0, 0, "the first of them",
         "2 titles of 1:52:10; chose title set 1 title 0 (the first of them)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TitleSetShapes> sets;
        for (std::size_t k = 0; k < c.sets.size(); ++k) sets.push_back({static_cast<int>(k) + 1, shapes(c.sets[k])});
        const MainTitle m = findMainTitle(sets);
        EXPECT_EQ(m.set, c.set);
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.why, c.why);
        EXPECT_EQ(m.warning, c.warning);
    }
}

TEST(MainTitle, NothingPlays) {
    // No title with cells: nothing is found, and the caller keeps its rule.
    std::vector<TitleSetShapes> sets = {{1, shapes({StreamTitle{}, StreamTitle{}})}, {2, {}}};
    EXPECT_FALSE(findMainTitle(sets).found());
    EXPECT_FALSE(findMainTitle({}).found());
    // When no title fits its sectors, the longest is taken all the same.
    StreamTitle a = shortTitle(1, 0), b = shortTitle(1, 0);
    a.cells[0].seconds = 5000;
    b.cells[0].seconds = 7000;
    sets = {{1, shapes({a, b})}};
    const MainTitle m = findMainTitle(sets);
    EXPECT_EQ(m.title, 1);
    EXPECT_EQ(m.why, "the longest title");
}

}  // namespace
}  // namespace qorva
