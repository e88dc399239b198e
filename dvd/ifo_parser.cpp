#include "dvd/ifo_parser.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/services.h"
#include "dvd/fio.h"
#include "base/span_reader.h"

namespace qorva {
namespace {

struct LanguageEntry {
    char code[3];   // two letters and a zero byte
    char name[20];
};

// Searched in order: "  " first, the ISO 639 codes, then two zero bytes.
constexpr std::array<LanguageEntry, 144> kLanguages{{
    {"  ", "Not Specified"},
    {"aa", "Afar"},
    {"ab", "Abkhazian"},
    {"af", "Afrikaans"},
    {"am", "Amharic"},
    {"ar", "Arabic"},
    {"as", "Assamese"},
    {"ay", "Aymara"},
    {"az", "Azerbaijani"},
    {"ba", "Bashkir"},
    {"be", "Byelorussian"},
    {"bg", "Bulgarian"},
    {"bh", "Bihari"},
    {"bi", "Bislama"},
    {"bn", "Bengali; Bangla"},
    {"bo", "Tibetan"},
    {"br", "Breton"},
    {"ca", "Catalan"},
    {"co", "Corsican"},
    {"cs", "Czech(Ceske)"},
    {"cy", "Welsh"},
    {"da", "Dansk"},
    {"de", "Deutsch"},
    {"dz", "Bhutani"},
    {"el", "Greek"},
    {"en", "English"},
    {"eo", "Esperanto"},
    {"es", "Espanol"},
    {"et", "Estonian"},
    {"eu", "Basque"},
    {"fa", "Persian"},
    {"fi", "Suomi"},
    {"fj", "Fiji"},
    {"fo", "Faroese"},
    {"fr", "Francais"},
    {"fy", "Frisian"},
    {"ga", "Irish"},
    {"gd", "Scots Gaelic"},
    {"gl", "Galician"},
    {"gn", "Guarani"},
    {"gu", "Gujarati"},
    {"ha", "Hausa"},
    {"he", "Hebrew"},
    {"hi", "Hindi"},
    {"hr", "Hrvatski"},
    {"hu", "Magyar"},
    {"hy", "Armenian"},
    {"ia", "Interlingua"},
    {"id", "Indonesian"},
    {"ie", "Interlingue"},
    {"ik", "Inupiak"},
    {"in", "Indonesian"},
    {"is", "Islenska"},
    {"it", "Italiano"},
    {"iu", "Inuktitut"},
    {"iw", "Hebrew"},
    {"ja", "Japanese"},
    {"ji", "Yiddish"},
    {"jw", "Javanese"},
    {"ka", "Georgian"},
    {"kk", "Kazakh"},
    {"kl", "Greenlandic"},
    {"km", "Cambodian"},
    {"kn", "Kannada"},
    {"ko", "Korean"},
    {"ks", "Kashmiri"},
    {"ku", "Kurdish"},
    {"ky", "Kirghiz"},
    {"la", "Latin"},
    {"ln", "Lingala"},
    {"lo", "Laothian"},
    {"lt", "Lithuanian"},
    {"lv", "Latvian, Lettish"},
    {"mg", "Malagasy"},
    {"mi", "Maori"},
    {"mk", "Macedonian"},
    {"ml", "Malayalam"},
    {"mn", "Mongolian"},
    {"mo", "Moldavian"},
    {"mr", "Marathi"},
    {"ms", "Malay"},
    {"mt", "Maltese"},
    {"my", "Burmese"},
    {"na", "Nauru"},
    {"ne", "Nepali"},
    {"nl", "Nederlands"},
    {"no", "Norsk"},
    {"oc", "Occitan"},
    {"om", "(Afan) Oromo"},
    {"or", "Oriya"},
    {"pa", "Punjabi"},
    {"pl", "Polish"},
    {"ps", "Pashto, Pushto"},
    {"pt", "Portugues"},
    {"qu", "Quechua"},
    {"rm", "Rhaeto-Romance"},
    {"rn", "Kirundi"},
    {"ro", "Romanian"},
    {"ru", "Russian"},
    {"rw", "Kinyarwanda"},
    {"sa", "Sanskrit"},
    {"sd", "Sindhi"},
    {"sg", "Sangho"},
    {"sh", "Serbo-Croatian"},
    {"si", "Sinhalese"},
    {"sk", "Slovak"},
    {"sl", "Slovenian"},
    {"sm", "Samoan"},
    {"sn", "Shona"},
    {"so", "Somali"},
    {"sq", "Albanian"},
    {"sr", "Serbian"},
    {"ss", "Siswati"},
    {"st", "Sesotho"},
    {"su", "Sundanese"},
    {"sv", "Svenska"},
    {"sw", "Swahili"},
    {"ta", "Tamil"},
    {"te", "Telugu"},
    {"tg", "Tajik"},
    {"th", "Thai"},
    {"ti", "Tigrinya"},
    {"tk", "Turkmen"},
    {"tl", "Tagalog"},
    {"tn", "Setswana"},
    {"to", "Tonga"},
    {"tr", "Turkish"},
    {"ts", "Tsonga"},
    {"tt", "Tatar"},
    {"tw", "Twi"},
    {"ug", "Uighur"},
    {"uk", "Ukrainian"},
    {"ur", "Urdu"},
    {"uz", "Uzbek"},
    {"vi", "Vietnamese"},
    {"vo", "Volapuk"},
    {"wo", "Wolof"},
    {"xh", "Xhosa"},
    {"yi", "Yiddish"},
    {"yo", "Yoruba"},
    {"za", "Zhuang"},
    {"zh", "Chinese"},
    {"zu", "Zulu"},
    {{0, 0, 0}, "Unknown"},
}};

// Audio coding mode (attribute byte 0 >> 5).
constexpr std::array<const char*, 8> kCodingModeNames{"AC3", "???", "MPEG1", "MPEG2x", "LPCM", "???", "DTS", "???"};

// The private or MPEG stream id a DVD gives physical audio stream n.
int audioStreamId(int mode, int n) {
    switch (mode) {
    case 0: return 0x80 + n;
    case 1: return n;
    case 2: return 0xC0 + n;
    case 3: return 0xC8 + n;
    case 4: return 0xA0 + n;
    default: return 0x88 + n;
    }
}

int bcd(std::uint8_t v) { return (v & 0x0F) + (v >> 4) * 10; }

struct PlayTime {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    double fps = 30;
    double total() const { return hours * 3600.0 + minutes * 60.0 + seconds + frames / fps; }
};

// BCD hours, minutes, seconds, frames; the top two bits of the frames byte
// give the rate: 01 is 25 fps, anything else counts as 30.
PlayTime playTime(SpanReader& r, std::uint64_t at) {
    PlayTime t;
    t.hours = bcd(r.u8(at));
    t.minutes = bcd(r.u8(at + 1));
    t.seconds = bcd(r.u8(at + 2));
    std::uint8_t f = r.u8(at + 3);
    t.frames = bcd(f & 0x3F);
    t.fps = (f >> 6) == 1 ? 25.0 : 30.0;
    return t;
}

template <typename... A>
std::string format(const char* fmt, A... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// IFO header fields.
constexpr std::uint64_t kVtsPgcitSector = 0xCC;
constexpr std::uint64_t kVideoAttributes = 0x200;
constexpr std::uint64_t kAudioAttributes = 0x204;
constexpr std::uint64_t kSubpictureAttributes = 0x256;
// PGC fields.
constexpr std::uint64_t kPgcFixedSize = 0xEC;
// A VTS_PGCIT holds at most a few hundred PGCs; a table beyond this is not one.
constexpr std::uint64_t kMaxPgcitBytes = 16u << 20;

}  // namespace

std::string_view IfoParser::languageName(char c0, char c1) {
    for (const LanguageEntry& e : kLanguages)
        if (e.code[0] == c0 && e.code[1] == c1) return e.name;
    return {};
}

bool IfoParser::build(const ReadFn& read, std::uint64_t fileSize, StreamTable& table,
                      IfoSummary& summary, std::string& why) {
    if (buildTable(read, fileSize, table, summary, why)) return true;
    table.titles.clear();
    summary = {};
    return false;
}

namespace {

// The audio and subpicture streams of a PGC and its palette: the available
// control entries by physical stream number, named from the title set's
// stream attributes (`h`, the header).
void readStreams(SpanReader& h, SpanReader& r, std::uint8_t videoAttributes, StreamTitle& title) {
    // Audio: every available control entry by physical stream number, each
    // stream once. The entry gives the number, its attributes the coding
    // mode: AC3 0x80 and MPEG audio 0xC0 may both be stream 0.
    std::array<int, 8> listed;
    int k = 0;
    for (int at = 0; at < 64; ++at) {
        const int n = at / 8, e = at % 8;
        const std::uint16_t c = r.be16(12 + 2 * e);
        if (!(c & 0x8000) || ((c >> 8) & 7) != n) continue;
        const std::uint64_t a = kAudioAttributes + 8 * static_cast<std::uint64_t>(e);
        const int mode = h.u8(a) >> 5;
        const int id = audioStreamId(mode, n);
        if (std::find(listed.begin(), listed.begin() + k, id) != listed.begin() + k) continue;
        listed[static_cast<std::size_t>(k)] = id;
        const int channels = (h.u8(a + 1) & 7) + 1;
        std::string_view lang = IfoParser::languageName(static_cast<char>(h.u8(a + 2)), static_cast<char>(h.u8(a + 3)));
        title.audioNames[k] = format("%s %s %dch (%s)", std::string(lang).c_str(), kCodingModeNames[mode],
                                     channels, format("0x%02X", id).c_str());
        title.audioFormats[k] = mode;
        title.audioStreams[k] = n;
        ++k;
    }
    title.audioCount = k;
    for (; k < 8; ++k) title.audioNames[k] = "Free channel";

    // Subpictures: the stream numbers each available entry names for
    // the display modes in use.
    std::array<int, 32> subEntry;
    subEntry.fill(-1);
    for (int e = 0; e < 32; ++e) {
        std::uint64_t at = 28 + 4 * static_cast<std::uint64_t>(e);
        if (!(r.u8(at) & 0x80)) continue;
        auto mark = [&](int s) { if (subEntry[s] < 0) subEntry[s] = e; };
        if (videoAttributes & 1) {
            mark(r.u8(at) & 0x1F);
        } else {
            mark(r.u8(at + 1) & 0x1F);
            mark(r.u8(at + 2) & 0x1F);
            if (!(videoAttributes & 2)) mark(r.u8(at + 3) & 0x1F);
        }
    }
    k = 0;
    for (int s = 0; s < 32; ++s) {
        if (subEntry[s] < 0) continue;
        std::uint64_t a = kSubpictureAttributes + 6 * static_cast<std::uint64_t>(subEntry[s]);
        std::string_view lang = IfoParser::languageName(static_cast<char>(h.u8(a + 2)), static_cast<char>(h.u8(a + 3)));
        title.subpictureNames[k] = format("[%d] %s", k + 1, format("%s (0x%02X)", std::string(lang).c_str(), 0x20 + s).c_str());
        title.subpictureStreams[k] = s;
        ++k;
    }
    title.subpictureCount = k;
    for (int p = 0; p < 16; ++p) {
        std::uint64_t at = 164 + 4 * static_cast<std::uint64_t>(p);
        title.palette[p] = {r.u8(at + 1), r.u8(at + 2), r.u8(at + 3)};
    }
}

// The cell table of PGC `i`: sectors, ids, times, angle blocks and the
// program each cell belongs to. False with `why` when it is malformed.
bool readCells(SpanReader& r, int i, int programs, int cells, StreamTitle& title, std::string& why) {
    const std::uint64_t programMap = r.be16(0xE6);
    const std::uint64_t playback = r.be16(0xE8);
    const std::uint64_t position = r.be16(0xEA);
    if (r.overrun()) { why = format("PGC %d is cut short", i); return false; }
    if (playback == 0 || cells == 0) return true;  // no cell table: no cells
    if (!r.contains(playback, 24u * cells) || !r.contains(position, 4u * cells) ||
        !r.contains(programMap, static_cast<std::uint64_t>(programs))) {
        why = format("PGC %d: its cell or program tables lie outside the PGC table", i);
        return false;
    }
    title.cells.resize(static_cast<std::size_t>(cells));
    int blockStart = -1, blockCount = 0;
    for (int c = 0; c < cells; ++c) {
        StreamCell& cell = title.cells[static_cast<std::size_t>(c)];
        const std::uint64_t pe = playback + 24 * static_cast<std::uint64_t>(c);
        const std::uint64_t po = position + 4 * static_cast<std::uint64_t>(c);
        cell.firstSector = r.be32(pe + 8);
        cell.lastSector = r.be32(pe + 20);
        if (cell.lastSector < cell.firstSector) {
            why = format("PGC %d cell %d ends before it starts", i, c + 1);
            return false;
        }
        cell.vobId = r.be16(po);
        cell.cellId = r.u8(po + 3);
        cell.seconds = playTime(r, pe + 4).total();
        // Angle byte: (block size << 4) | number in the block.
        switch (r.u8(pe) >> 6) {
        case 0:
            cell.flag = kCellNoAngleBlock;
            blockStart = -1;
            break;
        case 1:
            blockStart = c;
            blockCount = 1;
            cell.flag = 0xF1;
            break;
        default:
            if (blockStart < 0) { blockStart = c; blockCount = 0; }  // a block without its first cell
            blockCount = std::min(blockCount + 1, 15);
            cell.flag = static_cast<std::uint8_t>(0xF0 | blockCount);
            if ((r.u8(pe) >> 6) == 3) {
                for (int b = blockStart; b <= c; ++b) {
                    auto& f = title.cells[static_cast<std::size_t>(b)].flag;
                    f = static_cast<std::uint8_t>(blockCount << 4 | (f & 0x0F));
                }
                blockStart = -1;
            }
            break;
        }
        // Program: the last one whose first cell is at or before this cell.
        int program = 0;
        for (int p = 0; p < programs; ++p)
            if (r.u8(programMap + static_cast<std::uint64_t>(p)) <= c + 1) program = p;
        cell.cellIndex = program;
    }
    return true;
}

}  // namespace

bool IfoParser::buildTable(const ReadFn& read, std::uint64_t fileSize, StreamTable& table,
                           IfoSummary& summary, std::string& why) {
    table.titles.clear();
    summary = {};
    std::vector<std::uint8_t> head;
    if (!read(0, 2048, head)) { why = "the file is shorter than one sector"; return false; }
    SpanReader h(head);
    if (std::string_view(reinterpret_cast<const char*>(head.data()), 12) != "DVDVIDEO-VTS") {
        why = "no DVDVIDEO-VTS identifier";
        return false;
    }
    const std::uint64_t pgcitAt = static_cast<std::uint64_t>(h.be32(kVtsPgcitSector)) * 2048;
    if (pgcitAt == 0 || pgcitAt >= fileSize) { why = "the PGC table lies outside the file"; return false; }

    std::vector<std::uint8_t> pgcit;
    std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(2048, fileSize - pgcitAt));
    if (first < 8 || !read(pgcitAt, first, pgcit)) { why = "cannot read the PGC table"; return false; }
    std::uint64_t length = static_cast<std::uint64_t>(SpanReader(pgcit).be32(4)) + 1;
    if (length > fileSize - pgcitAt || length > kMaxPgcitBytes) {
        why = "the PGC table's end address lies beyond the file";
        return false;
    }
    if (length > pgcit.size() && !read(pgcitAt, static_cast<std::size_t>(length), pgcit)) {
        why = "cannot read the whole PGC table";
        return false;
    }
    pgcit.resize(static_cast<std::size_t>(length));
    SpanReader t(pgcit);
    const int pgcCount = t.be16(0);
    if (!t.contains(8, static_cast<std::uint64_t>(pgcCount) * 8)) { why = "more PGCs than the table holds"; return false; }

