#include "app/source.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>

#include "base/services.h"
#include "dvd/fio.h"
#include "dvd/udf.h"
#include "platform/raw_disc.h"

namespace qorva {
namespace fs = std::filesystem;
namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "VTS_nn_0.IFO" -> nn, else 0.
int titleSetOfIfo(const std::string& name) {
    std::string u = upper(name);
    if (u.size() != 12 || u.compare(0, 4, "VTS_") != 0 || u.compare(6, 6, "_0.IFO") != 0) return 0;
    if (!std::isdigit(static_cast<unsigned char>(u[4])) || !std::isdigit(static_cast<unsigned char>(u[5]))) return 0;
    return (u[4] - '0') * 10 + (u[5] - '0');
}

// The title sets among the names of one folder; `join` makes a full path.
template <typename Join>
std::vector<TitleSetInfo> titleSetsIn(const std::vector<std::string>& names, Join join) {
    std::vector<TitleSetInfo> sets;
    for (const std::string& n : names) {
        int vts = titleSetOfIfo(n);
        if (vts <= 0) continue;
        TitleSetInfo t;
        t.vts = vts;
        t.ifoPath = join(n);
        for (int part = 1; part <= 9; ++part) {
            std::string want = upper(n.substr(0, 7)) + std::to_string(part) + ".VOB";
            auto it = std::find_if(names.begin(), names.end(), [&](const std::string& x) { return upper(x) == want; });
            if (it == names.end()) break;
            t.vobFiles.push_back(join(*it));
        }
        sets.push_back(std::move(t));
    }
    std::sort(sets.begin(), sets.end(), [](auto& a, auto& b) { return a.vts < b.vts; });
    return sets;
}

std::vector<std::string> folderNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
}

bool choose(ResolvedSource& s, int vts, const std::string& where) {
    if (s.titleSets.empty()) {
        reportError("No DVD title set (VTS_nn_0.IFO) found in \"" + where + "\"");
        return false;
    }
    std::vector<TitleSetShapes> shapes;
    for (TitleSetInfo& t : s.titleSets) {
        StreamTable table;
        if (!vts || t.vts == vts) {
            if (auto sum = IfoParser().summary(t.ifoPath, &table)) {
                t.summary = *sum;
                t.parsed = true;
                for (const StreamTitle& title : table.titles) t.titles.push_back(titleShape(title));
            }
        }
        shapes.push_back({t.vts, t.titles});
    }
    s.main = findMainTitle(shapes);
    int best = s.main.set;
    for (std::size_t i = 0; i < s.titleSets.size(); ++i) {
        const TitleSetInfo& t = s.titleSets[i];
        if (vts ? t.vts == vts
                : !s.main.found() && t.parsed &&
                      (best < 0 || t.summary.longestSeconds >
                                       s.titleSets[static_cast<std::size_t>(best)].summary.longestSeconds))
            best = static_cast<int>(i);
    }
    if (best < 0) {
        if (vts) reportError("Title set " + std::to_string(vts) + " not found in \"" + where + "\"");
        // Otherwise every IFO failed and has shown its message.
        return false;
    }
    const TitleSetInfo& t = s.titleSets[static_cast<std::size_t>(best)];
    if (!t.parsed) return false;  // its IFO has shown why
    s.chosen = best;
    // An IFO without its VOB files still describes the titles; reading them
    // fails later with the sector source's message.
    s.files = t.vobFiles;
    s.ifoPath = t.ifoPath;
    return true;
}

// `notDisc` is set when the image holds no VIDEO_TS (nothing shown then).
std::optional<ResolvedSource> fromDisc(ResolvedSource s, const std::string& disc, int vts, bool& notDisc) {
    notDisc = false;
    RawDisc raw;
    if (!raw.open(disc)) {
        reportError(errorText(Msg::InputNotOpened) + " \"" + disc + "\"");
        return std::nullopt;
    }
    UdfReader udf(raw);
    std::string why;
    auto names = udf.list("VIDEO_TS", &why);
    if (!names) {
        if (s.kind == SourceKind::DiscImage) {
            notDisc = true;  // the caller reads it as a program stream
            return std::nullopt;
        }
        reportError(errorText(Msg::DiscNotRead) + " \"" + disc + "\": " + why);
        return std::nullopt;
    }
    s.folder = disc + "/VIDEO_TS";
    s.titleSets = titleSetsIn(*names, [&](const std::string& n) { return s.folder + "/" + n; });
    if (!choose(s, vts, disc)) return std::nullopt;
    return s;
}

}  // namespace

const char* sourceKindName(SourceKind k) {
    switch (k) {
    case SourceKind::Folder: return "VIDEO_TS folder";
    case SourceKind::IfoFile: return "IFO file";
    case SourceKind::DiscImage: return "disc image";
    case SourceKind::Device: return "optical device";
    case SourceKind::ProgramStreams: return "program stream files";
    }
    return "";
}

