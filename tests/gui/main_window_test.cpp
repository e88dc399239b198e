// The main window, the output wizard and the MP3 dialog on the offscreen
// platform: sources added (and refused), the row menus with their
// corrections, the output types, the wizard's opening, presets, Finish and
// its refusal of a destination that cannot be written, the about box, and
// one whole path from an added title to a converted SVCD file.
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "avi/avi_audio.h"
#include "avi/avi_file.h"
#include "decoder/decoder_session.h"
#include "encoder/mpeg_encoder_session.h"
#include "gui/main_window.h"
#include "gui/option_dialogs.h"
#include "gui/output_wizard.h"
#include "base/services.h"
#include "platform/registry.h"
#include "tests/base/test_support.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/test_util.h"

using namespace qorva;

namespace {

const std::string kMarkedIfo = QORVA_FIXTURE_DIR "/marked_title/VIDEO_TS/VTS_01_0.IFO";
const std::string kDvdIfo = QORVA_FIXTURE_DIR "/dvd/VIDEO_TS/VTS_01_0.IFO";
// Two copies of the film with their cells scrambled come before it (title 3).
const std::string kDecoyIfo = QORVA_FIXTURE_DIR "/decoy_dvd/scrambled/VIDEO_TS/VTS_02_0.IFO";
// A folder that exists, for the destinations the wizard accepts.
const std::string kOut = QDir::tempPath().toStdString();

template <class T> T* child(QWidget* w, const char* name) { return w->findChild<T*>(QString::fromLatin1(name)); }

void finishWizard(std::function<void(TQorvaISOOutputOptionForm&)> edit = {}) {
    whenShown<TQorvaISOOutputOptionForm>([edit](TQorvaISOOutputOptionForm& w) {
        if (edit) edit(w);
        child<QPushButton>(&w, "FinishBtn")->click();
    });
}

// A row's item with three titles, made without a source.
VobItem threeTitles() {
    VobItem item;
    for (int k = 0; k < 3; ++k) {
        StreamTitle t;
        t.text = "[0" + std::to_string(k) + "] Length:00:00:0" + std::to_string(k + 1);
        t.audioCount = k + 1;
        for (int a = 0; a <= k; ++a) t.audioNames[std::size_t(a)] = "Track " + std::to_string(a);
        item.titles.titles.push_back(t);
    }
    item.output.LastOutput = kOut + "/film.mpg";
    return item;
}

QAction* menuEntry(QMenu* menu, const QString& group, const QString& entry) {
    for (QAction* a : menu->actions())
        if (a->menu() && a->text() == group)
            for (QAction* e : a->menu()->actions())
                if (e->text() == entry) return e;
    return nullptr;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    struct Fixture {
        test::PromptScope prompts;
        Engines engines;
        Settings templates;
        test::ScratchDir dir;
        std::unique_ptr<TQorvaDVDMainForm> window;
        Fixture() {
            templates.output.SplitMode = 0;
            templates.output.OverWrite = 1;
            templates.output.Render = 5;
            window = std::make_unique<TQorvaDVDMainForm>(engines, templates);
            window->hostPrompt = &prompts.prompt;
            window->show();
        }
        QTreeWidget* list() { return child<QTreeWidget>(window.get(), "VobListView"); }
        QString cell(int row, int column) { return list()->topLevelItem(row)->text(column); }
    };

private Q_SLOTS:
    void namesOfSourcesAndOutputs() {
        QVERIFY(isIfoFile("/a/movie.IFO"));
        QVERIFY(isIfoFile("VTS_01_0.ifo"));
        QVERIFY(!isIfoFile("/a/movie.ifo.vob"));
        QVERIFY(!isIfoFile("/a.ifo/movie"));
        const struct { const char* name; const char* ext; const char* want; } cases[] = {
            {"/rips/movie.vob", ".mpg", "/rips/movie.mpg"},
            {"/out/film.mpg", ".avi", "/out/film.avi"},
            {"/rips/movie/VIDEO_TS/VTS_01_0.IFO", ".mpg", "/rips/movie/VTS_01_0.mpg"},  // beside VIDEO_TS
            {"/rips/video_ts/vts_01_1.vob", ".avi", "/rips/vts_01_1.avi"},
            {"/out.dir/movie", ".avi", "/out.dir/movie.avi"},  // the cut is in the file name only
            {"movie", ".mpg", "movie.mpg"},
            {"/rips/.hidden", ".mpg", "/rips/.mpg"},
        };
        for (const auto& c : cases) QCOMPARE(defaultOutputName(c.name, c.ext), std::string(c.want));
        // Outputs of a disc go where the user can write.
        QVERIFY(!onOpticalDisc("/tmp/x.mpg"));
        QVERIFY(programFolder().ends_with('/'));
    }

    // Detect finds the letterbox's bars and shows the crop that keeps the
    // 2.36:1 picture's shape in a 4:3 VCD: 768 rows around its 434.
    void detectsTheBlackBarsInTheWizard() {
        Fixture f;
        VobItem item;
        item.sourcePath = QORVA_FIXTURE_DIR "/bars/letterbox.mpg";
        item.multiFile = 1;
        item.output.LastOutput = kOut + "/film.mpg";
        TQorvaISOOutputOptionForm w(item, f.engines.aviAudio());
        QVERIFY(!child<QDoubleSpinBox>(&w, "CropY1SpinEdit")->isEnabled());
        w.CropDetectBtnClick();
        QCOMPARE(child<QComboBox>(&w, "RatioComboBox")->currentIndex(), 4);
        QVERIFY(child<QDoubleSpinBox>(&w, "CropY1SpinEdit")->isEnabled());
        QVERIFY2(child<QLabel>(&w, "CropFoundLabel")->text().startsWith(QStringLiteral("Black bars: top 7")),
                 qPrintable(child<QLabel>(&w, "CropFoundLabel")->text()));
        QVERIFY(std::abs(child<QDoubleSpinBox>(&w, "CropY1SpinEdit")->value() * 576 + 96) < 4);
        // Finish fits the picture to the output chosen by then: a 16:9 AVI.
        child<QRadioButton>(&w, "AVIRadioBox")->click();
        child<QSpinBox>(&w, "VideoWidthSpinEdit")->setValue(640);
        child<QSpinBox>(&w, "VideoHeightSpinEdit")->setValue(352);
        w.FinishBtnClick();
        QCOMPARE(item.output.Ratio, 4);
        QVERIFY(item.given.count("Ratio"));
        // 720 columns of 16:9 samples at 640:352 are 563 rows.
        QVERIFY2(std::abs((item.output.crop.y2 - item.output.crop.y1) * 576 - 563) < 3,
                 qPrintable(QString::number(item.output.crop.y1) + " " + QString::number(item.output.crop.y2)));
    }

    void addsATitleThroughTheWizard() {
        Fixture f;
        finishWizard([](TQorvaISOOutputOptionForm& w) {
            // The title's own lists, on page 1 with "Back" disabled.
            QCOMPARE(w.windowTitle(), QStringLiteral("DVD Output Wizard - Inputting options"));
            QVERIFY(!child<QPushButton>(&w, "BackBtn")->isEnabled());
            QCOMPARE(child<QComboBox>(&w, "SegmentComboBox")->count(), 1);
            QVERIFY(child<QComboBox>(&w, "TrackComboBox")->count() >= 1);
            QCOMPARE(child<QComboBox>(&w, "SubTitleComboBox")->itemText(0), QStringLiteral("None"));
            QCOMPARE(child<QComboBox>(&w, "RateControlComboBox")->currentIndex(), 0);
            child<QComboBox>(&w, "RateControlComboBox")->setCurrentIndex(1);
        });
        QVERIFY(f.window->addSource(QString::fromStdString(kMarkedIfo)));
        QCOMPARE(f.list()->topLevelItemCount(), 1);
        VobItem& item = *f.window->items().front();
        QCOMPARE(item.multiFile, 0);
        QCOMPARE(item.titles.titles.size(), std::size_t(1));
        QCOMPARE(item.input.sourcePath, kMarkedIfo);
        QCOMPARE(item.output.RateControl, 1);
        QVERIFY(f.engines.decoder().table().titles.empty());  // taken over by the item
        QCOMPARE(f.cell(0, 0), QString::fromStdString(kMarkedIfo));
        QVERIFY(f.cell(0, 1).endsWith(QStringLiteral("/marked_title/VTS_01_0.mpg")));  // not inside VIDEO_TS
        QVERIFY(f.window->windowTitle().startsWith(QStringLiteral("Qorva")));
        QCOMPARE(f.cell(0, 2), QStringLiteral("VCD"));
        QVERIFY(child<QAction>(f.window.get(), "ConvertWizBtn")->isEnabled());
        QVERIFY(f.prompts.prompt.shown.empty());
    }

    void dropAddsTheFirstFileOnly() {
        Fixture f;
        finishWizard();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(kMarkedIfo)), QUrl::fromLocalFile(QStringLiteral("/x.vob")),
                      QUrl::fromLocalFile(QStringLiteral("/y.vob"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.window.get(), &drop);
        QCOMPARE(f.list()->topLevelItemCount(), 1);
        QCOMPARE(f.cell(0, 0), QString::fromStdString(kMarkedIfo));
        QVERIFY(f.prompts.prompt.shown.empty());
    }

    void badSourcesAddNoRow() {
        Fixture f;
        const std::string badIfo = f.dir.file("VTS_01_0.IFO");
        std::ofstream(badIfo) << "not an IFO file at all";
        const std::string notes = f.dir.file("notes.txt"), noise = f.dir.file("noise.mpg");
        std::ofstream(notes) << "not a film";
        {
            std::ofstream out(noise, std::ios::binary);
            for (unsigned k = 0; k < 300000; ++k) out.put(static_cast<char>(k * 7919u % 251u));
        }
        const struct { std::string path; const char* says; } cases[] = {
            {f.dir.path.string(), "is a folder"},
            {f.dir.file("missing.vob"), "Cannot read"},
            {badIfo, ""},  // the parser's own message
            {notes, "not an MPEG program stream"},
            {noise, "not an MPEG program stream"},
        };
        for (const auto& c : cases) {
            f.prompts.prompt.shown.clear();
            forgetLastError();
            f.window->dropFiles({QString::fromStdString(c.path)});
            QCOMPARE(f.list()->topLevelItemCount(), 0);
            QVERIFY2(!f.prompts.prompt.shown.empty(), c.path.c_str());
            QVERIFY2(f.prompts.prompt.shown.back().text.find(c.says) != std::string::npos,
                     f.prompts.prompt.shown.back().text.c_str());
        }
    }

    void rowMenusCorrectAndStore() {
        Fixture f;
        finishWizard();
        QVERIFY(f.window->addSource(QString::fromStdString(kMarkedIfo)));
        VobItem& item = *f.window->items().front();
        item.output.SplitMode = 9;  // no such mode
        item.output.MpegStream = 7;
        item.input.FrameRate = 9;
        item.output.Ratio = 4;
        f.list()->clearSelection();
        f.window->selectRow(0);  // selecting changes nothing; showing a menu does
        QCOMPARE(item.output.SplitMode, 9);
        f.window->VobPopupMenuPopup();
        QCOMPARE(item.output.SplitMode, 3);
        QCOMPARE(item.output.MpegStream, 0);
        QCOMPARE(item.input.FrameRate, 2);
        QCOMPARE(item.output.Ratio, 0);
        auto* popup = child<QMenu>(f.window.get(), "VobPopupMenu");
        QVERIFY(menuEntry(popup, QStringLiteral("Choose Split mode"), QStringLiteral("74Min ISO Data CD"))->isChecked());
        QVERIFY(menuEntry(popup, QStringLiteral("Choose output frame rate"), QStringLiteral("25.0  (PAL)"))->isChecked());
        // A custom size is kept: the CD entry of that very size is marked, else the custom entry.
        const struct { int volume; const char* checked; } sizes[] = {
            {730, "74Min VCD"}, {650, "74Min ISO Data CD"}, {700, "80Min ISO Data CD"}, {123, "Custom size (123 MB) ..."}};
        for (const auto& c : sizes) {
            item.output.SplitMode = 5;
            item.output.Volume = c.volume;
            f.window->VobPopupMenuPopup();
            QCOMPARE(item.output.SplitMode, 5);
            QAction* entry = menuEntry(popup, QStringLiteral("Choose Split mode"), QString::fromLatin1(c.checked));
            QVERIFY2(entry && entry->isChecked(), c.checked);
            int checked = 0;
            for (QAction* a : entry->actionGroup()->actions()) checked += a->isChecked();
            QCOMPARE(checked, 1);
        }

        menuEntry(popup, QStringLiteral("Choose Split mode"), QStringLiteral("Infinite"))->trigger();
        QCOMPARE(item.output.SplitMode, 0);
        menuEntry(popup, QStringLiteral("Choose output frame rate"), QStringLiteral("29.97 (NTSC)"))->trigger();
        QCOMPARE(item.input.FrameRate, 3);

        // The output types: presets and the destination's extension.
        menuEntry(popup, QStringLiteral("Choose output type"), QStringLiteral("to SVCD"))->trigger();
        QCOMPARE(item.output.MpegStream, 1);
        QCOMPARE(item.output.VideoBitRate, 2376);
        QCOMPARE(item.output.Vbv, 112);
        QCOMPARE(item.output.MuxRate, 5.6);
        QCOMPARE(QSize(item.output.Width, item.output.Height), QSize(480, 576));
        QCOMPARE(f.cell(0, 2), QStringLiteral("SVCD"));
        menuEntry(popup, QStringLiteral("Choose output type"), QStringLiteral("to AVI"))->trigger();
        QCOMPARE(item.output.MpegStream, 2);
        QCOMPARE(item.output.VideoBitRate, 2376);  // AVI keeps the MPEG values
        QVERIFY(f.cell(0, 1).endsWith(QStringLiteral("VTS_01_0.avi")));
        QCOMPARE(f.cell(0, 2), QStringLiteral("AVI"));
        // A real codec, the one the command line takes by default.
        QCOMPARE(item.output.AvifccHandler, static_cast<int>(fourcc("FMP4")));
        QVERIFY(item.output.AviVideoC1 != "None");

        // Deleting leaves nothing selected and the item commands disabled.
        f.window->DeleteMenuItemClick();
        QCOMPARE(f.list()->topLevelItemCount(), 0);
        QVERIFY(f.window->items().empty());
        QVERIFY(!child<QAction>(f.window.get(), "DeleteBtn")->isEnabled());
        QVERIFY(!child<QAction>(f.window.get(), "PropertyBtn")->isEnabled());
    }

    void skinsAreBuiltIn() {
        Fixture f;
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QMainWindow")));  // "Mac" at start-up
        for (const char* name : {"Dream", "XP Steel", "Copper Desk", "X-Pulse"}) {
            f.window->setSkin(QString::fromLatin1(name));
            QVERIFY2(qApp->styleSheet().contains(QLatin1Char('{')), name);
            QVERIFY(child<QAction>(f.window.get(), (std::string("Skin ") + name).c_str())->isChecked());
        }
        f.window->setSkin(QStringLiteral("Default"));
        QVERIFY(!qApp->styleSheet().contains(QLatin1Char('{')));
    }

    void wizardOpensOnTheItemsOwnValues() {
        AviAudio audio;
        VobItem item = threeTitles();
        item.input.Pgc = 7;  // beyond the three titles
        item.output.MpegStream = 1;
        item.output.VideoBitRate = 2000;
        item.output.Width = 480;
        item.output.Height = 480;
        item.output.AudioBitRate = 9;
        item.output.RateControl = 1;
        TQorvaISOOutputOptionForm w(item, audio);
        QCOMPARE(child<QComboBox>(&w, "RateControlComboBox")->currentIndex(), 1);
        QCOMPARE(child<QComboBox>(&w, "SegmentComboBox")->currentIndex(), 0);
        QCOMPARE(child<QComboBox>(&w, "TrackComboBox")->count(), 1);  // the first title's tracks
        QCOMPARE(child<QSpinBox>(&w, "VBRSpinEdit")->value(), 2000);   // not the preset 2376
        QCOMPARE(child<QSpinBox>(&w, "VideoHeightSpinEdit")->value(), 480);
        QCOMPARE(child<QComboBox>(&w, "ABRComboBox")->currentText(), QStringLiteral("160 kbit/s"));
        QVERIFY(child<QRadioButton>(&w, "SVCDRadioBox")->isChecked());
        QCOMPARE(child<QLineEdit>(&w, "OutputFileEdit")->text(), QString::fromStdString(kOut + "/film.mpg"));
        QVERIFY(!child<QSpinBox>(&w, "VolumeSizeSpinEdit")->isEnabled() ||
                child<QComboBox>(&w, "VolumeComboBox")->currentIndex() == 5);
    }

    void wizardPagesAndPresets() {
        AviAudio audio;
        VobItem item = threeTitles();
        item.output.MpegStream = 1;
        item.output.Width = 480;
        item.output.Height = 576;
        item.output.SplitMode = 0;
        TQorvaISOOutputOptionForm w(item, audio);
        w.NextBtnClick();
        QCOMPARE(w.windowTitle(), QStringLiteral("DVD Output Wizard - Outputting options"));
        child<QRadioButton>(&w, "AVIRadioBox")->click();
        QCOMPARE(child<QLineEdit>(&w, "OutputFileEdit")->text(), QString::fromStdString(kOut + "/film.avi"));
        QCOMPARE(child<QSpinBox>(&w, "VideoWidthSpinEdit")->value(), 352);
        QCOMPARE(child<QSpinBox>(&w, "VideoHeightSpinEdit")->value(), 288);
        QVERIFY(child<QComboBox>(&w, "AVIComboBox")->isVisibleTo(&w));
        QVERIFY(!child<QSpinBox>(&w, "VBRSpinEdit")->isVisibleTo(&w));
        // "Pass 2 Settings" only with "Enable 2nd".
        auto* second = child<QCheckBox>(&w, "Check2ndCheckBox");
        QVERIFY(!second->isChecked());
        QVERIFY(!child<QPushButton>(&w, "AVI2ndBtn")->isEnabled());
        second->click();
        QVERIFY(child<QPushButton>(&w, "AVI2ndBtn")->isEnabled());
        // The audio button follows the audio list.
        auto* audioMode = child<QComboBox>(&w, "AVIAudioComboBox");
        auto* audioBtn = child<QPushButton>(&w, "AVIAudioBtn");
        const struct { int mode; const char* caption; bool enabled; } modes[] = {
            {0, "Audio", false}, {1, "Audio", false}, {2, "Audio Lame", true}, {3, "Audio ACM", true}};
        for (const auto& m : modes) {
            audioMode->setCurrentIndex(m.mode);
            QCOMPARE(audioBtn->text(), QString::fromLatin1(m.caption));
            QCOMPARE(audioBtn->isEnabled(), m.enabled);
        }
        // Neither sound nor pictures: the video is kept on.
        audioMode->setCurrentIndex(0);
        child<QCheckBox>(&w, "VideoCheckBox")->setChecked(false);
        w.NextBtnClick();
        QCOMPARE(w.windowTitle(), QStringLiteral("DVD Output Wizard"));
        QVERIFY(!child<QPushButton>(&w, "NextBtn")->isEnabled());
        auto* volumes = child<QComboBox>(&w, "VolumeComboBox");
        volumes->setCurrentIndex(5);
        QVERIFY(child<QSpinBox>(&w, "VolumeSizeSpinEdit")->isEnabled());
        child<QSpinBox>(&w, "VolumeSizeSpinEdit")->setValue(100);
        w.FinishBtnClick();
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(item.output.MpegStream, 2);
        QCOMPARE(item.output.LastOutput, std::string(kOut + "/film.avi"));
        QCOMPARE(item.output.DoAviAudio, 0);
        QCOMPARE(item.output.DoAviVideo, 1);
        QCOMPARE(item.output.Enable2Pass, 1);
        // No codec named: the command line's default, not "None".
        QCOMPARE(item.output.AvifccHandler, static_cast<int>(fourcc("FMP4")));
        QCOMPARE(QString::fromStdString(item.output.AviVideoC1), child<QComboBox>(&w, "AVIComboBox")->currentText());
        QCOMPARE(item.output.SplitMode, 5);
        QCOMPARE(item.output.Volume, 100);
        QCOMPARE(item.output.Vbv, 20);  // AVI leaves the multiplexer values
    }

    // Ratio and frame rate left to the planner show as Automatic; a value
    // chosen is the user's, until Automatic is chosen again.
    void ratioAndFrameRateAreAutomaticUntilChosen() {
        AviAudio audio;
        VobItem item = threeTitles();
        {
            TQorvaISOOutputOptionForm w(item, audio);
            QCOMPARE(child<QComboBox>(&w, "RatioComboBox")->currentIndex(), 6);
            QCOMPARE(child<QComboBox>(&w, "FrameRateComboBox")->currentIndex(), 5);
            QVERIFY(child<QRadioButton>(&w, "AdaptiveRadioBox")->isChecked());
            child<QComboBox>(&w, "RatioComboBox")->setCurrentIndex(1);
            w.FinishBtnClick();
        }
        QCOMPARE(item.output.Ratio, 1);
        QVERIFY(item.given.count("Ratio"));
        QVERIFY(!item.given.count("FrameRate"));
        QVERIFY(!item.given.count("Deinterlace"));  // the adaptive filter stays the planner's
        {
            TQorvaISOOutputOptionForm w(item, audio);
            QCOMPARE(child<QComboBox>(&w, "RatioComboBox")->currentIndex(), 1);
            child<QComboBox>(&w, "RatioComboBox")->setCurrentIndex(6);
            child<QRadioButton>(&w, "InterpolateRadioBox")->setChecked(true);
            w.FinishBtnClick();
        }
        QVERIFY(!item.given.count("Ratio"));
        QCOMPARE(item.input.Deinterlace, 3);
        QVERIFY(item.given.count("Deinterlace"));
        {
            // The true letterbox is a value of its own.
            TQorvaISOOutputOptionForm w(item, audio);
            QVERIFY(child<QRadioButton>(&w, "InterpolateRadioBox")->isChecked());
            child<QComboBox>(&w, "RatioComboBox")->setCurrentIndex(5);
            w.FinishBtnClick();
        }
        QCOMPARE(item.output.Ratio, 5);
    }

    void finishStoresTheTypeAndCancelNothing() {
        AviAudio audio;
        VobItem item = threeTitles();
        {
            TQorvaISOOutputOptionForm w(item, audio);
            child<QComboBox>(&w, "SegmentComboBox")->setCurrentIndex(2);
            child<QRadioButton>(&w, "SVCDRadioBox")->click();
            QCOMPARE(child<QSpinBox>(&w, "VBRSpinEdit")->value(), 2376);
            child<QComboBox>(&w, "RatioComboBox")->setCurrentIndex(2);
            child<QPushButton>(&w, "CancelBtn")->click();
        }
        QCOMPARE(item.input.Pgc, 0);
        QCOMPARE(item.output.MpegStream, 0);
        QCOMPARE(item.output.LastOutput, std::string(kOut + "/film.mpg"));
        TQorvaISOOutputOptionForm w(item, audio);
        child<QComboBox>(&w, "SegmentComboBox")->setCurrentIndex(2);
        child<QRadioButton>(&w, "SVCDRadioBox")->click();
        child<QComboBox>(&w, "RatioComboBox")->setCurrentIndex(2);
        child<QRadioButton>(&w, "OddRadioBox")->setChecked(true);
        w.RestoreBtnClick();  // the presets again, and no aspect conversion
        QCOMPARE(child<QComboBox>(&w, "RatioComboBox")->currentIndex(), 0);
        w.FinishBtnClick();
        QCOMPARE(item.input.Pgc, 2);
        QCOMPARE(item.input.Deinterlace, 1);
        QCOMPARE(item.output.MpegStream, 1);
        QCOMPARE(item.output.VideoBitRate, 2376);
        QCOMPARE(item.output.AudioBitRate, 11);  // "224"
        QCOMPARE(item.output.MuxRate, 5.6);
        QCOMPARE(item.output.Vbv, 112);
        QCOMPARE(item.output.Ratio, 0);
    }

    void mp3DialogValues() {
        LameSettings current;
        current.bitrate = 200;  // between two entries: the next one up
        current.quality = 5;
        current.stereo = 1;
        TQorvaLameForm dialog(current);
        QCOMPARE(child<QComboBox>(&dialog, "BitrateComboBox")->currentText(), QStringLiteral("224 kbit/s"));
        QCOMPARE(child<QComboBox>(&dialog, "QualityComboBox")->currentIndex(), 4);
        child<QSpinBox>(&dialog, "HighpassSpinEdit")->setValue(120);
        LameSettings v = dialog.values();
        QCOMPARE(v.bitrate, 224);
        QCOMPARE(v.quality, 5);
        QCOMPARE(v.stereo, 1);
        QCOMPARE(v.highpass, 120);
        QCOMPARE(v.lowpass, 19500);
        current.bitrate = 448;  // above every entry: none selected, the rate kept
        QCOMPARE(TQorvaLameForm(current).values().bitrate, 448);
    }

    // A new row takes its title set's main title, with a warning that says
    // where to choose another; the wizard opens on it, marked.
    void wizardPreselectsTheMainTitle() {
        Fixture f;
        QString shown, other;
        int count = 0;
        finishWizard([&](TQorvaISOOutputOptionForm& w) {
            auto* segments = child<QComboBox>(&w, "SegmentComboBox");
            count = segments->count();
            shown = segments->currentText();
            other = segments->itemText(1);
        });
        QVERIFY(f.window->addSource(QString::fromStdString(kDecoyIfo)));
        QCOMPARE(count, 4);
        QCOMPARE(shown, QStringLiteral("[03] Length:00:00:08 (main title)"));
        QCOMPARE(other, QStringLiteral("[01] Length:00:00:08"));
        QCOMPARE(f.prompts.prompt.shown.size(), std::size_t(1));
        QCOMPARE(f.prompts.prompt.shown[0].text,
                 std::string("3 titles of 0:00:08; chose title set 2 title 3 (its cells play in order); the wizard's "
                             "Segments list takes another"));
        VobItem& item = *f.window->items().back();
        QCOMPARE(item.input.Pgc, 3);
        // Another title chosen there is the row's.
        AviAudio audio;
        TQorvaISOOutputOptionForm w(item, audio);
        child<QComboBox>(&w, "SegmentComboBox")->setCurrentIndex(1);
        w.FinishBtnClick();
        QCOMPARE(item.input.Pgc, 1);
    }

    // From an added title to a converted file: the wizard makes it an SVCD,
    // the preview window converts it.
    void addSetUpAndConvertToSvcd() {
        Fixture f;
        const std::string out = f.dir.file("title.mpg");
        finishWizard([out](TQorvaISOOutputOptionForm& w) {
            child<QRadioButton>(&w, "SVCDRadioBox")->click();
            child<QLineEdit>(&w, "OutputFileEdit")->setText(QString::fromStdString(out));
        });
        QVERIFY(f.window->addSource(QString::fromStdString(kDvdIfo)));
        QCOMPARE(f.cell(0, 2), QStringLiteral("SVCD"));
        bool converted = false;
        whenShown<TQorvaDVD2VCDForm>([&converted](TQorvaDVD2VCDForm& preview) {
            QTRY_VERIFY_WITH_TIMEOUT(preview.decoderOpen(), 20000);
            preview.convertClicked();
            QTRY_VERIFY_WITH_TIMEOUT(!preview.converting(), 120000);
            converted = !preview.conversionFailed();
            preview.close();
        });
        f.window->ConvertWizBtnClick();
        QVERIFY(converted);
        QVERIFY(f.window->isVisible());
        const auto probe = test::runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + out + "'");
        QVERIFY2(probe.output.starts_with("mpeg2video,480,576,150"), probe.output.c_str());  // 6 s at 25 fps
    }