    const std::uint8_t videoAttributes = h.u8(kVideoAttributes);
    table.titles.resize(static_cast<std::size_t>(pgcCount));
    summary.pgcCount = pgcCount;

    for (int i = 0; i < pgcCount; ++i) {
        StreamTitle& title = table.titles[static_cast<std::size_t>(i)];
        const std::uint64_t pgc = t.be32(8 + 8 * static_cast<std::uint64_t>(i) + 4);
        if (!t.contains(pgc, kPgcFixedSize)) { why = format("PGC %d lies outside the PGC table", i); return false; }
        SpanReader r(std::span<const std::uint8_t>(pgcit).subspan(static_cast<std::size_t>(pgc)));

        readStreams(h, r, videoAttributes, title);
        // Cell count and playing time.
        const int programs = r.u8(2);
        const int cells = r.u8(3);
        const PlayTime pt = playTime(r, 4);
        title.programCount = programs;
        title.text = format("[%02u] Length:%02u:%02u:%02u", i, pt.hours, pt.minutes, pt.seconds);
        traceLine(format("  [%u] Length: %02u:%02u:%02u in %i cell(s).", i, pt.hours, pt.minutes, pt.seconds, cells));
        summary.longestSeconds = std::max(summary.longestSeconds, pt.hours * 3600 + pt.minutes * 60 + pt.seconds);
        summary.cellCount += cells;

        if (!readCells(r, i, programs, cells, title, why)) return false;
        title.scanned = 0;
    }
    return true;
}

bool IfoParser::load(const std::string& path, StreamTable& table, IfoSummary& summary) {
    traceLine(format("Parsing \"%s\".", path.c_str()));
    std::string why;
    Fio f;
    bool ok = f.open(path, false);  // the IFO is read through the file system (or its image)
    if (!ok) {
        why = "cannot open the file";
    } else {
        const std::uint64_t size = f.size();
        auto read = [&](std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& out) {
            if (offset > size || bytes > size - offset || !f.seekSector(offset / Fio::kSector) || offset % Fio::kSector)
                return false;
            out.assign(bytes, 0);
            return f.read(out.data(), bytes) == static_cast<long>(bytes);
        };
        ok = build(read, size, table, summary, why);
    }
    if (!ok) {
        traceLine("IFO: " + why);
        table.titles.clear();
        reportError(errorText(Msg::NotAnIfo) + " \n \"" + path + "\" ");
    }
    return ok;
}

bool IfoParser::parse(const std::string& path, StreamTable& table) {
    table.titles.clear();
    if (path.empty()) return true;
    IfoSummary s;
    if (load(path, table, s)) return true;
    reportError(errorText(Msg::IfoParseFailed));
    return false;
}

std::optional<IfoSummary> IfoParser::summary(const std::string& path, StreamTable* titles) {
    StreamTable table;
    IfoSummary s;
    if (!load(path, titles ? *titles : table, s)) return std::nullopt;
    return s;
}

}  // namespace qorva
