/*
 * Shows one source in a preview window, lets the user move through its title and mark clips, and
 * runs a conversion of the checked clips on a worker. The constructor builds the controls and then
 * queues openSource. openSource and openDecoder open the decoder, take the planner's choices for
 * the source, and set up the working planes and the fit, so the preview has the size the
 * conversion writes. Every move goes through seekTo and ends in redrawCurrentFrame. convertClicked
 * plans, claims the outputs and starts a ConversionRun; pollWorker copies its progress every 100
 * ms, and finished joins it, reports the outcome and restores the position. clips_ and the rows of
 * clipList_ share indexes, and the filling_ and navigating_ flags stop the list's and the slider's
 * own signals from feeding back.
 */
#include "gui/preview_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "app/picture_export.h"
#include "app/time_seek.h"
#include "app/output_types.h"
#include "base/output_file.h"
#include "app/title_open.h"
#include "base/lang.h"
#include "base/services.h"
#include "gui/option_dialogs.h"
#include "gui/product.h"
#include "gui/progress_route.h"

namespace qorva {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The controls a conversion or a closed decoder disables.
constexpr const char* kNavigation[] = {"PrevBtn",       "NextBtn",      "JumpToBtn",    "CreateClipBtn",
                                       "DelClipBtn",    "JumpToTimeEdit", "TrackBar1",  "StartTimeEdit",
                                       "EndTimeEdit",   "ClipListBox"};

// A 4:2:0 picture as an image: the RGB32 picture is bottom-up, so its rows
// go into the image in reverse.
QImage imageOf(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width, int height) {
    // The buffer holds width * 4 bytes per row, stored bottom-up, which is what the copy below
    // reads.
    const std::vector<std::uint8_t> rgb = previewRgb32(y, u, v, width, height);
    QImage image(width, height, QImage::Format_RGB32);
    // Image row r takes buffer row height-1-r: for a height of 480, row 0 takes buffer row 479 and
    // row 479 takes buffer row 0.
    for (int row = 0; row < height; ++row)
        std::memcpy(image.scanLine(row), rgb.data() + std::size_t(height - 1 - row) * std::size_t(width) * 4,
                    std::size_t(width) * 4);
    return image;
}

}  // namespace

// ---------------------------------------------------------------- video area

void VideoShow::setPicture(const QImage& picture, bool keepProportions, double displayAspect) {
    // Stores the picture for paintEvent. Clearing source_ selects the output-sized drawing, which
    // is letterboxed, or kept 1:1 when keepProportions is set.
    picture_ = picture;
    keep_ = keepProportions;
    aspect_ = displayAspect;
    source_ = false;
    update();
}

// A source picture is drawn stretched, either over the whole area or in a band whose placement
// depends on windowHeight.
void VideoShow::setSourcePicture(const QImage& picture, bool fullFrame, int windowHeight) {
    picture_ = picture;
    source_ = true;
    fullFrame_ = fullFrame;
    windowHeight_ = windowHeight;
    update();
}

void VideoShow::clear() {
    picture_ = QImage();
    update();
}

void VideoShow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The black fill comes first, so any part the picture does not cover stays black, including
    // when there is no picture at all.
    p.fillRect(rect(), Qt::black);
    if (picture_.isNull()) return;
    if (source_) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (fullFrame_) {
            p.drawImage(rect(), picture_);
        } else {
            const int h = windowHeight_ > 0 ? windowHeight_ : height();
            // The band runs from h/6+2 to 5h/6+2. With h = 360, top is 62 and bottom is 302,
            // giving a 240-pixel band with grey above and below it.
            const int top = h / 6 + 2, bottom = 5 * h / 6 + 2;
            p.fillRect(QRect(0, 0, width(), top), QColor(64, 64, 64));
            p.fillRect(QRect(0, bottom, width(), height() - bottom), QColor(64, 64, 64));
            p.drawImage(QRect(0, top, width(), bottom - top), picture_);
        }
        return;
    }
    if (!keep_) {
        // The picture at its display aspect, as large as the area allows,
        // with black bars where the area's shape differs.
        const double aspect = aspect_ > 0 ? aspect_ : double(picture_.width()) / std::max(1, picture_.height());
        // The picture first takes the full width. If it is then too tall, it takes the full height
        // instead. In a 640x360 area at 4:3, h would be 480 > 360, so the picture becomes 480x360
        // at x = 80.
        int w = width(), h = static_cast<int>(std::lround(w / aspect));
        if (h > height()) {
            h = height();
            w = static_cast<int>(std::lround(h * aspect));
        }
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect((width() - w) / 2, (height() - h) / 2, w, h), picture_);
        return;
    }
    // The custom crop keeps the picture's proportions: 1:1 when it fits,
    // else scaled to the area's width or height, centred on a hatched ground.
    p.fillRect(rect(), QBrush(Qt::black, Qt::DiagCrossPattern));
    QSize size = picture_.size();
    // A picture is only scaled down, never up. A 720x576 picture in a 480x360 area becomes
    // 450x360, centred at x = 15.
    if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture_);
}

void TOurSkinPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setPen(palette().mid().color());
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // With no source, no clip list or no duration, only the frame is drawn. The duration check
    // also keeps the divisions below away from zero.
    if (!open_ || !clips_ || duration_ <= 0) return;
    for (const ClipInfo& c : *clips_) {
        if (!c.checked || c.startSeconds >= c.endSeconds) continue;
        // Times map onto the width minus a 2-pixel margin on each side. With width 404 and a 120 s
        // title, a clip from 30 to 60 s spans x0 = 102 and x1 = 200.
        const int x0 = static_cast<int>((width() - 4) * (c.startSeconds / duration_)) + 2;
        const int x1 = static_cast<int>((width() - 4) * (c.endSeconds / duration_));
        p.fillRect(QRect(QPoint(x0, 2), QPoint(x1, height() - 2)), QColor(128, 128, 255));
    }
}

// ---------------------------------------------------------------- window

TQorvaDVD2VCDForm::TQorvaDVD2VCDForm(Engines& engines, const Settings& settings, std::vector<std::string> sources,
                                     std::string outputName, std::set<std::string> given, QWidget* parent)
    : QMainWindow(parent),
      engines_(engines),
      given_(std::move(given)),
      sources_(std::move(sources)),
      outputName_(std::move(outputName)),
      source_(engines.decoder()) {
    // Only the input, output and lame parts are taken from the given settings.
    settings_.input = settings.input;
    settings_.output = settings.output;
    settings_.lame = settings.lame;
    // The working picture size is the item's resolution in whole
    // macroblocks: what the preview shows is what the conversion writes.
    width_ = std::max(16, settings_.output.Width / 16 * 16);
    // The size is rounded down to whole 16-pixel macroblocks, with 16 as the minimum: 720 stays
    // 720, 350 becomes 336, and 10 becomes 16.
    height_ = std::max(16, settings_.output.Height / 16 * 16);
    setWindowTitle(productTitle());
    buildControls();
    // The timer is started only when a conversion starts, and finished stops it.
    poll_ = new QTimer(this);
    poll_->setInterval(100);
    connect(poll_, &QTimer::timeout, this, [this] { pollWorker(); });
    // Navigation stays disabled until openSource has opened a title.
    setControlsEnabled(false);
    // UM_OPEN_SOURCE: the window opens its source once it is on the screen.
    QTimer::singleShot(0, this, [this] { openSource(); });
}

TQorvaDVD2VCDForm::~TQorvaDVD2VCDForm() {
    // The loop below ends only once finished has reset run_, so finished must still be reachable
    // through the event loop while the window is being destroyed.
    if (run_) {
        process().stop.request();
        // A question of an engine waits for this thread: serve it until the worker has ended.
        while (run_) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        run_.reset();
    }
}