    // A destination in a folder that does not exist is refused by the
    // wizard, with a message, and nothing is stored; an existing one is taken.
    void wizardRefusesAMissingFolder() {
        test::PromptScope prompts;
        AviAudio audio;
        VobItem item = threeTitles();
        test::ScratchDir dir;
        const std::string missing = dir.file("missing-folder/title.mpg");
        TQorvaISOOutputOptionForm w(item, audio);
        child<QLineEdit>(&w, "OutputFileEdit")->setText(QString::fromStdString(missing));
        const int deinterlace = item.input.Deinterlace;
        child<QRadioButton>(&w, deinterlace == 1 ? "EvenRadioBox" : "OddRadioBox")->setChecked(true);
        w.NextBtnClick();
        w.NextBtnClick();
        w.FinishBtnClick();
        QVERIFY(w.result() != QDialog::Accepted);
        QVERIFY(!prompts.prompt.shown.empty());
        QVERIFY(prompts.prompt.shown.back().text.find("does not exist") != std::string::npos);
        QCOMPARE(w.windowTitle(), QStringLiteral("DVD Output Wizard - Outputting options"));  // back on the name's page
        QCOMPARE(item.output.LastOutput, kOut + "/film.mpg");
        QCOMPARE(item.input.Deinterlace, deinterlace);
        child<QLineEdit>(&w, "OutputFileEdit")->setText(QString::fromStdString(dir.file("title.mpg")));
        w.FinishBtnClick();
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(item.output.LastOutput, dir.file("title.mpg"));
    }

