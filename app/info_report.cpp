#include "app/info_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

#include "app/damage_report.h"
#include "app/title_open.h"
#include "app/unreadable_sectors.h"
#include "base/json_text.h"
#include "base/services.h"
#include "decoder/decoder_session.h"
#include "dvd/sector_check.h"

namespace qorva {
namespace {

std::string hms(double seconds) {
    long s = static_cast<long>(seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld.%02d", s / 3600, s / 60 % 60, s % 60,
                  static_cast<int>((seconds - static_cast<double>(s)) * 100));
    return buf;
}

double titleSeconds(const StreamTitle& t) {
    double sum = 0;
    for (const StreamCell& c : t.cells) sum += c.seconds;
    return sum;
}

std::string hex2(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

// Scanned files name every slot; the ones no packet came for are not streams.
bool foundStream(const std::string& name) { return name.find("Free channel") == std::string::npos; }

// What the cells say of title `ti` of the chosen set; null for plain files.
const TitleShape* shapeOf(const ResolvedSource& src, std::size_t ti) {
    const TitleSetInfo* set = src.chosenSet();
    return set && ti < set->titles.size() ? &set->titles[ti] : nullptr;
}

const char* aspectText(const VideoFacts& v) {
    if (!v.mpeg2) return v.aspectRatioInformation == 1 ? "square pixels" : "non-square pixels";
    switch (v.aspectRatioInformation) {
    case 1: return "square pixels";
    case 2: return "4:3";
    case 3: return "16:9";
    case 4: return "2.21:1";
    default: return "unknown aspect";
    }
}

void writeText(std::ostream& out, const ResolvedSource& src, const StreamTable& table, const VideoFacts* video) {
    out << "Source: ";
    for (std::size_t i = 0; i < src.inputs.size(); ++i) out << (i ? " " : "") << src.inputs[i];
    out << " (" << sourceKindName(src.kind) << ")\n";
    if (src.titleSets.empty()) {
        out << "Files:\n";
        for (const std::string& f : src.files) out << "  " << f << "\n";
        // Plain files: the title the decoder's scan built, when there is one.
        if (table.titles.empty()) return;
    } else {
        out << "Title sets:\n";
        for (std::size_t i = 0; i < src.titleSets.size(); ++i) {
            const TitleSetInfo& t = src.titleSets[i];
            out << (static_cast<int>(i) == src.chosen ? "  * " : "    ") << "VTS " << t.vts << ": ";
            if (t.parsed)
                out << t.summary.pgcCount << " title(s), " << t.summary.cellCount << " cell(s), longest "
                    << hms(t.summary.longestSeconds).substr(0, 8);
            else
                out << "not read";
            out << ", " << t.vobFiles.size() << " VOB file(s)\n";
        }
        if (src.main.found()) {
            const TitleSetInfo& holder = src.titleSets[static_cast<std::size_t>(src.main.set)];
            out << "Main title: title set " << holder.vts << " title " << src.main.title << ", "
                << hoursClock(holder.titles[static_cast<std::size_t>(src.main.title)].seconds) << " ("
                << src.main.why << ")\n";
            if (!src.main.warning.empty()) out << "  Warning: " << src.main.warning << "\n";
        }
        const TitleSetInfo* set = src.chosenSet();
        if (!set) return;
        out << "\nTitle set " << set->vts << " (" << set->ifoPath << ")\n";
    }
    if (video) out << "Video: " << videoText(*video) << "\n";
    for (std::size_t ti = 0; ti < table.titles.size(); ++ti) {
        const StreamTitle& t = table.titles[ti];
        out << "\nTitle " << ti << ": " << t.text;
        if (static_cast<int>(ti) == src.chosenSetsMainTitle()) out << " (main title: " << src.main.why << ")";
        out << "\n  Duration: " << hms(titleSeconds(t)) << ", chapters: " << t.programCount
            << ", cells: " << t.cells.size() << "\n";
        if (const TitleShape* shape = shapeOf(src, ti); shape && !titleDoubt(*shape).empty())
            out << "  Doubtful: " << titleDoubt(*shape) << "\n";
        if (!t.cells.empty()) {
            out << "  Cells:\n";
            out << "     #  first sector  last sector  VOB id  cell id  angle  program  seconds\n";
            for (std::size_t c = 0; c < t.cells.size(); ++c) {
                const StreamCell& cell = t.cells[c];
                char line[160];
                std::snprintf(line, sizeof line, "  %4zu  %12u  %11u  %6u  %7u  %5s  %7d  %7.2f\n", c + 1,
                              cell.firstSector, cell.lastSector, cell.vobId, cell.cellId, hex2(cell.flag).c_str(),
                              cell.cellIndex, cell.seconds);
                out << line;
            }
        }
        const auto audio = std::count_if(t.audioNames.begin(), t.audioNames.begin() + t.audioCount, foundStream);
        out << "  Audio streams: " << audio << "\n";
        for (int a = 0; a < t.audioCount; ++a)
            if (foundStream(t.audioNames[a])) out << "    " << a << ": " << t.audioNames[a] << "\n";
        const auto subtitles =
            std::count_if(t.subpictureNames.begin(), t.subpictureNames.begin() + t.subpictureCount, foundStream);
        out << "  Subtitle streams: " << subtitles << "\n";
        for (int s = 0; s < t.subpictureCount; ++s)
            if (foundStream(t.subpictureNames[s])) out << "    " << t.subpictureNames[s] << "\n";
        out << "  Palette (Y Cr Cb):";
        for (int p = 0; p < 16; ++p) {
            if (p % 8 == 0) out << "\n   ";
            char b[32];
            std::snprintf(b, sizeof b, " %02X%02X%02X", t.palette[p].Y, t.palette[p].Cr, t.palette[p].Cb);
            out << b;
        }
        out << "\n";
    }
}

void writeJson(std::ostream& out, const ResolvedSource& src, const StreamTable& table, const VideoFacts* video) {
    out << "{\n  \"source\": [";
    for (std::size_t i = 0; i < src.inputs.size(); ++i) out << (i ? ", " : "") << jsonString(src.inputs[i]);
    out << "],\n  \"kind\": " << jsonString(sourceKindName(src.kind)) << ",\n  \"files\": [";
    for (std::size_t i = 0; i < src.files.size(); ++i) out << (i ? ", " : "") << jsonString(src.files[i]);
    out << "],\n  \"titleSets\": [";
    for (std::size_t i = 0; i < src.titleSets.size(); ++i) {
        const TitleSetInfo& t = src.titleSets[i];
        out << (i ? "," : "") << "\n    {\"vts\": " << t.vts << ", \"ifo\": " << jsonString(t.ifoPath)
            << ", \"chosen\": " << (static_cast<int>(i) == src.chosen ? "true" : "false")
            << ", \"parsed\": " << (t.parsed ? "true" : "false");
        if (t.parsed)
            out << ", \"titles\": " << t.summary.pgcCount << ", \"cells\": " << t.summary.cellCount
                << ", \"longestSeconds\": " << t.summary.longestSeconds;
        out << ", \"vobFiles\": [";
        for (std::size_t v = 0; v < t.vobFiles.size(); ++v) out << (v ? ", " : "") << jsonString(t.vobFiles[v]);
        out << "]}";
    }
    out << (src.titleSets.empty() ? "" : "\n  ") << "],\n";
    const TitleSetInfo* set = src.chosenSet();
    out << "  \"vts\": " << (set ? set->vts : 0) << ",\n";
    out << "  \"mainTitle\": ";
    if (src.main.found())
        out << "{\"vts\": " << src.titleSets[static_cast<std::size_t>(src.main.set)].vts
            << ", \"title\": " << src.main.title << ", \"why\": " << jsonString(src.main.why)
            << ", \"warning\": " << jsonString(src.main.warning) << "},\n";
    else
        out << "null,\n";
    if (video) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.3f", video->frameRate);
        out << "  \"video\": {\"width\": " << video->width << ", \"height\": " << video->height
            << ", \"mpeg2\": " << (video->mpeg2 ? "true" : "false") << ", \"aspect\": " << jsonString(aspectText(*video))
            << ", \"frameRate\": " << rate << ", \"progressive\": " << (video->progressive ? "true" : "false")
            << ", \"film\": " << (video->film ? "true" : "false") << "},\n";
    }
    out << "  \"titles\": [";
    for (std::size_t ti = 0; ti < table.titles.size(); ++ti) {
        const StreamTitle& t = table.titles[ti];
        char dur[32];
        std::snprintf(dur, sizeof dur, "%.3f", titleSeconds(t));
        out << (ti ? "," : "") << "\n    {\"index\": " << ti << ", \"text\": " << jsonString(t.text)
            << ", \"seconds\": " << dur << ", \"chapters\": " << t.programCount
            << ", \"main\": " << (static_cast<int>(ti) == src.chosenSetsMainTitle() ? "true" : "false");
        if (const TitleShape* shape = shapeOf(src, ti))
            out << ", \"jumpsBack\": " << shape->jumpsBack << ", \"sectors\": " << shape->sectors
                << ", \"fitsSectors\": " << (shape->fitsSectors ? "true" : "false");
        out << ",\n     \"cells\": [";
        for (std::size_t c = 0; c < t.cells.size(); ++c) {
            const StreamCell& cell = t.cells[c];
            char secs[32];
            std::snprintf(secs, sizeof secs, "%.3f", cell.seconds);
            out << (c ? "," : "") << "\n       {\"firstSector\": " << cell.firstSector
                << ", \"lastSector\": " << cell.lastSector << ", \"vobId\": " << cell.vobId
                << ", \"cellId\": " << static_cast<int>(cell.cellId) << ", \"angle\": " << static_cast<int>(cell.flag)
                << ", \"program\": " << cell.cellIndex << ", \"seconds\": " << secs << "}";
        }
        out << "],\n     \"audio\": [";
        const char* comma = "";
        for (int a = 0; a < t.audioCount; ++a) {
            if (!foundStream(t.audioNames[a])) continue;
            out << comma << "{\"track\": " << a << ", \"name\": " << jsonString(t.audioNames[a])
                << ", \"format\": " << t.audioFormats[a] << ", \"stream\": " << t.audioStreams[a] << "}";
            comma = ", ";
        }
        out << "],\n     \"subtitles\": [";
        comma = "";
        for (int s = 0; s < t.subpictureCount; ++s) {
            if (!foundStream(t.subpictureNames[s])) continue;
            out << comma << "{\"name\": " << jsonString(t.subpictureNames[s]) << ", \"stream\": " << t.subpictureStreams[s]
                << "}";
            comma = ", ";
        }
        out << "],\n     \"palette\": [";
        for (int p = 0; p < 16; ++p)
            out << (p ? ", " : "") << "[" << int(t.palette[p].Y) << ", " << int(t.palette[p].Cr) << ", "
                << int(t.palette[p].Cb) << "]";
        out << "]}";
    }
    out << (table.titles.empty() ? "" : "\n  ") << "]\n}\n";
}

}  // namespace

std::string videoText(const VideoFacts& v) {
    char text[160];
    if (v.film) {
        std::snprintf(text, sizeof text, "%dx%d %s, %s, film at %.3f fps (coded at 29.97 with 3:2 pulldown)", v.width,
                      v.height, v.mpeg2 ? "MPEG-2" : "MPEG-1", aspectText(v), v.frameRate);
    } else {
        std::snprintf(text, sizeof text, "%dx%d %s, %s, %.6g fps, %s", v.width, v.height, v.mpeg2 ? "MPEG-2" : "MPEG-1",
                      aspectText(v), v.frameRate, v.progressive ? "progressive" : "interlaced");
    }
    return text;
}

void writeInfoReport(std::ostream& out, const ResolvedSource& source, const StreamTable& table, bool json,
                     const VideoFacts* video) {
    if (json) writeJson(out, source, table, video);
    else writeText(out, source, table, video);
}

bool infoReport(std::ostream& out, const std::vector<std::string>& inputs, int vts, bool json) {
    InfoCheck outcome;
    return infoReport(out, inputs, vts, json, false, outcome);
}

namespace {

void writeRangesJson(std::ostream& out, const std::vector<SectorRange>& ranges, const StreamTable& table) {
    out << "[";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const SectorRange& r = ranges[i];
        out << (i ? "," : "") << "\n    {\"first\": " << r.first << ", \"last\": " << r.last
            << ", \"sectors\": " << r.count() << ", \"bytes\": " << r.count() * 2048 << ", \"titles\": [";
        const std::vector<TitleSpan> spans = locateInTitles(r, table);
        for (std::size_t k = 0; k < spans.size(); ++k) {
            char secs[32];
            std::snprintf(secs, sizeof secs, "%.2f", spans[k].seconds);
            out << (k ? ", " : "") << "{\"title\": " << spans[k].title << ", \"start\": " << jsonString(timeCode(spans[k].start))
                << ", \"end\": " << jsonString(timeCode(spans[k].end)) << ", \"seconds\": " << secs << "}";
        }
        out << "]}";
    }
    out << (ranges.empty() ? "" : "\n  ") << "]";
}

// `missing`: the sectors the cells need beyond the end of the VOB files.
void writeCheckJson(std::ostream& out, const SectorCheck& check, const std::vector<SectorRange>& missing,
                    const StreamTable& table) {
    out << "  \"check\": {\"sectors\": " << check.sectorsRead << ", \"stopped\": " << (check.stopped ? "true" : "false")
        << ", \"unreadable\": ";
    writeRangesJson(out, check.unreadable, table);
    out << ", \"missing\": ";
    writeRangesJson(out, missing, table);
    out << "}\n";
}

}  // namespace