// The object names given here matter: setControlsEnabled finds the navigation controls by the
// names listed in kNavigation, so renaming a control takes it out of enabling and disabling.
void TQorvaDVD2VCDForm::buildControls() {
    auto* menuFile = menuBar()->addMenu(QStringLiteral("&File"));
    openAction_ = menuFile->addAction(QStringLiteral("&Open ..."), this, [this] {
        if (converting()) return;  // the decoder is the worker's until it ends
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(),
                                                          QStringLiteral("MPEG files (*.mpg *.mpeg *.vob *.m2v *.m2p);;All files (*)"));
        if (file.isEmpty()) return;
        sources_ = {file.toStdString()};
        // openSource replaces clips_ with the clip list of the new title, so the old list is
        // copied first and put back afterwards.
        const std::vector<ClipInfo> keep = clips_;
        openSource();
        if (!keep.empty()) {
            clips_ = keep;  // "Open ..." keeps the clip list
            fillClipList();
        }
    });

    auto* menuOption = menuBar()->addMenu(QStringLiteral("&Option"));
    menuOption->addAction(QStringLiteral("Output Setting"), this, [this] { outputSettingClicked(); })
        ->setObjectName(QStringLiteral("OutputSetting1"));

    auto* central = new QWidget(this);
    auto* top = new QHBoxLayout(central);

    // Left: the picture, the slider and the navigation.
    auto* left = new QVBoxLayout;
    video_ = new VideoShow(central);
    video_->setObjectName(QStringLiteral("VideoShow"));
    video_->setMinimumSize(480, 360);
    video_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A click on the picture gives the window the keys that move through the title.
    video_->setFocusPolicy(Qt::ClickFocus);
    left->addWidget(video_, 1);
    trackBar_ = new QSlider(Qt::Horizontal, central);
    trackBar_->setObjectName(QStringLiteral("TrackBar1"));
    // Positions run from 0 to 500. Position p means p/500 of the title, which sliderChanged
    // computes as p * duration * 0.002.
    trackBar_->setRange(0, 500);
    // eventFilter swaps the slider's own keys for whole-second steps.
    trackBar_->installEventFilter(this);
    left->addWidget(trackBar_);
    strip_ = new TOurSkinPanel(central);
    strip_->setObjectName(QStringLiteral("GaugePanel"));
    strip_->setFixedHeight(12);
    left->addWidget(strip_);
    auto* nav = new QHBoxLayout;
    prevBtn_ = new QPushButton(QStringLiteral("◀ 1 s"), central);
    prevBtn_->setObjectName(QStringLiteral("PrevBtn"));
    nextBtn_ = new QPushButton(QStringLiteral("1 s ▶"), central);
    nextBtn_->setObjectName(QStringLiteral("NextBtn"));
    jumpEdit_ = new QLineEdit(QStringLiteral("00:00:00"), central);
    jumpEdit_->setObjectName(QStringLiteral("JumpToTimeEdit"));
    // The mask allows digits only. parseClock reads the text, and jumpSeconds treats text it
    // cannot parse as 0.
    jumpEdit_->setInputMask(QStringLiteral("99:99:99"));
    jumpEdit_->setMaximumWidth(90);
    jumpBtn_ = new QPushButton(QStringLiteral("Jump"), central);
    jumpBtn_->setObjectName(QStringLiteral("JumpToBtn"));
    totalTime_ = new QLabel(QStringLiteral("/ 00:00:00"), central);
    totalTime_->setObjectName(QStringLiteral("TotalTimeLabel"));
    nav->addWidget(prevBtn_);
    nav->addWidget(jumpEdit_);
    nav->addWidget(totalTime_);
    nav->addWidget(jumpBtn_);
    nav->addWidget(nextBtn_);
    nav->addStretch(1);
    left->addLayout(nav);
    top->addLayout(left, 3);

    // Right: the clip list and what makes clips.
    auto* box = new QGroupBox(QStringLiteral("Clip List"), central);
    auto* right = new QVBoxLayout(box);
    clipList_ = new QListWidget(box);
    clipList_->setObjectName(QStringLiteral("ClipListBox"));
    right->addWidget(clipList_, 1);
    auto* range = new QGridLayout;
    startEdit_ = new QLineEdit(QStringLiteral("00:00:00"), box);
    startEdit_->setObjectName(QStringLiteral("StartTimeEdit"));
    startEdit_->setInputMask(QStringLiteral("99:99:99"));
    endEdit_ = new QLineEdit(QStringLiteral("00:00:00"), box);
    endEdit_->setObjectName(QStringLiteral("EndTimeEdit"));
    endEdit_->setInputMask(QStringLiteral("99:99:99"));
    range->addWidget(new QLabel(QStringLiteral("From"), box), 0, 0);
    range->addWidget(startEdit_, 0, 1);
    range->addWidget(new QLabel(QStringLiteral("To"), box), 1, 0);
    range->addWidget(endEdit_, 1, 1);
    right->addLayout(range);
    auto* clipButtons = new QHBoxLayout;
    createBtn_ = new QPushButton(QStringLiteral("Create clip"), box);
    createBtn_->setObjectName(QStringLiteral("CreateClipBtn"));
    deleteBtn_ = new QPushButton(QStringLiteral("Delete clip"), box);
    deleteBtn_->setObjectName(QStringLiteral("DelClipBtn"));
    clipButtons->addWidget(createBtn_);
    clipButtons->addWidget(deleteBtn_);
    right->addLayout(clipButtons);
    hideMain_ = new QCheckBox(QStringLiteral("Hide Main Window"), box);
    hideMain_->setObjectName(QStringLiteral("MainHideCheckBox"));
    right->addWidget(hideMain_);
    convertBtn_ = new QPushButton(QStringLiteral("Convert"), box);
    convertBtn_->setObjectName(QStringLiteral("ConvertBtn"));
    convertBtn_->setMinimumHeight(36);
    right->addWidget(convertBtn_);
    top->addWidget(box, 1);
    setCentralWidget(central);

    gauge_ = makeGauge(this);
    totalStatus_ = new QLabel(this);
    totalStatus_->setObjectName(QStringLiteral("TotalStatusPanel"));
    capacity_ = new QLabel(this);
    capacity_->setObjectName(QStringLiteral("CapacityText"));
    // totalStatus_ shows the selected clip's range, and capacity_ shows the run's text and its
    // final status.
    statusBar()->addWidget(totalStatus_, 1);
    statusBar()->addWidget(capacity_, 1);
    statusBar()->addPermanentWidget(gauge_);

    // Every setValue made by code blocks this signal, so only a user's move of the slider seeks.
    connect(trackBar_, &QSlider::valueChanged, this, [this](int v) { sliderChanged(v); });
    connect(jumpBtn_, &QPushButton::clicked, this, [this] { jumpTo(jumpSeconds()); });
    connect(jumpEdit_, &QLineEdit::returnPressed, this, [this] { jumpTo(jumpSeconds()); });
    connect(prevBtn_, &QPushButton::clicked, this, [this] { stepSeconds(-1); });
    connect(nextBtn_, &QPushButton::clicked, this, [this] { stepSeconds(1); });
    connect(createBtn_, &QPushButton::clicked, this, [this] { createClip(); });
    connect(deleteBtn_, &QPushButton::clicked, this, [this] { deleteClip(); });
    connect(convertBtn_, &QPushButton::clicked, this, [this] { convertClicked(); });
    // The setCheckState calls in fillClipList also fire itemChanged; clipChecked ignores them
    // while filling_ is set.
    connect(clipList_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { clipChecked(item); });
    connect(clipList_, &QListWidget::currentRowChanged, this, [this](int) { clipSelected(); });
    connect(clipList_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int row = clipList_->row(item);
        // The row check guards the index into clips_, whose rows match the list's rows.
        if (row >= 0 && row < static_cast<int>(clips_.size())) jumpTo(clips_[static_cast<std::size_t>(row)].startSeconds);
    });
    connect(hideMain_, &QCheckBox::toggled, this, [this](bool on) {
        // hideMainWindow may be empty. raise keeps this window in front after the main window is
        // hidden or shown.
        if (hideMainWindow) hideMainWindow(on);
        raise();
    });
}

// ---------------------------------------------------------------- opening