    // The about box names the program and the version the command line prints.
    void aboutShowsTheNameAndTheBuildsVersion() {
        const std::string said = test::runCommand(std::string(QORVA_CLI) + " --version").output;  // "qorva 0.1.0"
        const QString version = QString::fromStdString(said).section(QLatin1Char(' '), 1).trimmed();
        QVERIFY(!version.isEmpty());
        TAboutForm about;
        QVERIFY(about.windowTitle().contains(QStringLiteral("Qorva")));
        QCOMPARE(child<QLabel>(&about, "VersionLabel")->text(), QStringLiteral("Version: ") + version);
    }

    // The skin and the window's place are kept in the settings file, beside
    // the settings already there.
    void skinAndPlaceAreRemembered() {
        test::ScratchDir dir;
        const std::string file = dir.file("settings.reg");
        std::ofstream(file) << "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\QorvaDVDRipper\\Output_Setting\\VideoBitRate]\r\n"
                               "@=\"2000\"\r\n";
        WindowStore store(file);
        {
            Fixture f;
            f.window->useStore(&store);
            f.window->setSkin(QStringLiteral("Dream"));
            f.window->resize(640, 360);
            f.window->close();
        }
        Fixture g;
        g.window->useStore(&store);
        QVERIFY(child<QAction>(g.window.get(), "Skin Dream")->isChecked());
        QCOMPARE(g.window->size(), QSize(640, 360));
        Registry registry;
        QVERIFY(registry.load(file));
        QCOMPARE(registry.readText(Hive::LocalMachine, "Software\\QorvaDVDRipper\\Output_Setting\\VideoBitRate"),
                 std::optional<std::string>("2000"));
        g.window->setSkin(QStringLiteral("Mac"));
    }

