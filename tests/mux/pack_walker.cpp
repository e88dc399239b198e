#include "tests/mux/pack_walker.h"

#include <cstdio>

#include "stream/ps_syntax.h"

namespace qorva::test {
namespace {

constexpr std::size_t kSector = 2324;

struct Cursor {
    const std::uint8_t* p;
    std::size_t at, end;
    std::uint32_t sector;
    Walk& w;
    bool fail(const char* what) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "sector %u offset %zu: %s", sector, at, what);
        w.errors.push_back(buf);
        return false;
    }
    bool has(std::size_t n) const { return at + n <= end; }
    int u8(std::size_t o) const { return p[at + o]; }
    int u16(std::size_t o) const { return (p[at + o] << 8) | p[at + o + 1]; }
    bool startCode(int code) const {
        return has(4) && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == code;
    }
};

bool timeStampMarkersOk(const std::uint8_t* b) { return (b[0] & 1) && (b[2] & 1) && (b[4] & 1); }

bool packHeader(Cursor& c, double& scr) {
    if (!c.startCode(0xBA)) return c.fail("no pack start code");
    c.at += 4;
    if (c.has(1) && (c.u8(0) >> 6) == 1) {
        c.w.mpeg2 = true;
        const std::uint8_t* b = c.p + c.at;
        if (!(b[0] & 4) || !(b[2] & 4) || !(b[4] & 4) || !(b[5] & 1)) return c.fail("SCR markers");
        scr = double(ps::readMpeg2ScrBase(b)) * 300 + ps::readMpeg2ScrExtension(b);
        c.w.muxRate = (b[6] << 14) | (b[7] << 6) | (b[8] >> 2);
        if ((b[8] & 3) != 3) return c.fail("mux_rate markers");
        if ((b[9] & 0xF8) != 0xF8) return c.fail("pack reserved bits");
        c.at += 10 + (b[9] & 7);
    } else {
        const std::uint8_t* b = c.p + c.at;
        if ((b[0] >> 4) != 2 || !timeStampMarkersOk(b)) return c.fail("MPEG-1 SCR layout");
        scr = double(ps::readTimeStamp(b)) * 300;
        if (!(b[5] & 0x80) || !(b[7] & 1)) return c.fail("mux_rate markers");
        c.w.muxRate = ((b[5] & 0x7F) << 15) | (b[6] << 7) | (b[7] >> 1);
        c.at += 8;
    }
    return true;
}

bool systemHeader(Cursor& c) {
    const int length = c.u16(4);
    if (!c.has(6 + std::size_t(length))) return c.fail("system header runs past the sector");
    const std::uint8_t* b = c.p + c.at + 6;
    const int rateBound = ((b[0] & 0x7F) << 15) | (b[1] << 7) | (b[2] >> 1);
    if (!(b[0] & 0x80) || !(b[2] & 1)) return c.fail("rate_bound markers");
    if (rateBound < c.w.muxRate) return c.fail("rate_bound below mux_rate");
    if (!(b[4] & 0x20)) return c.fail("system header marker");
    if ((length - 6) % 3) return c.fail("system header stream entries");
    for (int i = 6; i < length; i += 3) {
        if ((b[i] != 0xE0 && b[i] != 0xC0) || (b[i + 1] & 0xC0) != 0xC0) return c.fail("stream entry");
    }
    c.w.systemHeaderSectors.push_back(c.sector);
    c.at += 6 + std::size_t(length);
    return true;
}