void TQorvaDVD2VCDForm::openSource() {
    DecoderSession& d = engines_.decoder();
    // Any open decoder is closed, and the title pointer dropped, before reopening, so nothing
    // reads the old title table during the open.
    if (d.isOpen()) d.close();
    state_.decoderOpen = 0;
    title_ = nullptr;
    ProgressRoute route(gauge_, capacity_);
    const bool ok = openDecoder();
    // The slider is reset without its signal, so no seek runs while no title is open.
    trackBar_->blockSignals(true);
    trackBar_->setValue(0);
    trackBar_->blockSignals(false);
    position_ = 0;
    if (ok && title_) {
        // makeClipList builds the list for the title. deleteClip treats its row 0 as the "convert
        // all" item.
        clips_ = makeClipList(*title_, duration_);
        fillClipList();
        setControlsEnabled(true);
    } else {
        clips_.clear();
        fillClipList();
        setControlsEnabled(false);
        video_->clear();
    }
    totalTime_->setText(QStringLiteral("/ ") + qs(clockCaption(static_cast<unsigned>(duration_))));
    // The strip keeps a pointer to the member clips_ and is repainted through update whenever the
    // list changes.
    strip_->setClips(&clips_, duration_, decoderOpen());
    if (sourceOpened) sourceOpened(ok && title_);
}

bool TQorvaDVD2VCDForm::openDecoder() {
    DecoderSession& d = engines_.decoder();
    // Every path reaches restoreOverrideCursor before returning. An early return added above that
    // point would leave the wait cursor showing.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A row's title was settled when it was added; a source opened alone
    // takes its main title.
    const auto howToChooseTitle =
        given_.count("Pgc") ? std::nullopt
                            : std::optional<std::string_view>("see `qorva info`; the main window's wizard takes another");
    bool ok = source_.open(sources_, 0, settings_.input, howToChooseTitle);
    // Chapter volumes are cleared before planning, so the plan made next takes none from an
    // earlier source.
    settings_.output.chapterVolumes.clear();
    // The preview shows what the conversion writes: the planner's choices for
    // this source (NTSC form, aspect, size), the decoder opened at its rate.
    std::optional<ConversionPlan> plan = ok ? planFor({}, false) : std::nullopt;
    if (plan) {
        ok = source_.prepare(*plan);
        takePlan(*plan);
    }
    QApplication::restoreOverrideCursor();
    state_.decoderOpen = ok ? 1 : 0;
    if (!ok) return false;
    // The title index comes from settings_.input.Pgc, which takePlan may have just replaced, so
    // this line must come after takePlan.
    StreamTitle& title = d.table().titles[static_cast<std::size_t>(settings_.input.Pgc)];
    // A title without a playing time is taken as six seconds long.
    if (title.totalSeconds <= 0) title.totalSeconds = 6.0;
    title_ = &title;
    duration_ = title.totalSeconds;
    sourceWidth_ = source_.facts().width;
    sourceHeight_ = source_.facts().height;
    chroma_ = source_.facts().chromaFormat;
    // The remembered sector and the seek sector both start at the beginning of the title.
    rememberedSector_ = titleStartSector(title);
    state_.seekSector = rememberedSector_;
    // When allocation or fit setup fails, the planes are released. redrawCurrentFrame then sees a
    // null first plane and shows only the last preview picture. The open still counts as
    // successful.
    if (!planes_.allocate(width_, height_, chroma_) ||
        !fit_.setup(sourceWidth_, sourceHeight_, chroma_, width_, height_, settings_.output, settings_.input, aspect_)) {
        planes_.release();
    }
    state_.previewEnabled = 1;
    pictureTime_ = 0.0;
    redrawCurrentFrame();
    return true;
}

