// The preview window on the offscreen platform: a title opened with its clip
// list, the slider, its keys and the jump landing on the picture asked for,
// clips made and refused, conversions from the window with their progress
// and how they end (complete, stopped, failed) with the controls back, the
// output setting dialog, and the close refusal.
#include <QCheckBox>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QLabel>
#include <QComboBox>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "decoder/decoder_session.h"
#include "avi/avi_audio.h"
#include "avi/avi_writer_session.h"
#include "avi/video_compressors.h"
#include "encoder/mpeg_encoder_session.h"
#include "gui/option_dialogs.h"
#include "gui/preview_window.h"
#include "tests/base/test_support.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/test_util.h"

using namespace qorva;

namespace {

// The fixture most tests use: by the checks below, a one-minute title of six chapters at 25
// pictures a second, 352x288, with one white picture in each second.
const std::string kMarkedTitle = QORVA_FIXTURE_DIR "/marked_title/VIDEO_TS";
// A 1 s title, then the 8 s film in four cells (tests/fixtures/decoy_dvd.sh).
const std::string kShortTitleFirst = QORVA_FIXTURE_DIR "/decoy_dvd/plain";

// The mean luma of each picture of `file`, as ffmpeg decodes it (8x8 grey).
std::vector<double> pictureBrightness(const std::string& file) {
    // ffmpeg scales each picture to 8x8 grey, so the raw output is 64 bytes of luma per picture,
    // one picture after another; its error output is dropped.
    const std::string raw = test::runCommand("ffmpeg -v error -nostdin -i '" + file +
                                             "' -vf scale=8:8,format=gray -f rawvideo - 2>/dev/null").output;
    std::vector<double> means;
    // Only whole 64-byte groups count, so a short tail is ignored and empty output gives an empty
    // vector.
    for (std::size_t at = 0; at + 64 <= raw.size(); at += 64) {
        double sum = 0;
        // The cast to unsigned char keeps samples above 127 positive where char is signed.
        for (std::size_t k = 0; k < 64; ++k) sum += static_cast<unsigned char>(raw[at + k]);
        means.push_back(sum / 64);
    }
    return means;
}

// The marked title's white pictures: frame 12 of every second (k + 0.48 s).
bool white(double meanLuma) { return meanLuma > 200; }

// The number of pictures ffprobe reads from the first video stream; std::atoi gives 0 when the
// output is no number, as for a missing file.
int ffprobeFrames(const std::string& file) {
    return std::atoi(test::runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + file + "'")
                         .output.c_str());
}

}  // namespace

// Each slot builds its own Fixture, so every test starts from a new window, new settings and a new
// scratch folder.
class PreviewWindowTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // Members are destroyed in reverse order, so the window, declared last, goes before the
        // prompts, engines, settings and folder it was built with.
        test::PromptScope prompts;
        Engines engines;
        Settings settings;
        test::ScratchDir dir;
        std::unique_ptr<TQorvaDVD2VCDForm> window;
        explicit Fixture(const std::string& source, int type = 0) {
            settings.output.Render = 5;
            settings.output.SplitMode = 0;
            settings.output.OverWrite = 1;
            // MpegStream picks the output: type 2 writes out.avi with the MJPG compressor and AVI
            // audio on, any other type writes out.mpg.
            settings.output.MpegStream = type;
            if (type == 2) {
                settings.output.AvifccType = static_cast<int>(kIcTypeVideo);
                settings.output.AvifccHandler = static_cast<int>(fourcc("MJPG"));
                settings.output.DoAviAudio = 1;
            }
            // The single source goes in as a one-item list, and the output goes into the scratch
            // folder.
            window = std::make_unique<TQorvaDVD2VCDForm>(engines, settings,
                                                         std::vector<std::string>{source},
                                                         dir.file(type == 2 ? "out.avi" : "out.mpg"));
            // Messages go to the test's prompt, which records each text and caption and answers
            // with prompts.prompt.answer.
            window->hostPrompt = &prompts.prompt;
            window->resize(1024, 700);
            window->show();
        }
        // Finds a child by object name; the result is null when no child has that name.
        template <class T> T* child(const char* name) { return window->findChild<T*>(QString::fromLatin1(name)); }
        void setText(const char* edit, const char* text) { child<QLineEdit>(edit)->setText(QString::fromLatin1(text)); }
        // The text of the most recent message, or an empty string when none has been shown yet.
        std::string lastShown() const { return prompts.prompt.shown.empty() ? "" : prompts.prompt.shown.back().text; }
    };