    // Convert all rows: the checked rows in turn, a failed row showing why
    // and the next one going on, an unchecked row left alone; run again with
    // Resume, the converted row is found complete and left as it is.
    void convertAllRowsGoesOnPastAFailedRow() {
        Fixture f;
        for (int k = 0; k < 3; ++k) {
            finishWizard();
            QVERIFY(f.window->addSource(QString::fromStdString(kMarkedIfo)));
        }
        auto& items = f.window->items();
        items[0]->output.LastOutput = f.dir.file("missing/a.mpg");  // a folder that does not exist
        items[1]->output.LastOutput = f.dir.file("b.mpg");
        items[2]->output.LastOutput = f.dir.file("c.mpg");
        items[2]->row->setCheckState(0, Qt::Unchecked);
        auto* button = child<QAction>(f.window.get(), "ConvertAllBtn");
        button->trigger();
        QVERIFY(f.window->queue() && f.window->queue()->running());
        QCOMPARE(button->text(), QStringLiteral("Stop"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->queue()->running(), 180000);
        QVERIFY2(f.cell(0, 3).startsWith(QStringLiteral("failed: ")), qPrintable(f.cell(0, 3)));
        QVERIFY2(f.cell(0, 3).contains(QStringLiteral("missing")), qPrintable(f.cell(0, 3)));
        QCOMPARE(f.cell(1, 3), QStringLiteral("done"));
        QCOMPARE(f.cell(1, 4), QStringLiteral("100 %"));
        QVERIFY(!f.cell(1, 5).isEmpty());
        QVERIFY(f.cell(2, 3).isEmpty());
        QCOMPARE(button->text(), QStringLiteral("Convert all rows"));
        QVERIFY(std::filesystem::file_size(f.dir.file("b.mpg")) > 1000000);
        QVERIFY(!std::filesystem::exists(f.dir.file("c.mpg")));

        const auto written = std::filesystem::last_write_time(f.dir.file("b.mpg"));
        items[0]->row->setCheckState(0, Qt::Unchecked);
        f.window->selectRow(1);
        f.window->VobPopupMenuPopup();
        QAction* resume = nullptr;
        for (QAction* a : child<QMenu>(f.window.get(), "VobPopupMenu")->actions())
            if (a->text() == QStringLiteral("Resume interrupted conversion")) resume = a;
        QVERIFY(resume && !resume->isChecked());
        resume->trigger();
        QCOMPARE(items[1]->output.Resume, 1);
        button->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->queue()->running(), 60000);
        QCOMPARE(f.cell(1, 3), QStringLiteral("complete"));
        QVERIFY(std::filesystem::last_write_time(f.dir.file("b.mpg")) == written);
    }

    // Open DVD Root without a disc says so.
    void openDvdRootWithoutADisc() {
        if (QFile::exists(QStringLiteral("/dev/sr0"))) QSKIP("this machine has an optical drive");
        Fixture f;
        f.window->OpenDVDRoot1Click();
        QCOMPARE(f.list()->topLevelItemCount(), 0);
        QVERIFY(!f.prompts.prompt.shown.empty());
        QVERIFY(f.prompts.prompt.shown.back().text.find("No DVD was found") != std::string::npos);
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