bool appendSectorCheck(std::string& report, const ResolvedSource& src, const StreamTable& table, bool json,
                       InfoCheck& outcome) {
    SectorCheck result;
    if (!checkSectors(src.files, false, result)) return false;
    // Sectors the IFO's cells need beyond the end of the VOB files: not
    // unreadable, missing (a truncated or absent VOB file).
    const std::vector<SectorRange> missing = missingSectors(table, result.files);
    outcome = result.unreadable.empty() && missing.empty() ? InfoCheck::Clean : InfoCheck::Damaged;
    std::ostringstream text;
    if (json) {
        // The check joins the report's object as its last member.
        if (report.size() >= 3) report.resize(report.size() - 3);  // "\n}\n"
        text << ",\n";
        writeCheckJson(text, result, missing, table);
        text << "}\n";
    } else {
        text << "\nSector check";
        if (const TitleSetInfo* ts = src.chosenSet()) text << " of title set " << ts->vts;
        text << ": " << result.sectorsRead << " sectors read" << (result.stopped ? " (stopped)" : "") << "\n";
        writeDamageReport(text, result.unreadable, result.files, table);
    }
    if (!missing.empty() && !json) {
        text << "The VOB files end before the title set's cells do:\n";
        writeDamageReport(text, missing, {}, table, -1, "missing");
    }
    report += text.str();
    return true;
}