std::optional<ResolvedSource> resolveSource(const std::vector<std::string>& inputs, int vts) {
    ResolvedSource s;
    s.inputs = inputs;
    if (inputs.empty()) {
        reportError(errorText(Msg::NoSource));
        return std::nullopt;
    }
    auto plainFiles = [&]() -> std::optional<ResolvedSource> {
        for (const std::string& f : inputs) {
            std::error_code ec;
            if (!fs::is_regular_file(f, ec)) {
                reportError(errorText(Msg::InputNotOpened) + " \"" + f + "\"");
                return std::nullopt;
            }
            if (fs::file_size(f, ec) == 0 && !ec) {
                reportError(errorText(Msg::SourceNotOpened) + " \"" + f + "\": the file is empty");
                return std::nullopt;
            }
        }
        s.kind = SourceKind::ProgramStreams;
        s.files = inputs;
        return s;
    };
    if (inputs.size() > 1) return plainFiles();

    const std::string& p = inputs[0];
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        // An IFO inside an image or on a device: "/data/movie.iso/VIDEO_TS/VTS_01_0.IFO".
        auto dp = splitDiscPath(p);
        if (dp && titleSetOfIfo(fs::path(dp->inner).filename().string()) > 0) {
            RawDisc raw;
            if (raw.open(dp->disc)) {
                UdfReader udf(raw);
                std::string dir = fs::path(dp->inner).parent_path().string();
                if (auto names = udf.list(dir)) {
                    s.kind = SourceKind::IfoFile;
                    s.folder = dp->disc + "/" + dir;
                    auto all = titleSetsIn(*names, [&](const std::string& n) { return s.folder + "/" + n; });
                    int want = titleSetOfIfo(fs::path(dp->inner).filename().string());
                    for (auto& t : all)
                        if (t.vts == want) s.titleSets.push_back(t);
                    if (choose(s, want, p)) return s;
                    return std::nullopt;
                }
            }
        }
        reportError(errorText(Msg::InputNotOpened) + " \"" + p + "\"");
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        s.kind = SourceKind::Folder;
        fs::path dir = p;
        // A disc root holds VIDEO_TS; a VIDEO_TS folder holds the IFO files.
        for (const std::string& n : folderNames(dir))
            if (upper(n) == "VIDEO_TS" && fs::is_directory(dir / n)) { dir /= n; break; }
        s.folder = dir.string();
        s.titleSets = titleSetsIn(folderNames(dir), [&](const std::string& n) { return (dir / n).string(); });
        if (!choose(s, vts, p)) return std::nullopt;
        return s;
    }
    if (S_ISBLK(st.st_mode)) {
        s.kind = SourceKind::Device;
        bool notDisc = false;
        return fromDisc(s, p, vts, notDisc);
    }
    if (!S_ISREG(st.st_mode)) {
        // Opening a FIFO without a writer would wait without end; a title
        // is read with seeks in any case.
        const char* kind = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a character device";
        reportError("\"" + p + "\" is " + kind +
                    ": a source is a VIDEO_TS folder, an IFO file, an ISO image, an optical disc or VOB/MPEG files");
        return std::nullopt;
    }
    std::string name = fs::path(p).filename().string();
    if (int n = titleSetOfIfo(name); n > 0) {
        s.kind = SourceKind::IfoFile;
        fs::path dir = fs::path(p).parent_path();
        if (dir.empty()) dir = ".";
        s.folder = dir.string();
        for (auto& t : titleSetsIn(folderNames(dir), [&](const std::string& x) { return (dir / x).string(); }))
            if (t.vts == n) s.titleSets.push_back(t);
        if (s.titleSets.empty()) {  // not listed (odd name case): take the file as given
            TitleSetInfo t;
            t.vts = n;
            t.ifoPath = p;
            s.titleSets.push_back(t);
        }
        s.titleSets[0].ifoPath = p;
        if (!choose(s, n, p)) return std::nullopt;
        return s;
    }
    if (upper(name) == "VIDEO_TS.IFO") return resolveSource({fs::path(p).parent_path().empty() ? "." : fs::path(p).parent_path().string()}, vts);
    // An ISO image holds a UDF file system with VIDEO_TS; anything else is
    // read as program-stream files.
    s.kind = SourceKind::DiscImage;
    bool notDisc = false;
    auto r = fromDisc(s, p, vts, notDisc);
    if (r || !notDisc) return r;
    return plainFiles();
}

bool takeMainTitle(InputSettings& input, const ResolvedSource& source, std::string_view howToChoose) {
    if (source.chosenSetsMainTitle() < 0) return false;
    input.Pgc = source.chosenSetsMainTitle();
    if (!source.main.warning.empty())
        askUser(source.main.warning + "; " + std::string(howToChoose), "warning", MB_OK | MB_ICONWARNING);
    return true;
}

}  // namespace qorva