private Q_SLOTS:
    // A source opened alone, with no title chosen, shows its main title.
    void opensTheMainTitle() {
        // The decoy source starts with a 1 s title; a duration of 8 s shows the window chose the
        // film over the first title.
        Fixture f(kShortTitleFirst);
        // decoderOpen turns true only once the source is open, so each test waits for it, up to 20
        // s, before it touches the controls.
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        QCOMPARE(f.window->duration(), 8.0);
        QCOMPARE(f.child<QListWidget>("ClipListBox")->count(), 5);  // Convert All and four chapter cells
        // No message at all: the title was chosen without asking.
        QVERIFY(f.prompts.prompt.shown.empty());
    }

    void opensATitleWithItsChapters() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        // Seven rows: Convert All, then one per chapter.
        QCOMPARE(list->count(), 7);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Convert All"));
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);
        QCOMPARE(list->item(1)->text(), QStringLiteral("Chapter #1 "));  // from 1, as qorva info counts
        QCOMPARE(list->item(6)->text(), QStringLiteral("Chapter #6 "));
        QCOMPARE(f.child<QLabel>("TotalTimeLabel")->text(), QStringLiteral("/ 00:01:00"));
        QVERIFY(f.child<QSlider>("TrackBar1")->isEnabled());
        // A first picture is decoded when the source opens, at the title's 352x288.
        QVERIFY(!f.window->previewImage().isNull());
        QCOMPARE(f.window->previewImage().size(), QSize(352, 288));
        QVERIFY(f.window->windowTitle().startsWith(QStringLiteral("Qorva")));
    }

    void sliderAndJumpSeek() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        // The first title of the table bounds the seek sectors checked below.
        const StreamTitle& title = f.engines.decoder().table().titles.at(0);
        // The slider has 500 steps for the 60 s title, so 250 steps is 250 * 60 / 500 = 30 s, and
        // the time edit follows.
        f.child<QSlider>("TrackBar1")->setValue(250);
        QCOMPARE(f.child<QLineEdit>("JumpToTimeEdit")->text(), QStringLiteral("00:00:30"));
        QVERIFY(std::fabs(f.window->pictureTime().value_or(-1) - 30) < 0.001);
        // The seek may start at or before the sector of the asked time, never after it, so the
        // decoder can still reach the picture at 30 s.
        QVERIFY(f.window->seekSector() <= timeToSector(title, f.window->duration(), 30));
        f.setText("JumpToTimeEdit", "00:00:45");
        QTest::mouseClick(f.child<QPushButton>("JumpToBtn"), Qt::LeftButton);
        // 45 s maps back to 45 * 500 / 60 = 375 slider steps.
        QCOMPARE(f.child<QSlider>("TrackBar1")->value(), 45 * 500 / 60);
        QVERIFY(std::fabs(f.window->pictureTime().value_or(-1) - 45) < 0.001);
        QVERIFY(f.window->seekSector() <= timeToSector(title, f.window->duration(), 45));
        // Next moves one second on, from 45 s to 46 s.
        QTest::mouseClick(f.child<QPushButton>("NextBtn"), Qt::LeftButton);
        QCOMPARE(f.child<QLineEdit>("JumpToTimeEdit")->text(), QStringLiteral("00:00:46"));
        f.window->jumpTo(0);
        QTest::mouseClick(f.child<QPushButton>("PrevBtn"), Qt::LeftButton);  // nothing before 0
        QCOMPARE(f.child<QLineEdit>("JumpToTimeEdit")->text(), QStringLiteral("00:00:00"));
        // Past the end: said, and the position stays.
        f.setText("JumpToTimeEdit", "00:01:30");
        QTest::mouseClick(f.child<QPushButton>("JumpToBtn"), Qt::LeftButton);
        QVERIFY(f.lastShown().find("past the end") != std::string::npos);
        // The slider still shows 0 from jumpTo(0), so the refused jump left the position alone.
        QCOMPARE(f.child<QSlider>("TrackBar1")->value(), 0);
    }

    // A jump lands on the picture at the time asked, not on the I picture
    // after the time's sector: the picture shown is 45.000, and the white
    // picture of that second (45.48 s) is the twelfth after it.
    void aJumpLandsOnThePictureAtItsTime() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        // The jumps go forward, back and forward again, so a seek behind the current position is
        // checked too.
        for (unsigned t : {45u, 7u, 31u}) {
            f.window->jumpTo(t);
            QVERIFY(f.window->pictureTime().has_value());
            QVERIFY2(std::fabs(*f.window->pictureTime() - t) < 0.001, std::to_string(*f.window->pictureTime()).c_str());
            DecoderSession& d = f.engines.decoder();
            FrameDescriptor frame;
            int w = 0, h = 0, values = 0;
            const std::int16_t* pcm = nullptr;
            int firstWhite = -1;
            // Pictures are read straight from the decoder after the jump; at 25 a second the white
            // picture at t + 0.48 s is the twelfth, counting from 0.
            for (int k = 0; k < 25 && firstWhite < 0; ++k) {
                QVERIFY(d.nextFrame(frame, w, h, pcm, values));
                long sum = 0;
                for (int i = 0; i < w * h; ++i) sum += frame.y[i];
                // The mean luma of the whole picture, against the same threshold white() uses.
                if (sum / (w * h) > 200) firstWhite = k;
            }
            QCOMPARE(firstWhite, 12);
        }
    }

    // The slider's keys move by whole seconds with the time edit in step;
    // End goes to the last second's picture; a click on the picture gives
    // the keys to the window.
    void sliderKeysMoveBySecondsWithTheTimeEdit() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* slider = f.child<QSlider>("TrackBar1");
        auto* edit = f.child<QLineEdit>("JumpToTimeEdit");
        f.window->jumpTo(10);
        // Right and Left step 1 s, PageDown 10 s (11 to 21), End stops at 59 s, the last whole
        // second before 60, and Home goes to 0.
        const struct { Qt::Key key; const char* edit; } steps[] = {
            {Qt::Key_Right, "00:00:11"}, {Qt::Key_Right, "00:00:12"}, {Qt::Key_Left, "00:00:11"},
            {Qt::Key_PageDown, "00:00:21"}, {Qt::Key_End, "00:00:59"}, {Qt::Key_Home, "00:00:00"},
        };
        for (const auto& s : steps) {
            QTest::keyClick(slider, s.key);
            QCOMPARE(edit->text(), QString::fromLatin1(s.edit));
            const unsigned t = *parseClock(s.edit);
            // The slider follows the edit: 59 s is 59 * 500 / 60 = 491 steps in integer division.
            QCOMPARE(slider->value(), static_cast<int>(t * 500 / 60));
            QVERIFY(f.window->pictureTime().has_value());
            QVERIFY(std::fabs(*f.window->pictureTime() - t) < 0.001);
        }
        // Moving the slider itself puts its time into the edit.
        slider->setValue(100);
        // 100 steps are 100 * 60 / 500 = 12 s.
        QCOMPARE(edit->text(), QStringLiteral("00:00:12"));
        // The window is made active first, so the click below can give keyboard focus to the
        // picture.
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        auto* video = f.window->findChild<QWidget*>(QStringLiteral("VideoShow"));
        QTest::mouseClick(video, Qt::LeftButton);
        QVERIFY(video->hasFocus());
        // With focus on the picture, Right still steps the position, from 12 s to 13 s.
        QTest::keyClick(video, Qt::Key_Right);
        QCOMPARE(edit->text(), QStringLiteral("00:00:13"));
    }

    void clipsAreMadeAndRefused() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        // Each refused pair with the exact text the window shows under the ERROR caption.
        const struct {
            const char *from, *to, *refusal;
        } refused[] = {
            {"00:01:00", "00:00:59", "Ending time of clip is earlier than beginning time of clip!"},
            {"00:00:10", "00:05:00", "Ending time is larger than total video play time!"},
        };
        // A refused clip adds no row, so the list stays at seven.
        for (const auto& r : refused) {
            f.setText("StartTimeEdit", r.from);
            f.setText("EndTimeEdit", r.to);
            QTest::mouseClick(f.child<QPushButton>("CreateClipBtn"), Qt::LeftButton);
            QCOMPARE(f.lastShown(), std::string(r.refusal));
            QCOMPARE(f.prompts.prompt.shown.back().caption, std::string("ERROR"));
            QCOMPARE(list->count(), 7);
        }
        f.setText("StartTimeEdit", "00:00:10");
        f.setText("EndTimeEdit", "00:00:20");
        QTest::mouseClick(f.child<QPushButton>("CreateClipBtn"), Qt::LeftButton);
        // A new clip is appended after the chapters as row 7 and starts unchecked, so it takes no
        // part in a conversion until it is checked.
        QCOMPARE(list->count(), 8);
        QCOMPARE(list->item(7)->text(), QStringLiteral("00:00:10 - 00:00:20"));
        QCOMPARE(list->item(7)->checkState(), Qt::Unchecked);
        // Row 0, Convert All, is refused for deletion.
        list->setCurrentRow(0);
        QTest::mouseClick(f.child<QPushButton>("DelClipBtn"), Qt::LeftButton);
        QCOMPARE(f.lastShown(), std::string("Can't delete 'convert all' item!"));
        list->setCurrentRow(7);
        // Selecting a clip row shows its range in the status panel.
        QCOMPARE(f.child<QLabel>("TotalStatusPanel")->text(), QStringLiteral("Clip: From 00:00:10 to 00:00:20"));
        QTest::mouseClick(f.child<QPushButton>("DelClipBtn"), Qt::LeftButton);
        QCOMPARE(list->count(), 7);
        // clips() has one entry per list row, Convert All included.
        QCOMPARE(f.window->clips().size(), std::size_t(7));
    }

    void convertsAClipToVcdFromTheWindow() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        // With Convert All unchecked, only the checked clip is converted.
        list->item(0)->setCheckState(Qt::Unchecked);
        f.setText("StartTimeEdit", "00:00:01");
        f.setText("EndTimeEdit", "00:00:03");
        QTest::mouseClick(f.child<QPushButton>("CreateClipBtn"), Qt::LeftButton);
        list->item(7)->setCheckState(Qt::Checked);
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QVERIFY(f.window->converting());
        // While the run goes on the Convert button reads Stop; the retry allows for the label
        // changing after the click.
        QTRY_COMPARE(f.child<QPushButton>("ConvertBtn")->text(), QStringLiteral("&Stop"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 60000);
        // Where the file went.
        QCOMPARE(f.child<QLabel>("CapacityText")->text(), QStringLiteral("Convert complete: ") + QString::fromStdString(f.dir.file("out.mpg")));
        QCOMPARE(f.child<QPushButton>("ConvertBtn")->text(), QStringLiteral("Convert"));
        // The gauge ends at 50, the picture count of the 2 s clip at 25 a second, which ffprobe
        // confirms below.
        QCOMPARE(f.child<QProgressBar>("MainGauge")->value(), 50);
        QVERIFY(!f.window->conversionFailed());
        QCOMPARE(ffprobeFrames(f.dir.file("out.mpg")), 50);
        // The slider is enabled again once the run is over.
        QVERIFY(f.child<QSlider>("TrackBar1")->isEnabled());
    }

    // A clip covers its seconds exactly: 00:00:05 - 00:00:12 is 7 s from the
    // picture at 5.00 s, so the white picture of each second (k + 0.48 s) is
    // picture 12, 37, ... of the file.
    void aClipStartsOnThePictureAtItsStart() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        list->item(0)->setCheckState(Qt::Unchecked);
        f.setText("StartTimeEdit", "00:00:05");
        f.setText("EndTimeEdit", "00:00:12");
        QTest::mouseClick(f.child<QPushButton>("CreateClipBtn"), Qt::LeftButton);
        list->item(7)->setCheckState(Qt::Checked);
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 60000);
        QVERIFY(!f.window->conversionFailed());
        const std::vector<double> luma = pictureBrightness(f.dir.file("out.mpg"));
        // 7 s at 25 pictures a second is 175 pictures.
        QCOMPARE(luma.size(), std::size_t(175));
        std::vector<int> whites;
        for (std::size_t k = 0; k < luma.size(); ++k)
            if (white(luma[k])) whites.push_back(static_cast<int>(k));
        // One white picture per second, 25 apart starting at picture 12: 12, 37, ..., 162.
        QCOMPARE(whites, (std::vector<int>{12, 37, 62, 87, 112, 137, 162}));
    }

    // The whole title runs the decoder to its end: once the conversion is
    // over, the window is as usable as before it.
    void convertAllGivesTheControlsBack() {
        // Type 2 writes AVI, so the whole minute goes to out.avi.
        Fixture f(kMarkedTitle, 2);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        // The position set here must come back once the conversion is over.
        f.window->jumpTo(20);
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);  // "Convert All" is checked
        QVERIFY(f.window->converting());
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 120000);
        QVERIFY(!f.window->conversionFailed());
        // 60 s at 25 pictures a second.
        QCOMPARE(ffprobeFrames(f.dir.file("out.avi")), 1500);
        // The decoder is open again after the run, so the preview works.
        QVERIFY(f.window->decoderOpen());
        for (const char* name : {"ClipListBox", "StartTimeEdit", "EndTimeEdit", "ConvertBtn", "PrevBtn", "NextBtn",
                                 "JumpToBtn", "JumpToTimeEdit", "TrackBar1", "CreateClipBtn"})
            QVERIFY2(f.window->findChild<QWidget*>(QString::fromLatin1(name))->isEnabled(), name);
        // Back where the user was, and moving on from there.
        QCOMPARE(f.child<QLineEdit>("JumpToTimeEdit")->text(), QStringLiteral("00:00:20"));
        QTest::mouseClick(f.child<QPushButton>("NextBtn"), Qt::LeftButton);
        // Next moves on from the restored 20 s to 21 s.
        QVERIFY(f.window->pictureTime() && std::fabs(*f.window->pictureTime() - 21) < 0.001);
        QVERIFY(!f.window->previewImage().isNull());
    }

    // A run that fails says so, with the error, in the status bar: here the
    // destination's folder goes away under the running conversion.
    void aFailedConversionSaysSo() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        // A subfolder of the scratch folder, deleted below while the conversion writes into it.
        const std::filesystem::path folder = f.dir.path / "going";
        std::filesystem::create_directories(folder);
        // A second window writes into that subfolder; it shares the fixture's engines, settings
        // and prompt.
        TQorvaDVD2VCDForm window(f.engines, f.settings, {kMarkedTitle}, (folder / "out.mpg").string());
        window.hostPrompt = &f.prompts.prompt;
        f.window->close();
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.decoderOpen(), 20000);
        // convertClicked starts the run directly, as a click on Convert would.
        window.convertClicked();
        QVERIFY(window.converting());
        // Deleting the folder while the run goes on makes the writing fail.
        std::filesystem::remove_all(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!window.converting(), 120000);
        QVERIFY(window.conversionFailed());
        const QString status = window.findChild<QLabel*>(QStringLiteral("CapacityText"))->text();
        QVERIFY2(status.startsWith(QStringLiteral("Convert failed: ")), qPrintable(status));
        QVERIFY(!f.prompts.prompt.shown.empty());
        // The status holds the first line, trimmed, of the last error message shown.
        QVERIFY(status.contains(QString::fromStdString(f.prompts.prompt.shown.back().text).section(QLatin1Char('\n'), 0, 0).trimmed()));
        // The slider comes back after a failure too.
        QVERIFY(window.findChild<QSlider*>(QStringLiteral("TrackBar1"))->isEnabled());
    }

    // Option > Output Setting shows the window's settings and what OK keeps
    // is what the conversion writes.
    void outputSettingShowsAndEditsTheSettings() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        bool shown = false;
        // whenShown runs the lambda on the dialog once it is shown; the lambda checks the
        // defaults, makes its edits and accepts.
        whenShown<TQorvaOutputSettingForm>([&shown](TQorvaOutputSettingForm& d) {
            auto* format = d.findChild<QComboBox*>(QStringLiteral("FormatComboBox"));
            // Three formats, with index 0 chosen by default.
            QCOMPARE(format->count(), 3);
            QCOMPARE(format->currentIndex(), 0);
            QCOMPARE(d.findChild<QSpinBox*>(QStringLiteral("VideoBitrateSpinEdit"))->value(), 1150);
            QCOMPARE(d.findChild<QComboBox*>(QStringLiteral("AudioBitrateComboBox"))->currentText(),
                     QStringLiteral("224 kbit/s"));
            QCOMPARE(d.findChild<QSpinBox*>(QStringLiteral("WidthSpinEdit"))->value(), 352);
            QCOMPARE(d.findChild<QSpinBox*>(QStringLiteral("HeightSpinEdit"))->value(), 288);
            QCOMPARE(d.findChild<QComboBox*>(QStringLiteral("VolumeComboBox"))->currentText(), QStringLiteral("Infinite"));
            // A 16:9 picture is an SVCD's choice only.
            auto* wide = d.findChild<QCheckBox*>(QStringLiteral("WideScreenCheckBox"));
            QVERIFY(!wide->isEnabled());
            format->setCurrentIndex(1);
            // In Qt setCurrentIndex alone does not emit activated, so the signal is emitted by
            // hand to run the dialog's reaction to a user's choice.
            format->activated(1);
            QVERIFY(wide->isEnabled());
            wide->setChecked(true);
            // Back to index 0 with the wide box left checked, so the settings show whether the
            // dialog keeps it.
            format->setCurrentIndex(0);
            format->activated(0);
            d.findChild<QSpinBox*>(QStringLiteral("VideoBitrateSpinEdit"))->setValue(1500);
            // Index 7 is kept below as AudioBitRate 8 and written at 128 kbit/s.
            d.findChild<QComboBox*>(QStringLiteral("AudioBitrateComboBox"))->setCurrentIndex(7);  // 128
            shown = true;
            d.accept();
        });
        f.window->findChild<QAction*>(QStringLiteral("OutputSetting1"))->trigger();
        // The dialog was shown and closed before trigger returned, since shown is already set
        // here.
        QVERIFY(shown);
        QCOMPARE(f.window->settings().output.VideoBitRate, 1500);
        // The combo's index 7 is kept as the value 8.
        QCOMPARE(f.window->settings().output.AudioBitRate, 8);
        QCOMPARE(f.window->settings().output.WideScreen, 1);  // kept, and left off by the planner for a VCD
        auto* list = f.child<QListWidget>("ClipListBox");
        list->item(0)->setCheckState(Qt::Unchecked);
        // Chapter 1 alone keeps the run short.
        list->item(1)->setCheckState(Qt::Checked);
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 60000);
        QVERIFY(!f.window->conversionFailed());
        const std::string rates = test::runCommand("ffprobe -v error -show_entries stream=codec_type,bit_rate "
                                                   "-of csv=p=0 '" + f.dir.file("out.mpg") + "'").output;
        // The stream rates in bit/s as ffprobe reports them: the edited 1500 kbit/s and 128
        // kbit/s.
        QVERIFY2(rates.find("video,1500000") != std::string::npos, rates.c_str());
        QVERIFY2(rates.find("audio,128000") != std::string::npos, rates.c_str());
    }

    void convertsAClipToAviFromTheWindow() {
        Fixture f(kMarkedTitle, 2);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        list->item(0)->setCheckState(Qt::Unchecked);
        list->item(1)->setCheckState(Qt::Checked);  // "Chapter #1 ": 00:00:00 - 00:00:09, nine seconds
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 60000);
        QVERIFY(!f.window->conversionFailed());
        const std::string probe = test::runCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                                                   f.dir.file("out.avi") + "'").output;
        // Only one stream, MJPEG video, is in the AVI.
        QCOMPARE(QString::fromStdString(probe), QStringLiteral("mjpeg\n"));
        // Nine seconds at 25 pictures a second.
        QCOMPARE(ffprobeFrames(f.dir.file("out.avi")), 225);
        // The audio is written beside the video as out.wav.
        QVERIFY(std::filesystem::exists(f.dir.file("out.wav")));
    }

    void stopEndsTheConversionWithAPlayableFile() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        f.settings.output.MotionSearch = 3;
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        // Stop is clicked only once the gauge is past 40, so the run has written pictures by then.
        QTRY_VERIFY_WITH_TIMEOUT(f.child<QProgressBar>("MainGauge")->value() > 40, 60000);
        QVERIFY(!f.window->close());  // refused while converting
        // The slider is off while the worker converts.
        QVERIFY(!f.child<QSlider>("TrackBar1")->isEnabled());
        // The same button, now reading Stop, ends the run.
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 60000);
        QCOMPARE(f.child<QPushButton>("ConvertBtn")->text(), QStringLiteral("Convert"));
        // The gauge ends below 1500, the whole title's picture count, so the run stopped early.
        QVERIFY(f.child<QProgressBar>("MainGauge")->value() < 1500);
        QVERIFY(!f.window->conversionFailed());
        QCOMPARE(f.child<QLabel>("CapacityText")->text(),
                 QStringLiteral("Convert stopped: ") + QString::fromStdString(f.dir.file("out.mpg")));
        QVERIFY(f.child<QSlider>("TrackBar1")->isEnabled());
        // ffmpeg decodes the stopped file to nothing; status 0 and no error output mean the file
        // is whole.
        const test::Ran r = test::runCommand("ffmpeg -v error -nostdin -i '" + f.dir.file("out.mpg") + "' -f null -");
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromStdString(r.output), QString());
        // The stop flag is cleared before the test ends, so it does not carry into the tests that
        // follow.
        process().stop.clear();
    }

    // One planner for both faces: the same source and settings give the same
    // file byte for byte from the window and from the command line.
    void theWindowAndTheCommandLineWriteTheSameFile() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        list->item(0)->setCheckState(Qt::Unchecked);
        f.setText("StartTimeEdit", "00:00:12");
        f.setText("EndTimeEdit", "00:00:15");
        QTest::mouseClick(f.child<QPushButton>("CreateClipBtn"), Qt::LeftButton);
        list->item(7)->setCheckState(Qt::Checked);
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 60000);
        QVERIFY(!f.window->conversionFailed());
        // The command line writes a file of its own in the same folder.
        const std::string cli = f.dir.file("cli.mpg");
        // A settings file that does not exist, so the command line runs on its defaults; --clip
        // 0:12-0:15 is the window's clip.
        const test::Ran r = test::runCommand(std::string(QORVA_CLI) + " --registry '" + f.dir.file("none.reg") +
                                             "' --quiet convert '" + kMarkedTitle + "' -o '" + cli +
                                             "' --vcd --split none --clip 0:12-0:15");
        QCOMPARE(r.status, 0);
        const auto fromWindow = test::readFile(f.dir.file("out.mpg"));
        // The size floor keeps two empty or cut-short files from passing as equal.
        QVERIFY(fromWindow.size() > 100000);
        QVERIFY(fromWindow == test::readFile(cli));
    }

    // While a conversion runs the decoder is the worker's: File > Open is
    // off. Closing asks first; Yes stops the conversion and closes the
    // window once the file is whole.
    void openIsOffAndClosingAsksWhileConverting() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        QAction* open = nullptr;
        // File > Open is found by its menu text.
        for (QAction* a : f.window->findChildren<QAction*>())
            if (a->text() == QStringLiteral("&Open ...")) open = a;
        QVERIFY(open);
        QVERIFY(open->isEnabled());
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QVERIFY(f.window->converting());
        // Starting a run turns Open off.
        QVERIFY(!open->isEnabled());
        open->trigger();  // does nothing while converting
        QVERIFY(f.window->converting());
        QTRY_VERIFY_WITH_TIMEOUT(f.child<QProgressBar>("MainGauge")->value() > 20, 60000);
        // With No, close is refused and the run goes on.
        f.prompts.prompt.answer = IDNO;
        QVERIFY(!f.window->close());
        QCOMPARE(f.lastShown(), std::string("Stop the conversion and close?"));
        QVERIFY(f.window->converting());
        f.prompts.prompt.answer = IDYES;
        // With Yes, close still returns false at once; the window hides later, once the worker has
        // ended.
        QVERIFY(!f.window->close());  // closes once the worker has ended
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), 60000);
        QVERIFY(!f.window->converting());
        // Open is back on after the run.
        QVERIFY(open->isEnabled());
        const test::Ran r = test::runCommand("ffmpeg -v error -nostdin -i '" + f.dir.file("out.mpg") + "' -f null -");
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromStdString(r.output), QString());
        // As after Stop above, the stop flag is cleared before the test ends.
        process().stop.clear();
    }

    void aSourceThatFailsLeavesTheWindowUsable() {
        // A path that does not exist.
        Fixture f("/nonexistent/VIDEO_TS");
        // The failure comes as a message, so the test waits for one rather than for decoderOpen.
        QTRY_VERIFY_WITH_TIMEOUT(!f.prompts.prompt.shown.empty(), 20000);
        QVERIFY(!f.window->decoderOpen());
        QVERIFY(!f.child<QSlider>("TrackBar1")->isEnabled());
        QVERIFY(!f.child<QPushButton>("ConvertBtn")->isEnabled());
        QVERIFY(f.window->previewImage().isNull());
        // Nothing is converting, so closing is allowed.
        QVERIFY(f.window->close());
    }

    // A file that is no MPEG stream says so, and the window's owner hears
    // that the source did not open (qorva-gui then ends instead of showing
    // an empty window).
    void aFileThatIsNoMpegStreamSaysSo() {
        test::ScratchDir dir;
        const std::string notes = dir.file("notes.txt");
        // A text file as the source.
        std::ofstream(notes) << "not a film";
        Fixture f(notes);
        std::optional<bool> opened;
        // The callback is set after the constructor has returned and still hears the result, so
        // the report comes through the event loop.
        f.window->sourceOpened = [&opened](bool ok) { opened = ok; };
        QTRY_VERIFY_WITH_TIMEOUT(opened.has_value(), 20000);
        // false: the source did not open.
        QVERIFY(!*opened);
        QVERIFY2(f.lastShown().find("not an MPEG program stream") != std::string::npos, f.lastShown().c_str());
        QVERIFY(!f.window->decoderOpen());
    }
};

QTEST_MAIN(PreviewWindowTest)
#include "preview_window_test.moc"
