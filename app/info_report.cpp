#include "app/info_report.h"

#include <cstdio>
#include <sstream>

#include "app/damage_report.h"
#include "app/title_open.h"
#include "app/unreadable_sectors.h"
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

std::string jsonString(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default:
            if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else {
                o += static_cast<char>(c);
            }
        }
    }
    return o + "\"";
}

std::string hex2(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

void writeText(std::ostream& out, const ResolvedSource& src, const StreamTable& table) {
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
        const TitleSetInfo* set = src.chosenSet();
        if (!set) return;
        out << "\nTitle set " << set->vts << " (" << set->ifoPath << ")\n";
    }
    for (std::size_t ti = 0; ti < table.titles.size(); ++ti) {
        const StreamTitle& t = table.titles[ti];
        out << "\nTitle " << ti << ": " << t.text << "\n";
        out << "  Duration: " << hms(titleSeconds(t)) << ", chapters: " << t.programCount
            << ", cells: " << t.cells.size() << "\n";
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
        out << "  Audio streams: " << t.audioCount << "\n";
        for (int a = 0; a < t.audioCount; ++a) out << "    " << a << ": " << t.audioNames[a] << "\n";
        out << "  Subtitle streams: " << t.subpictureCount << "\n";
        for (int s = 0; s < t.subpictureCount; ++s) out << "    " << t.subpictureNames[s] << "\n";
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

void writeJson(std::ostream& out, const ResolvedSource& src, const StreamTable& table) {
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
    out << "  \"vts\": " << (set ? set->vts : 0) << ",\n  \"titles\": [";
    for (std::size_t ti = 0; ti < table.titles.size(); ++ti) {
        const StreamTitle& t = table.titles[ti];
        char dur[32];
        std::snprintf(dur, sizeof dur, "%.3f", titleSeconds(t));
        out << (ti ? "," : "") << "\n    {\"index\": " << ti << ", \"text\": " << jsonString(t.text)
            << ", \"seconds\": " << dur << ", \"chapters\": " << t.programCount << ",\n     \"cells\": [";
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
        for (int a = 0; a < t.audioCount; ++a)
            out << (a ? ", " : "") << "{\"name\": " << jsonString(t.audioNames[a]) << ", \"format\": " << t.audioFormats[a]
                << ", \"stream\": " << t.audioStreams[a] << "}";
        out << "],\n     \"subtitles\": [";
        for (int s = 0; s < t.subpictureCount; ++s)
            out << (s ? ", " : "") << "{\"name\": " << jsonString(t.subpictureNames[s])
                << ", \"stream\": " << t.subpictureStreams[s] << "}";
        out << "],\n     \"palette\": [";
        for (int p = 0; p < 16; ++p)
            out << (p ? ", " : "") << "[" << int(t.palette[p].Y) << ", " << int(t.palette[p].Cr) << ", "
                << int(t.palette[p].Cb) << "]";
        out << "]}";
    }
    out << (table.titles.empty() ? "" : "\n  ") << "]\n}\n";
}

}  // namespace

void writeInfoReport(std::ostream& out, const ResolvedSource& source, const StreamTable& table, bool json) {
    if (json) writeJson(out, source, table);
    else writeText(out, source, table);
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
    std::ostringstream text;
    writeInfoReport(text, *src, table, json);
    std::string report = text.str();
    if (check && !appendSectorCheck(report, *src, table, json, outcome)) return false;
    out << report;
    // Files that could not be scanned and read without an error are not
    // damaged MPEG: they are no MPEG at all (the scan's message says so).
    return scanned || outcome == InfoCheck::Damaged;
}

}  // namespace qorva