bool infoReport(std::ostream& out, const std::vector<std::string>& inputs, int vts, bool json, bool check,
                InfoCheck& outcome, const InputSettings& input) {
    outcome = InfoCheck::Off;
    auto src = resolveSource(inputs, vts);
    if (!src) return false;
    installUnreadableSectors(src->files);
    // Plain files have no IFO: the decoder scans them for their length and
    // streams. A scan that fails on damage still lets the check survey them.
    DecoderSession session;
    const bool scanned = loadTitleTable(session, *src, input);
    if (!scanned) {
        if (!check || src->kind != SourceKind::ProgramStreams) return false;
        session.table() = {};
    }
    const StreamTable& table = session.table();
    // The pictures, from the first title's first sequence header (a title
    // set's titles share their video attributes).
    std::optional<VideoFacts> video;
    if (scanned && !table.titles.empty()) {
        InputSettings first = input;
        first.Pgc = 0;
        first.AudioTrack = 0;
        first.Subtitle = 0;
        DecoderOpenResult opened;
        // A title that does not open only loses this line: its messages are not shown.
        struct Quiet : UserPrompt {
            int show(std::string_view, std::string_view, unsigned style) override { return safeAnswer(style); }
        } quiet;
        bool opens;
        {
            RunScope scope({runContext().stop, &quiet, nullptr});
            opens = openTitle(session, src->files, first, DecoderMode::VideoOnly, opened);
        }
        forgetLastError();
        if (opens) {
            video = VideoFacts{opened.pictureWidth, opened.pictureHeight, opened.mpeg2, opened.aspectRatioInformation,
                               opened.frameRate, opened.progressive, std::fabs(opened.frameRate - 24000.0 / 1001) < 0.01};
            session.close();
        }
    }
    std::ostringstream text;
    writeInfoReport(text, *src, table, json, video ? &*video : nullptr);
    std::string report = text.str();
    if (check && !appendSectorCheck(report, *src, table, json, outcome)) return false;
    out << report;
    // Files that could not be scanned and read without an error are not
    // damaged MPEG: they are no MPEG at all (the scan's message says so).
    return scanned || outcome == InfoCheck::Damaged;
}

}  // namespace qorva
