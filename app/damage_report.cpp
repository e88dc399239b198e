/*
 * Turns sector ranges that a decode or a check passed over into readable text. Each range is
 * placed in the VOB files by adding up their sizes in order, and in the titles by spreading each
 * cell's sectors evenly over its playing time. writeDamageReport prints a summary line, then one
 * line per range built from these placements. missingSectors finds cell sectors that lie past the
 * end of the files. reportRunDamage reads a finished DecoderSession's lists and writes one section
 * for each list that is not empty.
 */
#include "app/damage_report.h"

#include <iostream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/settings.h"
#include "decoder/decoder_session.h"

namespace qorva {

// Within a title, `at` is the title time at the start of the current cell, and blanked or inverted
// cells add no time. One span per title gathers every cell the range meets: start is the earliest
// time, end the latest, and seconds the sum.
std::vector<TitleSpan> locateInTitles(const SectorRange& range, const StreamTable& table) {
    std::vector<TitleSpan> spans;
    for (std::size_t t = 0; t < table.titles.size(); ++t) {
        double at = 0;
        bool found = false;
        TitleSpan span;
        span.title = static_cast<int>(t);
        for (const StreamCell& c : table.titles[t].cells) {
            if (c.blanked() || c.lastSector < c.firstSector) continue;
            const double sectors = static_cast<double>(c.lastSector) - c.firstSector + 1;
            const std::uint32_t a = std::max(range.first, c.firstSector);
            const std::uint32_t b = std::min(range.last, c.lastSector);
            if (a <= b) {
                // Time is linear within the cell, and b + 1 makes the last sector count whole. A
                // cell of sectors 100-199 lasting 10 s, with at = 30 and range 150-159, gives 35
                // to 36 s.
                const double t0 = at + (a - c.firstSector) / sectors * c.seconds;
                const double t1 = at + (static_cast<double>(b) + 1 - c.firstSector) / sectors * c.seconds;
                span.start = found ? std::min(span.start, t0) : t0;
                span.end = found ? std::max(span.end, t1) : t1;
                span.seconds += t1 - t0;
                found = true;
            }
            at += c.seconds;
        }
        if (found) spans.push_back(span);
    }
    return spans;
}

std::string timeCode(double seconds) {
    // Rounded to hundredths, with negatives clamped to zero: 3725.456 s gives 372546 cs, printed
    // 01:02:05.46. Hours are not wrapped and may take more than two digits.
    const long cs = std::lround(std::max(0.0, seconds) * 100);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld.%02ld", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
    return buf;
}

namespace {

// Only '/' counts as a separator, so a path without one is returned whole.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "VTS_01_1.VOB sectors 10-19" for each file the range touches.
std::string filePart(const SectorRange& r, const std::vector<CheckedFile>& files) {
    std::string text;
    std::uint64_t base = 0;
    // The files form one sector space in list order. base is the first sector of the current file,
    // and offsets are printed relative to it. The f.sectors test passes over an empty file, whose
    // base + sectors - 1 would lie before base.
    for (const CheckedFile& f : files) {
        const std::uint64_t a = std::max<std::uint64_t>(r.first, base);
        const std::uint64_t b = std::min<std::uint64_t>(r.last, base + f.sectors - 1);
        if (f.sectors && a <= b) {
            if (!text.empty()) text += ", ";
            text += baseName(f.path) + " sectors " + std::to_string(a - base) + "-" + std::to_string(b - base);
        }
        base += f.sectors;
    }
    return text;
}

}  // namespace

void writeDamageReport(std::ostream& out, const std::vector<SectorRange>& given, const std::vector<CheckedFile>& files,
                       const StreamTable& table, int title, const std::string& kind) {
    // A resync that ran into the end of the title skips past the last file.
    std::vector<SectorRange> ranges;
    std::uint64_t total = 0;
    for (const CheckedFile& f : files) total += f.sectors;
    for (SectorRange r : given) {
        // With no files the ranges pass through unchanged. Otherwise a range starting at or past
        // the files' end is dropped, and the rest are cut at their last sector.
        if (!files.empty()) {
            if (r.first >= total) continue;
            r.last = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.last, total - 1));
        }
        ranges.push_back(r);
    }
    std::uint64_t sectors = 0;
    double seconds = 0;
    // Playing time counts only the spans in `title` (every title when it is negative), so a range
    // that touches two titles counts in both.
    for (const SectorRange& r : ranges) {
        sectors += r.count();
        for (const TitleSpan& s : locateInTitles(r, table))
            if (title < 0 || s.title == title) seconds += s.seconds;
    }
    if (ranges.empty()) {
        out << "No " << kind << " sectors.\n";
        return;
    }
    char line[160];
    // Bytes assume 2048-byte sectors: three ranges of 10 sectors print "3 skipped ranges: 30
    // sectors, 61440 bytes".
    std::snprintf(line, sizeof line, "%zu %s range%s: %llu sectors, %llu bytes", ranges.size(), kind.c_str(),
                  ranges.size() == 1 ? "" : "s", static_cast<unsigned long long>(sectors),
                  static_cast<unsigned long long>(sectors * 2048));
    out << line;
    if (!table.titles.empty()) {
        std::snprintf(line, sizeof line, ", %.2f s of playing time", seconds);
        out << line;
    }
    out << "\n";
    for (const SectorRange& r : ranges) {
        out << "  sectors " << r.first << "-" << r.last << " (" << r.count() << " sectors, " << r.count() * 2048
            << " bytes)";
        const std::string where = filePart(r, files);
        if (!where.empty()) out << ": " << where;
        for (const TitleSpan& s : locateInTitles(r, table)) {
            if (title >= 0 && s.title != title) continue;
            std::snprintf(line, sizeof line, "%.2f", s.seconds);
            out << "; title " << s.title << " " << timeCode(s.start) << "-" << timeCode(s.end) << " (" << line << " s)";
        }
        out << "\n";
    }
}