void TQorvaDVD2VCDForm::fillClipList() {
    // While filling_ is set, clipChecked ignores the itemChanged signals that setCheckState fires
    // here.
    filling_ = true;
    clipList_->clear();
    for (const ClipInfo& c : clips_) {
        auto* item = new QListWidgetItem(qs(c.caption), clipList_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(c.checked ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
    // Clearing the list drops the selection, so Delete waits for a new selection.
    deleteBtn_->setEnabled(false);
    strip_->update();
}

void TQorvaDVD2VCDForm::setControlsEnabled(bool enabled) {
    // A name that matches no child is skipped without notice.
    for (const char* name : kNavigation)
        if (auto* w = findChild<QWidget*>(QString::fromLatin1(name))) w->setEnabled(enabled);
    if (enabled) deleteBtn_->setEnabled(clipList_->currentRow() >= 0);
    // Convert stays enabled during a conversion, because it then acts as Stop.
    convertBtn_->setEnabled(enabled || converting_);
}

void TQorvaDVD2VCDForm::setBusy(bool busy) {
    converting_ = busy;
    // File > Open would close the decoder under the worker.
    openAction_->setEnabled(!busy && !run_);
    setControlsEnabled(!busy && decoderOpen());
    // setControlsEnabled may have just disabled it; the button is enabled again because while busy
    // it is Stop.
    convertBtn_->setEnabled(true);
}

// ---------------------------------------------------------------- navigation

unsigned TQorvaDVD2VCDForm::jumpSeconds() const {
    return parseClock(jumpEdit_->text().toStdString()).value_or(0);
}

void TQorvaDVD2VCDForm::seekTo(double seconds) {
    if (!title_) return;
    // At the very end there is no picture left to show: the last ones are shown.
    seconds = std::clamp(seconds, 0.0, std::max(0.0, duration_ - 0.1));
    // A time that maps to no sector leaves the position and the picture unchanged.
    if (timeToSector(*title_, duration_, seconds) < 0) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TimeSeek landed = seekToTime(engines_.decoder(), *title_, duration_, seconds);
    QApplication::restoreOverrideCursor();
    // position_ keeps the time that was asked for, while pictureTime_ keeps the time the decoder
    // actually reached.
    position_ = seconds;
    pictureTime_ = landed.landed;
    state_.seekSector = rememberedSector_ = landed.sector;
    state_.decoderOpen = landed.open ? 1 : 0;
    // If the seek left the decoder closed, navigation is disabled rather than redrawn.
    if (decoderOpen()) redrawCurrentFrame();
    else setControlsEnabled(false);
}

void TQorvaDVD2VCDForm::sliderChanged(int position) {
    // During a conversion, pollWorker moves the slider to show progress. navigating_ stops
    // jumpTo's own updates from seeking a second time.
    if (!decoderOpen() || converting_ || navigating_) return;
    navigating_ = true;
    // With position 250 and a 120 s title, t = 250 * 120 * 0.002 = 60 s.
    const double t = position * duration_ * 0.002;
    seekTo(t);
    // The time edit follows the slider, whatever moved it.
    jumpEdit_->setText(qs(clockCaption(decoderOpen() ? static_cast<unsigned>(t) : 0)));
    navigating_ = false;
}

void TQorvaDVD2VCDForm::jumpTo(unsigned seconds) {
    if (!decoderOpen() || navigating_) return;
    // Times past the end are refused with a message. A time exactly equal to the duration is
    // clamped later by seekTo.
    if (seconds > duration_) {
        askUser("The time " + clockCaption(seconds) + " lies past the end of the title (" +
                    clockCaption(static_cast<unsigned>(duration_)) + ").",
                "ERROR", MB_OK | MB_ICONERROR);
        return;
    }
    navigating_ = true;
    jumpEdit_->setText(qs(clockCaption(seconds)));
    trackBar_->blockSignals(true);
    // With 60 s of a 120 s title, the slider goes to 250. Its signal is blocked so sliderChanged
    // does not seek again.
    trackBar_->setValue(duration_ > 0 ? static_cast<int>(seconds * 500 / duration_) : 0);
    trackBar_->blockSignals(false);
    seekTo(seconds);
    navigating_ = false;
}

void TQorvaDVD2VCDForm::stepSeconds(int delta) {
    if (!decoderOpen()) return;
    // Steps start from the time shown in the edit, not from position_.
    const long now = static_cast<long>(jumpSeconds());
    long t = now + delta;
    if (delta < -1 || delta > 1) {
        // The longer steps stop at the first and the last second.
        t = std::clamp(t, 0L, std::max(0L, static_cast<long>(std::ceil(duration_)) - 1));
        if (t == now) return;
    } else if (t < 0 || t >= duration_) {
        return;  // one second before the start or past the end does nothing
    }
    jumpTo(static_cast<unsigned>(t));
}

bool TQorvaDVD2VCDForm::navigationKey(int key) {
    // The result is true whenever the key is one of these, even if the step ends up doing nothing,
    // so callers treat the key as used.
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_Right: stepSeconds(1); return true;
    case Qt::Key_Left: stepSeconds(-1); return true;
    case Qt::Key_PageUp: stepSeconds(-10); return true;
    case Qt::Key_PageDown: stepSeconds(10); return true;
    case Qt::Key_Home: jumpTo(0); return true;
    // With a 95.5 s title, End jumps to static_cast<unsigned>(94.5), which is 94.
    case Qt::Key_End: jumpTo(duration_ >= 1 ? static_cast<unsigned>(duration_ - 1) : 0); return true;
    default: return false;
    }
}

void TQorvaDVD2VCDForm::keyPressEvent(QKeyEvent* event) {
    // Keys go to the base class during a conversion, while one of the time edits has focus so the
    // key edits its text, or when the key is not a navigation key.
    if (converting_ || jumpEdit_->hasFocus() || startEdit_->hasFocus() || endEdit_->hasFocus() ||
        !navigationKey(event->key()))
        QMainWindow::keyPressEvent(event);
}

bool TQorvaDVD2VCDForm::eventFilter(QObject* watched, QEvent* event) {
    // The slider's own keys would move it by a five-hundredth of the title
    // (End past the last picture): they move by whole seconds instead.
    if (watched == trackBar_ && event->type() == QEvent::KeyPress && !converting_) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Up and Down are swallowed without moving anything.
        if (key == Qt::Key_Up || key == Qt::Key_Down) return true;
        if (navigationKey(key)) return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- painting

void TQorvaDVD2VCDForm::paintWorking(const std::uint8_t* const planes[3], int width, int height) {
    // A minimized window skips building the image. preview_ then keeps the previous picture.
    if (isMinimized() || width <= 0 || height <= 0) return;
    preview_ = imageOf(planes[0], planes[1], planes[2], width, height);
    // Ratio 4 selects VideoShow's branch that keeps the picture's proportions.
    video_->setPicture(preview_, settings_.output.Ratio == 4, displayAspect());
}

void TQorvaDVD2VCDForm::redrawCurrentFrame() {
    DecoderSession& d = engines_.decoder();
    // An audio-only decoder has no picture, so the last one drawn stays on screen.
    if (!decoderOpen() || d.mode() == DecoderMode::AudioOnly) return;
    FrameDescriptor f;
    int w = 0, h = 0;
    // In any of these cases the last preview is repainted. chroma_ must be 1 because the planes
    // below are built at half width and half height.
    if (!state_.previewEnabled.load() || !d.peekFrame(f, w, h) || !planes_.picture().plane[0].data || chroma_ != 1) {
        if (!preview_.isNull()) video_->setPicture(preview_, settings_.output.Ratio == 4, displayAspect());
        return;
    }
    // With a custom crop at Ratio 4, the whole source frame is shown without fitting, so the crop
    // is chosen on it.
    if (settings_.output.customCrop && settings_.output.Ratio == 4) {
        // The crop is chosen on the whole source picture.
        video_->setSourcePicture(imageOf(f.y, f.u, f.v, w, h), settings_.output.fullFramePreview != 0, video_->height());
        return;
    }
    FitPictureIn in;
    in.plane[0] = {f.y, w, h, w};
    // The two colour planes are half the luma size: a 720x480 frame gives 360x240.
    in.plane[1] = {f.u, w / 2, h / 2, w / 2};
    in.plane[2] = {f.v, w / 2, h / 2, w / 2};
    // If the fit fails, the picture on screen is left as it was.
    if (!fit_.fit(in, planes_.picture())) return;
    const std::uint8_t* planes[3];
    for (int p = 0; p < 3; ++p) planes[p] = planes_.picture().plane[p].data;
    paintWorking(planes, width_, height_);
}

// ---------------------------------------------------------------- clips

void TQorvaDVD2VCDForm::createClip() {
    if (!decoderOpen() || !title_) return;
    const auto s = parseClock(startEdit_->text().toStdString());
    const auto e = parseClock(endEdit_->text().toStdString());
    NewClip made = makeUserClip(*title_, duration_, s.value_or(0), e.value_or(0));
    // If either time does not parse, this refusal replaces whatever makeUserClip returned, even
    // though that call ran with 0 in place of the missing time.
    if (!s || !e) made = {std::nullopt, "Invalid range of clip time!"};
    if (!made.clip) {
        askUser(made.refusal, "ERROR", MB_OK | MB_ICONERROR);
        return;
    }
    // The new clip goes at the end of the list, and the list is rebuilt from clips_.
    clips_.push_back(*made.clip);
    fillClipList();
}

void TQorvaDVD2VCDForm::deleteClip() {
    const int row = clipList_->currentRow();
    if (row < 0) return;
    // Row 0 is the whole title and cannot be deleted.
    if (row == 0) {
        askUser("Can't delete 'convert all' item!", "ERROR", MB_OK | MB_ICONERROR);
        return;
    }
    // The clip and its list row are removed at the same index, so the two stay aligned.
    clips_.erase(clips_.begin() + row);
    filling_ = true;
    delete clipList_->takeItem(row);
    filling_ = false;
    strip_->update();
    // clipSelected is called directly to update the Delete button and the status line for the row
    // that is now current.
    clipSelected();
}

void TQorvaDVD2VCDForm::clipChecked(QListWidgetItem*) {
    if (filling_) return;
    // Every row's check state is copied, not just the item that changed, up to the shorter of the
    // two lengths.
    for (int k = 0; k < clipList_->count() && k < static_cast<int>(clips_.size()); ++k)
        clips_[static_cast<std::size_t>(k)].checked = clipList_->item(k)->checkState() == Qt::Checked ? 1 : 0;
    strip_->update();
}

void TQorvaDVD2VCDForm::clipSelected() {
    const int row = clipList_->currentRow();
    deleteBtn_->setEnabled(row >= 0 && !converting_);
    if (row < 0 || row >= static_cast<int>(clips_.size())) {
        totalStatus_->clear();
        return;
    }
    const ClipInfo& c = clips_[static_cast<std::size_t>(row)];
    totalStatus_->setText(QStringLiteral("Clip: From ") + qs(clockCaption(c.startSeconds)) + QStringLiteral(" to ") +
                          qs(clockCaption(c.endSeconds)));
}

// ---------------------------------------------------------------- converting

void TQorvaDVD2VCDForm::takePlan(const ConversionPlan& plan) {
    settings_.input = plan.job.input;
    settings_.output.Ratio = plan.job.output.Ratio;
    settings_.output.customCrop = plan.job.output.customCrop;
    aspect_ = plan.job.aspect;
    width_ = plan.job.width;
    height_ = plan.job.height;
}

std::optional<ConversionPlan> TQorvaDVD2VCDForm::planFor(const std::vector<ClipInfo>& clips, bool showRefusal) {
    PlanRequest request;
    request.settings = settings_;
    request.given = given_;
    request.type = settings_.output.MpegStream;
    request.clips = clips;
    // Chapter volumes go into the request only in split mode 6.
    if (settings_.output.SplitMode == 6) request.chapterVolumes = settings_.output.chapterVolumes;
    request.outputPath = outputName_;
    PlanResult planned = planConversion(request, source_.facts());
    // A refusal is shown only when the caller asks for it and the planner gave a reason.
    if (!planned.plan && showRefusal && !planned.refusal.empty())
        askUser(planned.refusal, langTitle(ERROR_SECTION), MB_OK | MB_ICONERROR);
    return std::move(planned.plan);
}

void TQorvaDVD2VCDForm::convertClicked() {
    // This guard lets the button work as Stop even after the decoder has closed.
    if (!decoderOpen() && !converting_) return;
    // While a conversion runs the button reads "&Stop".
    if (converting_) {
        process().stop.request();
        return;
    }
    bool any = false;
    for (const ClipInfo& c : clips_) any = any || c.checked;
    if (!any) {
        // Answering OK checks row 0, the whole title, which openSource's clip list provides.
        if (askUser("No clip is selected,do you want to convert all?", "QUERY", MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return;
        clips_[0].checked = 1;
        fillClipList();
    }
    const OutputSettings& o = settings_.output;
    // Split modes 1 to 5 cannot be combined with two passes for stream type 2.
    if (o.SplitMode >= 1 && o.SplitMode <= 5 && o.Enable2Pass && o.MpegStream == 2) {
        askUser(errorText(Msg::NoSplitWithTwoPasses), langTitle(ERROR_SECTION), MB_OK | MB_ICONERROR);
        return;
    }
    std::optional<ConversionPlan> plan = planFor(clips_, true);
    if (!plan) return;
    // One writer per output, and every question before the start: the worker
    // then never waits on this window.
    if (const std::string why = claimOutputs(*plan, lock_); !why.empty()) {
        askUser(why, langTitle(ERROR_SECTION), MB_OK | MB_ICONERROR);
        return;
    }
    ResumePoint resume = planResume(*plan, source_.facts());
    if (!resume.refusal.empty()) {
        askUser(resume.refusal, langTitle(ERROR_SECTION), MB_OK | MB_ICONERROR);
        lock_.release();
        return;
    }
    // A resume state already marked complete leaves nothing to convert, so only the note is shown.
    if (resume.state.complete) {
        askUser(resume.note, "Convert", MB_OK | MB_ICONINFORMATION);
        lock_.release();
        return;
    }
    if (!confirmConversion(*plan, resume.keep) || !source_.prepare(*plan)) {
        lock_.release();
        return;
    }
    // A new run: the Stop of the last one is over.
    process().stop.clear();
    failed_ = false;
    completeSaid_ = false;
    lastMessage_.clear();
    capacity_->clear();
    // previewSeen_ is reset to 0 for the new run, which pollWorker passes to takePreview.
    previewSeen_ = 0;
    // run_ is set before setBusy, so setBusy keeps File > Open disabled.
    run_ = std::make_unique<ConversionRun>(engines_, *plan, std::move(resume.state));
    converting_ = true;
    setBusy(true);
    convertBtn_->setText(QStringLiteral("&Stop"));
    // The timer starts before the worker, so the first status is read within about 100 ms.
    poll_->start();
    run_->start(*this, state_);
}

void TQorvaDVD2VCDForm::post(std::function<void()> handler) {
    // The handler runs later on this window's thread, through the event loop, whatever thread
    // posts it.
    QMetaObject::invokeMethod(this, [h = std::move(handler)] { h(); }, Qt::QueuedConnection);
}

bool TQorvaDVD2VCDForm::onHostThread() const { return QThread::currentThread() == thread(); }

void TQorvaDVD2VCDForm::pollWorker() {
    if (!run_) return;
    const ConvertStatus status = run_->status();
    // The done count is capped at the gauge's maximum.
    gauge_->setValue(static_cast<int>(std::min<std::int64_t>(status.framesDone, gauge_->maximum())));
    trackBar_->blockSignals(true);
    // The slider's signal is blocked, so showing progress does not seek.
    trackBar_->setValue(status.position);
    trackBar_->blockSignals(false);
    PreviewPicture picture;
    if (run_->takePreview(previewSeen_, picture)) {
        const WorkingPicture w = picture.view();
        paintWorking(w.plane, w.width, w.height);
        // The capacity text is updated only when a new preview picture is taken.
        if (!status.text.empty()) capacity_->setText(QString::fromStdString(status.text));
    }
}

void TQorvaDVD2VCDForm::progressStart(std::int64_t total) {
    // Totals above 2147483647 are capped to fit the gauge's int range.
    gauge_->setRange(0, static_cast<int>(std::min<std::int64_t>(total, 2147483647)));
    gauge_->setValue(0);
    gauge_->setFormat(QStringLiteral("%p%"));
    gauge_->setTextVisible(true);
}

// State 1 only records that completion was announced. Any other state sets the button text, and
// only state 2 makes the window busy.
void TQorvaDVD2VCDForm::convertState(int state, const char* text) {
    if (state == 1) {
        // Said once the run has ended: only then is it known whether the
        // files are whole, stopped short or failed.
        completeSaid_ = true;
        return;
    }
    // "&Stop" and "Convert" name the button; the & marks its shortcut.
    convertBtn_->setText(QString::fromUtf8(text));
    setBusy(state == 2);
}

void TQorvaDVD2VCDForm::redraw() { redrawCurrentFrame(); }

int TQorvaDVD2VCDForm::messageBox(std::string_view text, std::string_view caption, unsigned style) {
    // The status line of a failed run repeats its error.
    if ((style & 0xF0) == MB_ICONERROR || buttonsOf(style) == MB_OK) lastMessage_ = std::string(text);
    // On this thread, the program's message boxes, over this window.
    return hostPrompt ? hostPrompt->show(text, caption, style) : safeAnswer(style);
}

void TQorvaDVD2VCDForm::finished() {
    // The timer stops first, so pollWorker is not called again by it while run_ is being read and
    // reset.
    poll_->stop();
    bool stopped = false;
    QString written;  // where the files went
    if (run_) {
        run_->join();
        pollWorker();  // the last figures
        failed_ = run_->failed();
        // The stop flag is read here, before it can be cleared: convertClicked clears it at the
        // start of the next run.
        stopped = process().stop.requested();
        const std::vector<VolumeWritten> volumes = run_->figures().volumes;
        if (!volumes.empty()) {
            written = qs(volumes.front().fileName);
            if (volumes.size() > 1) written += QStringLiteral(" and %1 more").arg(volumes.size() - 1);
        }
        // A whole new set: the volumes of an older, longer one go.
        if (!failed_ && !stopped) removeOlderSet(run_->plan(), run_->figures(), run_->startTime());
    }
    // Everything needed from the run (figures, plan, failure, start time) is read before this
    // reset.
    run_.reset();
    lock_.release();
    converting_ = false;
    QString status;
    if (failed_) {
        QString why = QString::fromStdString(lastMessage_).section(QLatin1Char('\n'), 0, 0).trimmed();
        status = why.isEmpty() ? QStringLiteral("Convert failed") : QStringLiteral("Convert failed: ") + why;
    } else if (stopped) {
        status = QStringLiteral("Convert stopped");
        if (!written.isEmpty()) status += QStringLiteral(": ") + written;
    } else if (completeSaid_) {
        status = QStringLiteral("Convert complete");
        if (!written.isEmpty()) status += QStringLiteral(": ") + written;
    }
    capacity_->setText(status);
    openAction_->setEnabled(true);
    // The position is restored before the controls are re-enabled.
    restorePosition();
    setControlsEnabled(decoderOpen());
    strip_->setClips(&clips_, duration_, decoderOpen());
    // closeWhenDone_ is set by closeEvent when the user agreed to stop and close.
    if (closeWhenDone_) close();
}

void TQorvaDVD2VCDForm::restorePosition() {
    DecoderSession& d = engines_.decoder();
    // No reopening when there is no title, or when the window is about to close.
    if (!title_ || closeWhenDone_) return;
    // The whole title runs the decoder to its end, which closes it: opened
    // again from the same parameters, so the window is usable as before.
    if (!decoderOpen() || !d.isOpen()) state_.decoderOpen = d.reopen() ? 1 : 0;
    if (!decoderOpen()) return;
    state_.previewEnabled = 1;
    // Seeks back to the time shown before the run, then brings the slider and the edit to match it
    // without seeking again.
    seekTo(position_);
    trackBar_->blockSignals(true);
    trackBar_->setValue(duration_ > 0 ? static_cast<int>(position_ * 500 / duration_) : 0);
    trackBar_->blockSignals(false);
    jumpEdit_->setText(qs(clockCaption(static_cast<unsigned>(position_))));
}

void TQorvaDVD2VCDForm::outputSettingClicked() {
    if (converting()) return;
    TQorvaOutputSettingForm dialog(settings_.output, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const OutputSettings edited = dialog.values();
    // Only these four fields are compared, so only they can be added to given_.
    std::set<std::string> changed;
    const OutputSettings& o = settings_.output;
    if (edited.VideoBitRate != o.VideoBitRate) changed.insert("VideoBitRate");
    if (edited.AudioBitRate != o.AudioBitRate) changed.insert("AudioBitRate");
    if (edited.Width != o.Width) changed.insert("Width");
    if (edited.Height != o.Height) changed.insert("Height");
    applyOutputSettings(edited, changed);
}

void TQorvaDVD2VCDForm::applyOutputSettings(const OutputSettings& output, const std::set<std::string>& changed) {
    const int oldType = settings_.output.MpegStream;
    settings_.output = output;
    // The values set here are the user's: the planner keeps them.
    given_.insert(changed.begin(), changed.end());
    // On a change of stream type within 0 to 2, the output name takes that type's extension.
    if (output.MpegStream != oldType && output.MpegStream >= 0 && output.MpegStream < 3) {
        std::filesystem::path name(outputName_);
        name.replace_extension(kOutputTypes[output.MpegStream].extension);
        outputName_ = name.string();
    }
    // With the decoder closed, the settings are only stored and are used at the next open.
    if (!decoderOpen()) return;
    // The working size follows the settings: what the preview shows is what
    // the conversion writes.
    std::optional<ConversionPlan> plan = planFor({}, true);
    if (!plan) return;
    // If prepare fails, the decoder counts as closed and navigation is disabled.
    if (!source_.prepare(*plan)) {
        state_.decoderOpen = 0;
        setControlsEnabled(false);
        return;
    }
    takePlan(*plan);
    // Same as in openDecoder: a failed allocation or fit setup releases the planes, and the
    // preview keeps its last picture.
    if (!planes_.allocate(width_, height_, chroma_) ||
        !fit_.setup(sourceWidth_, sourceHeight_, chroma_, width_, height_, settings_.output, settings_.input, aspect_))
        planes_.release();
    // The seek redraws the current time at the new working size.
    seekTo(position_);
}

void TQorvaDVD2VCDForm::closeEvent(QCloseEvent* event) {
    // Closing stops a running conversion first, when the user agrees; the
    // window closes once the worker has ended.
    if (converting()) {
        // The close is ignored here. When the user agrees, finished later calls close, once the
        // worker has ended.
        event->ignore();
        if (askUser("Stop the conversion and close?", "Qorva", MB_YESNO | MB_ICONQUESTION) == IDYES) {
            closeWhenDone_ = true;
            process().stop.request();
        }
        return;
    }
    // Passing false to the same callback the checkbox uses undoes a hidden main window.
    if (hideMainWindow) hideMainWindow(false);
    if (store) store->saveGeometry(*this, "Preview");
    event->accept();
}

}  // namespace qorva