bool packet(Cursor& c, double scr, bool& onlyPadding) {
    const int id = c.u8(3);
    const std::size_t length = std::size_t(c.u16(4));
    if (!c.has(6 + length)) return c.fail("packet runs past the sector");
    const std::size_t bodyEnd = c.at + 6 + length;
    if (id == 0xBE) {
        for (std::size_t i = c.at + 6; i < bodyEnd; ++i) {
            const bool first = i == c.at + 6;
            const int want = (!c.w.mpeg2 && first) ? 0x0F : 0xFF;
            if (c.p[i] != want) return c.fail("padding body");
        }
        c.at = bodyEnd;
        return true;
    }
    if (id != 0xE0 && id != 0xC0) return c.fail("unexpected stream id");
    onlyPadding = false;
    WalkedPacket pk;
    pk.streamId = id;
    pk.sector = c.sector;
    pk.scr = scr;
    std::size_t h = c.at + 6;
    if (c.w.mpeg2) {
        const std::uint8_t* b = c.p + h;
        if ((b[0] & 0xC0) != 0x80) return c.fail("PES header prefix");
        const int flags = b[1] >> 6;
        if (flags == 1) return c.fail("DTS without PTS");
        if (b[1] & 0x3E) return c.fail("unexpected PES flags");
        const std::size_t dataLength = b[2];
        const std::size_t payload = h + 3 + dataLength;
        std::size_t q = h + 3;
        if (flags & 2) {
            if ((c.p[q] >> 4) != (flags == 3 ? 3 : 2) || !timeStampMarkersOk(c.p + q)) return c.fail("PTS layout");
            pk.hasPts = true;
            pk.pts = ps::readTimeStamp(c.p + q);
            q += 5;
        }
        if (flags == 3) {
            if ((c.p[q] >> 4) != 1 || !timeStampMarkersOk(c.p + q)) return c.fail("DTS layout");
            pk.hasDts = true;
            pk.dts = ps::readTimeStamp(c.p + q);
            q += 5;
        }
        if (b[1] & 1) {
            if (c.p[q] != 0x1E) return c.fail("PES extension flags");
            if ((c.p[q + 1] & 0xC0) != 0x40) return c.fail("P-STD buffer field");
            pk.bufferField = true;
            pk.bufferScale = (c.p[q + 1] >> 5) & 1;
            pk.bufferSize = ((c.p[q + 1] & 0x1F) << 8) | c.p[q + 2];
            q += 3;
        }
        for (; q < payload; ++q)
            if (c.p[q] != 0xFF) return c.fail("PES header stuffing");
        if (payload > bodyEnd) return c.fail("PES header longer than the packet");
        h = payload;
    } else {
        int stuffing = 0;
        while (c.p[h] == 0xFF) { ++h; ++stuffing; }
        if (stuffing > 16) return c.fail("more than 16 stuffing bytes");
        if ((c.p[h] & 0xC0) == 0x40) {
            pk.bufferField = true;
            pk.bufferScale = (c.p[h] >> 5) & 1;
            pk.bufferSize = ((c.p[h] & 0x1F) << 8) | c.p[h + 1];
            h += 2;
        }
        const int prefix = c.p[h] >> 4;
        if (prefix == 2 || prefix == 3) {
            if (!timeStampMarkersOk(c.p + h)) return c.fail("PTS markers");
            pk.hasPts = true;
            pk.pts = ps::readTimeStamp(c.p + h);
            h += 5;
            if (prefix == 3) {
                if ((c.p[h] >> 4) != 1 || !timeStampMarkersOk(c.p + h)) return c.fail("DTS layout");
                pk.hasDts = true;
                pk.dts = ps::readTimeStamp(c.p + h);
                h += 5;
            }
        } else if (c.p[h] == 0x0F) {
            ++h;
        } else {
            return c.fail("MPEG-1 packet header");
        }
    }
    std::vector<std::uint8_t>& es = id == 0xE0 ? c.w.video : c.w.audio;
    pk.esOffset = es.size();
    pk.esLength = bodyEnd - h;
    es.insert(es.end(), c.p + h, c.p + bodyEnd);
    c.w.packets.push_back(pk);
    c.at = bodyEnd;
    return true;
}

}  // namespace

Walk walkPacks(const std::vector<std::uint8_t>& file) {
    Walk w;
    if (file.size() % kSector) w.errors.push_back("file size is not a multiple of 2324");
    w.sectors = static_cast<std::uint32_t>(file.size() / kSector);
    bool ended = false;
    for (std::uint32_t s = 0; s < w.sectors && w.errors.size() < 20; ++s) {
        Cursor c{file.data(), s * kSector, (s + 1) * kSector, s, w};
        if (ended) { c.fail("sector after the end code"); break; }
        double scr = 0;
        if (!packHeader(c, scr)) continue;
        if (!w.scr.empty() && scr <= w.scr.back()) c.fail("SCR not increasing");
        w.scr.push_back(scr);
        bool onlyPadding = true, hadAudio = false;
        while (c.at < c.end) {
            if (c.startCode(0xBB)) {
                if (!systemHeader(c)) break;
            } else if (c.startCode(0xB9)) {
                if (c.at + 4 != c.end) c.fail("end code not at the end of its sector");
                ended = true;
                c.at += 4;
            } else if (c.has(4) && c.u8(0) == 0 && c.u8(1) == 0 && c.u8(2) == 1) {
                // An audio packet, or the audio system header's padding.
                hadAudio |= c.u8(3) == 0xC0 || (c.u8(3) == 0xBE && !w.systemHeaderSectors.empty() &&
                                                w.systemHeaderSectors.back() == s && w.systemHeaderSectors.size() == 2);
                if (!packet(c, scr, onlyPadding)) break;
            } else {
                // Only the zero bytes after a VCD audio packet may follow.
                for (std::size_t i = c.at; i < c.end; ++i)
                    if (file[i] != 0) { c.fail("stray bytes"); break; }
                if (w.mpeg2 || !hadAudio || c.end - c.at != 20) c.fail("zero tail not after a VCD audio packet");
                c.at = c.end;
            }
        }
        if (onlyPadding) w.paddingOnlySectors.push_back(s);
    }
    if (!ended) w.errors.push_back("no end code");
    return w;
}

std::vector<std::uint32_t> iPictureSectorsOf(const Walk& w) {
    std::vector<std::uint32_t> out;
    const auto& v = w.video;
    std::size_t next = 0;  // packets in stream order
    for (std::size_t i = 0; i + 5 < v.size(); ++i) {
        if (v[i] || v[i + 1] || v[i + 2] != 1 || v[i + 3] != 0) continue;
        if (((v[i + 5] >> 3) & 7) != 1) continue;
        while (next < w.packets.size() &&
               (w.packets[next].streamId != 0xE0 || w.packets[next].esOffset + w.packets[next].esLength <= i))
            ++next;
        if (next < w.packets.size()) out.push_back(w.packets[next].sector);
    }
    return out;
}

}  // namespace qorva::test