// `available` is the files' total size, so sectors numbered at or past it lie in no file. Scanned
// titles are skipped. A cell that straddles the end contributes only its part from `available` on:
// cell 900-1200 with 1000 sectors available gives 1000-1200.
std::vector<SectorRange> missingSectors(const StreamTable& table, const std::vector<CheckedFile>& files, int title) {
    std::vector<SectorRange> missing;
    std::uint64_t available = 0;
    for (const CheckedFile& f : files) available += f.sectors;
    for (std::size_t t = 0; t < table.titles.size(); ++t) {
        const StreamTitle& st = table.titles[t];
        if (st.scanned || (title >= 0 && static_cast<int>(t) != title)) continue;
        for (const StreamCell& c : st.cells) {
            if (c.lastSector < c.firstSector || c.lastSector < available) continue;
            const auto first = static_cast<std::uint32_t>(std::max<std::uint64_t>(c.firstSector, available));
            addSectorRange(missing, {first, c.lastSector});
        }
    }
    return missing;
}

void reportRunDamage(std::ostream& os, const DecoderSession& session, const std::vector<std::string>& files,
                  const InputSettings& in, const char* done) {
    // Times are shown only for title in.Pgc, so places a range has in other titles are left out.
    const auto vobFiles = describeFiles(files, in.UseASPI != 0);
    if (!session.skippedSectors().empty()) {
        // A damaged disc: where the read errors made the decoder skip, and what it cost.
        os << "Damaged disc: read errors made the decoder skip\n";
        writeDamageReport(os, session.skippedSectors(), vobFiles, session.table(), in.Pgc, "skipped");
    }
    if (!session.zeroFilledSectors().empty()) {
        // An image whose maker wrote zeros where it could not read.
        os << "Damaged disc: sectors of zeros (left by the tool that made the image) were passed over\n";
        writeDamageReport(os, session.zeroFilledSectors(), vobFiles, session.table(), in.Pgc, "zero-filled");
    }
    if (!session.badContentSectors().empty()) {
        os << "Damaged disc: sectors holding no MPEG pack were passed over\n";
        writeDamageReport(os, session.badContentSectors(), vobFiles, session.table(), in.Pgc, "unreadable content");
    }
    if (!session.refusedHeaders().empty()) {
        // Damaged headers: each one's place, what was wrong, what it cost.
        os << "Damaged video: sequence headers refused, the pictures after each passed over up to the next valid "
              "one\n";
        for (const DecoderSession::RefusedHeader& r : session.refusedHeaders()) {
            os << "  sectors " << r.sectors.first << "-" << r.sectors.last;
            if (const std::string where = filePart(r.sectors, vobFiles); !where.empty()) os << ": " << where;
            for (const TitleSpan& s : locateInTitles(r.sectors, session.table()))
                if (s.title == in.Pgc) os << "; title " << s.title << " " << timeCode(s.start);
            os << ": " << r.why << "; ";
            // r.resumed tells whether a later valid header was found. If so, the count of pictures
            // passed over is printed; if not, the rest of the title was lost.
            if (r.resumed) os << r.pictures << " picture" << (r.pictures == 1 ? "" : "s") << " passed over\n";
            else os << "no valid header followed: the rest of the title was passed over\n";
        }
    }
    if (session.heldPictures() > 0)
        os << "Damaged video: " << session.heldPictures() << " picture" << (session.heldPictures() == 1 ? "" : "s")
           << " lost in the gaps, made up for by showing the picture before them again\n";
    if (!session.realignments().empty()) {
        // The sound's place and its time stamps disagreed (damage that was
        // read as data, or an encoder that dropped samples).
        os << "Sound realigned to its time stamps\n";
        for (const DecoderSession::Realignment& r : session.realignments()) {
            os << "  sector " << r.sectors.first;
            if (const std::string where = filePart(r.sectors, vobFiles); !where.empty()) os << ": " << where;
            for (const TitleSpan& s : locateInTitles(r.sectors, session.table()))
                if (s.title == in.Pgc) os << "; title " << s.title << " " << timeCode(s.start);
            // The sign picks the wording and llabs prints the size: ms = -40 reads "40 ms of sound
            // dropped", and ms = 40 reads "silence of 40 ms inserted".
            os << ": " << (r.ms > 0 ? "silence of " : "") << std::llabs(r.ms) << " ms "
               << (r.ms > 0 ? "inserted" : "of sound dropped") << "\n";
        }
    }
    if (const auto missing = missingSectors(session.table(), vobFiles, in.Pgc); !missing.empty()) {
        // A truncated or missing VOB file: the title ended early, not cleanly.
        std::cerr << "qorva: warning: the VOB files end before title " << in.Pgc
                  << "'s cells do; that part of the title was not " << done << ":\n";
        // This goes to std::cerr whatever `os` is. The empty file list keeps the ranges uncut;
        // with the files given, every missing range would start past their end and be dropped.
        writeDamageReport(std::cerr, missing, {}, session.table(), in.Pgc, "missing");
    }
}

}  // namespace qorva
