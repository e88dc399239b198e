// The preview window on the offscreen platform: a title opened with its clip
// list, the slider and the jump, clips made and refused, a conversion to
// VCD from the window with its progress, Stop, and the close refusal.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QLabel>
#include <QtTest>
#include <cstdlib>
#include <filesystem>

#include "decoder/decoder_session.h"
#include "avi/avi_audio.h"
#include "avi/avi_writer_session.h"
#include "avi/video_compressors.h"
#include "encoder/mpeg_encoder_session.h"
#include "gui/preview_window.h"
#include "tests/base/test_support.h"
#include "tests/support/test_util.h"

using namespace qorva;

namespace {

const std::string kMarkedTitle = QORVA_FIXTURE_DIR "/marked_title/VIDEO_TS";

int ffprobeFrames(const std::string& file) {
    return std::atoi(test::runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + file + "'")
                         .output.c_str());
}

}  // namespace

class PreviewWindowTest : public QObject {
    Q_OBJECT

    struct Fixture {
        test::PromptScope prompts;
        Engines engines;
        Settings settings;
        test::ScratchDir dir;
        std::unique_ptr<TQorvaDVD2VCDForm> window;
        explicit Fixture(const std::string& source, int type = 0) {
            settings.output.Render = 5;
            settings.output.SplitMode = 0;
            settings.output.OverWrite = 1;
            settings.output.MpegStream = type;
            if (type == 2) {
                settings.output.AvifccType = static_cast<int>(kIcTypeVideo);
                settings.output.AvifccHandler = static_cast<int>(fourcc("MJPG"));
                settings.output.DoAviAudio = 1;
            }
            window = std::make_unique<TQorvaDVD2VCDForm>(engines, settings,
                                                         std::vector<std::string>{source},
                                                         dir.file(type == 2 ? "out.avi" : "out.mpg"));
            window->hostPrompt = &prompts.prompt;
            window->resize(1024, 700);
            window->show();
        }
        template <class T> T* child(const char* name) { return window->findChild<T*>(QString::fromLatin1(name)); }
        void setText(const char* edit, const char* text) { child<QLineEdit>(edit)->setText(QString::fromLatin1(text)); }
        std::string lastShown() const { return prompts.prompt.shown.empty() ? "" : prompts.prompt.shown.back().text; }
    };

private Q_SLOTS:
    void opensATitleWithItsChapters() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        QCOMPARE(list->count(), 7);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Convert All"));
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);
        QCOMPARE(list->item(1)->text(), QStringLiteral("Chapter #0 "));
        QCOMPARE(list->item(6)->text(), QStringLiteral("Chapter #5 "));
        QCOMPARE(f.child<QLabel>("TotalTimeLabel")->text(), QStringLiteral("/ 00:01:00"));
        QVERIFY(f.child<QSlider>("TrackBar1")->isEnabled());
        QVERIFY(!f.window->previewImage().isNull());
        QCOMPARE(f.window->previewImage().size(), QSize(352, 288));
    }

    void sliderAndJumpSeek() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        const StreamTitle& title = f.engines.decoder().table().titles.at(0);
        f.child<QSlider>("TrackBar1")->setValue(250);
        QCOMPARE(f.child<QLineEdit>("JumpToTimeEdit")->text(), QStringLiteral("00:00:30"));
        QCOMPARE(f.window->seekSector(), timeToSector(title, f.window->duration(), 30));
        f.setText("JumpToTimeEdit", "00:00:45");
        QTest::mouseClick(f.child<QPushButton>("JumpToBtn"), Qt::LeftButton);
        QCOMPARE(f.child<QSlider>("TrackBar1")->value(), 45 * 500 / 60);
        QCOMPARE(f.window->seekSector(), timeToSector(title, f.window->duration(), 45));
        QTest::mouseClick(f.child<QPushButton>("NextBtn"), Qt::LeftButton);
        QCOMPARE(f.child<QLineEdit>("JumpToTimeEdit")->text(), QStringLiteral("00:00:46"));
        f.window->jumpTo(0);
        QTest::mouseClick(f.child<QPushButton>("PrevBtn"), Qt::LeftButton);  // nothing before 0
        QCOMPARE(f.child<QLineEdit>("JumpToTimeEdit")->text(), QStringLiteral("00:00:00"));
    }

    void clipsAreMadeAndRefused() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        const struct {
            const char *from, *to, *refusal;
        } refused[] = {
            {"00:01:00", "00:00:59", "Ending time of clip is earlier than beginning time of clip!"},
            {"00:00:10", "00:05:00", "Ending time is larger than total video play time!"},
        };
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
        QCOMPARE(list->count(), 8);
        QCOMPARE(list->item(7)->text(), QStringLiteral("00:00:10 - 00:00:20"));
        QCOMPARE(list->item(7)->checkState(), Qt::Unchecked);
        list->setCurrentRow(0);
        QTest::mouseClick(f.child<QPushButton>("DelClipBtn"), Qt::LeftButton);
        QCOMPARE(f.lastShown(), std::string("Can't delete 'convert all' item!"));
        list->setCurrentRow(7);
        QCOMPARE(f.child<QLabel>("TotalStatusPanel")->text(), QStringLiteral("Clip: From 00:00:10 to 00:00:20"));
        QTest::mouseClick(f.child<QPushButton>("DelClipBtn"), Qt::LeftButton);
        QCOMPARE(list->count(), 7);
        QCOMPARE(f.window->clips().size(), std::size_t(7));
    }

    void convertsAClipToVcdFromTheWindow() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        list->item(0)->setCheckState(Qt::Unchecked);
        f.setText("StartTimeEdit", "00:00:01");
        f.setText("EndTimeEdit", "00:00:03");
        QTest::mouseClick(f.child<QPushButton>("CreateClipBtn"), Qt::LeftButton);
        list->item(7)->setCheckState(Qt::Checked);
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QVERIFY(f.window->converting());
        QTRY_COMPARE(f.child<QPushButton>("ConvertBtn")->text(), QStringLiteral("&Stop"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 60000);
        QCOMPARE(f.child<QLabel>("CapacityText")->text(), QStringLiteral("Convert complete"));
        QCOMPARE(f.child<QPushButton>("ConvertBtn")->text(), QStringLiteral("Convert"));
        QCOMPARE(f.child<QProgressBar>("MainGauge")->value(), 50);
        QVERIFY(!f.window->conversionFailed());
        QCOMPARE(ffprobeFrames(f.dir.file("out.mpg")), 50);
        QVERIFY(f.child<QSlider>("TrackBar1")->isEnabled());
    }

    void convertsAClipToAviFromTheWindow() {
        Fixture f(kMarkedTitle, 2);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        auto* list = f.child<QListWidget>("ClipListBox");
        list->item(0)->setCheckState(Qt::Unchecked);
        list->item(1)->setCheckState(Qt::Checked);  // "Chapter #0 ": 00:00:00 - 00:00:09, nine seconds
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 60000);
        QVERIFY(!f.window->conversionFailed());
        const std::string probe = test::runCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                                                   f.dir.file("out.avi") + "'").output;
        QCOMPARE(QString::fromStdString(probe), QStringLiteral("mjpeg\n"));
        QCOMPARE(ffprobeFrames(f.dir.file("out.avi")), 225);
        QVERIFY(std::filesystem::exists(f.dir.file("out.wav")));
    }

    void stopEndsTheConversionWithAPlayableFile() {
        Fixture f(kMarkedTitle);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->decoderOpen(), 20000);
        f.settings.output.MotionSearch = 3;
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f.child<QProgressBar>("MainGauge")->value() > 40, 60000);
        QVERIFY(!f.window->close());  // refused while converting
        QVERIFY(!f.child<QSlider>("TrackBar1")->isEnabled());
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->converting(), 60000);
        QCOMPARE(f.child<QPushButton>("ConvertBtn")->text(), QStringLiteral("Convert"));
        QVERIFY(f.child<QProgressBar>("MainGauge")->value() < 1500);
        const test::Ran r = test::runCommand("ffmpeg -v error -nostdin -i '" + f.dir.file("out.mpg") + "' -f null -");
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromStdString(r.output), QString());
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
        const std::string cli = f.dir.file("cli.mpg");
        const test::Ran r = test::runCommand(std::string(QORVA_CLI) + " --registry '" + f.dir.file("none.reg") +
                                             "' --quiet convert '" + kMarkedTitle + "' -o '" + cli +
                                             "' --vcd --split none --clip 0:12-0:15");
        QCOMPARE(r.status, 0);
        const auto fromWindow = test::readFile(f.dir.file("out.mpg"));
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
        for (QAction* a : f.window->findChildren<QAction*>())
            if (a->text() == QStringLiteral("&Open ...")) open = a;
        QVERIFY(open);
        QVERIFY(open->isEnabled());
        QTest::mouseClick(f.child<QPushButton>("ConvertBtn"), Qt::LeftButton);
        QVERIFY(f.window->converting());
        QVERIFY(!open->isEnabled());
        open->trigger();  // does nothing while converting
        QVERIFY(f.window->converting());
        QTRY_VERIFY_WITH_TIMEOUT(f.child<QProgressBar>("MainGauge")->value() > 20, 60000);
        f.prompts.prompt.answer = IDNO;
        QVERIFY(!f.window->close());
        QCOMPARE(f.lastShown(), std::string("Stop the conversion and close?"));
        QVERIFY(f.window->converting());
        f.prompts.prompt.answer = IDYES;
        QVERIFY(!f.window->close());  // closes once the worker has ended
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), 60000);
        QVERIFY(!f.window->converting());
        QVERIFY(open->isEnabled());
        const test::Ran r = test::runCommand("ffmpeg -v error -nostdin -i '" + f.dir.file("out.mpg") + "' -f null -");
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromStdString(r.output), QString());
        process().stop.clear();
    }

    void aSourceThatFailsLeavesTheWindowUsable() {
        Fixture f("/nonexistent/VIDEO_TS");
        QTRY_VERIFY_WITH_TIMEOUT(!f.prompts.prompt.shown.empty(), 20000);
        QVERIFY(!f.window->decoderOpen());
        QVERIFY(!f.child<QSlider>("TrackBar1")->isEnabled());
        QVERIFY(!f.child<QPushButton>("ConvertBtn")->isEnabled());
        QVERIFY(f.window->previewImage().isNull());
        QVERIFY(f.window->close());
    }
};

QTEST_MAIN(PreviewWindowTest)
#include "preview_window_test.moc"
