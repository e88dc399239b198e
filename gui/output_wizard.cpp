/*
 * A three-page wizard edits one VobItem's settings. The first page covers the input choices
 * (segment, angle, frame rate, track, subtitle, deinterlace filter), the second covers the output
 * type with its MPEG or AVI panel, size, ratio or custom crop and file name, and the third covers
 * volume splitting. The constructor builds the pages and then fillFromItem loads the item into
 * them; FinishBtnClick writes them back and records in item_.given which values the user chose,
 * leaving the rest for the planner to derive from the source. Pass settings are written into the
 * item as soon as they are edited, so Cancel does not undo them.
 */
#include "gui/output_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QApplication>
#include <QFileInfo>

#include "app/conversion_run.h"
#include "app/engines.h"
#include "base/services.h"
#include "gui/main_window.h"
#include "gui/option_dialogs.h"
#include "app/output_types.h"

namespace qorva {

namespace {

// Converts with QString::fromStdString, so the std::string is read as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Indexed directly by page number in setPage, so it needs exactly one caption for each of the
// three pages, in the order they are added to pages_.
const char* const kCaptions[] = {"DVD Output Wizard - Inputting options", "DVD Output Wizard - Outputting options",
                                 "DVD Output Wizard"};

// In the list 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, … the entry "224" sits at index 10.
// Since out.AudioBitRate is stored one-based, this preset is saved as 11.
constexpr int kAudioBitRate224 = 10;  // list position of "224"

// Each widget gets an object name, so it can be found by name later. Entries are appended in
// order, so a list position is the stored setting value.
QComboBox* combo(QWidget* parent, const char* name, const QStringList& entries = {}) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->addItems(entries);
    return c;
}

// Returns the same pointer with its own type, so a widget can be created, named and assigned in
// one expression.
template <class W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A spin box over the range the settings table gives `setting`: the
// values the planner and `settings set` accept.
QSpinBox* settingSpin(QWidget* parent, const char* name, const char* setting) {
    // Looks the setting up by name in the settings table.
    auto* s = named(new QSpinBox(parent), name);
    const SettingInfo* info = findSetting(setting);
    // An unknown or unranged setting keeps QSpinBox's default 0 to 99 range, and setValue then
    // clamps anything larger.
    if (info && info->ranged) s->setRange(info->minValue, info->maxValue);
    return s;
}

// Selects `index` when the list has such a line, else nothing.
void selectIndex(QComboBox* c, int index) { c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1); }

// The last entry of the frame rate and ratio lists: the planner chooses from the source.
int automaticIndex(const QComboBox* c) { return c->count() - 1; }

}  // namespace

// item and aviAudio are held by reference and must outlive the dialog. The pages are built in
// order, so their stack indexes 0, 1 and 2 match kCaptions and setPage.
TQorvaISOOutputOptionForm::TQorvaISOOutputOptionForm(VobItem& item, AviAudio& aviAudio, QWidget* parent)
    : QDialog(parent), item_(item), aviAudio_(aviAudio) {
    pages_ = new QStackedWidget(this);
    buildPage1();
    buildPage2();
    buildPage3();

    backBtn_ = named(new QPushButton(QStringLiteral("Back"), this), "BackBtn");
    nextBtn_ = named(new QPushButton(QStringLiteral("Next"), this), "NextBtn");
    finishBtn_ = named(new QPushButton(QStringLiteral("Finish"), this), "FinishBtn");
    auto* cancel = named(new QPushButton(QStringLiteral("&Cancel"), this), "CancelBtn");
    // Enter triggers Finish on any page, not Next.
    finishBtn_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {backBtn_, nextBtn_, finishBtn_, cancel}) buttons->addWidget(b);

    auto* warning = named(new QLabel(QStringLiteral("MPEG/AVI specific is only provided to expert. We are not "
                                                    "recommend changing it. because the error may be occured by "
                                                    "incorrectly parameters. "), this), "WarningLabel");
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: #c62828;"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addWidget(warning);
    layout->addLayout(buttons);

    // The lambdas call the handlers by name, so the handlers do not need to be slots.
    connect(backBtn_, &QPushButton::clicked, this, [this] { BackBtnClick(); });
    connect(nextBtn_, &QPushButton::clicked, this, [this] { NextBtnClick(); });
    connect(finishBtn_, &QPushButton::clicked, this, [this] { FinishBtnClick(); });
    // Cancel only rejects the dialog. Codec pass settings already written into the item stay
    // written.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    setMinimumWidth(560);
    // This runs last because it needs every widget and ends with setPage, which enables or
    // disables the Back and Next buttons.
    fillFromItem();
}

// ---------------------------------------------------------------- pages

void TQorvaISOOutputOptionForm::buildPage1() {
    auto* page = new QWidget(pages_);
    auto* form = new QFormLayout;
    segment_ = combo(page, "SegmentComboBox");
    // "All" sits at index 0 and the numbers follow it, so in.Angle is the angle number and 0 means
    // all angles.
    angle_ = combo(page, "AngleComboBox", {QStringLiteral("All")});
    for (int k = 1; k <= 15; ++k) angle_->addItem(QString::number(k));
    // automaticIndex relies on "Automatic" being the last entry (index 5). Indexes 0 to 4 are
    // stored as in.FrameRate.
    frameRate_ = combo(page, "FrameRateComboBox",
                       {QStringLiteral("23.976 (NTSC)"), QStringLiteral("24.0"), QStringLiteral("25.0  (PAL)"),
                        QStringLiteral("29.97 (NTSC)"), QStringLiteral("30.0"),
                        QStringLiteral("Automatic (the source's: film 23.976, NTSC 29.97, PAL 25)")});
    detect24_ = named(new QCheckBox(QStringLiteral("Detect Progr. 24Hz"), page), "Detect23fpsCheckBox");
    track_ = combo(page, "TrackComboBox");
    dolby_ = named(new QCheckBox(QStringLiteral("Dolby surround"), page), "DolbyCheckBox");
    // setValue clamps stored volumes outside 0 to 20.
    volume_ = named(new QDoubleSpinBox(page), "VolumeSpinEdit");
    volume_->setRange(0.0, 20.0);
    volume_->setSingleStep(0.5);
    subtitle_ = combo(page, "SubTitleComboBox");
    avSynch_ = named(new QCheckBox(QStringLiteral("Audio / Video synchronisation"), page), "AVSYNCHCheckBox");
    auto* rate = new QHBoxLayout;
    rate->addWidget(frameRate_, 1);
    rate->addWidget(detect24_);
    auto* audio = new QHBoxLayout;
    audio->addWidget(track_, 1);
    audio->addWidget(dolby_);
    form->addRow(QStringLiteral("Segments:"), segment_);
    form->addRow(QStringLiteral("Camera Angle:"), angle_);
    form->addRow(QStringLiteral("Output Frame Rate:"), rate);
    form->addRow(QStringLiteral("Track/Language:"), audio);
    form->addRow(QStringLiteral("Volume:"), volume_);
    form->addRow(QStringLiteral("Choose Subtitle:"), subtitle_);

    auto* filter = new QGroupBox(QStringLiteral("Deinterlace Filter"), page);
    auto* filterRow = new QHBoxLayout(filter);
    // The button's index is the in.Deinterlace value, from 0 (None) to 4 (Adaptive). The buttons
    // share the group box as parent, so they are mutually exclusive.
    const char* names[] = {"NoneRadioBox", "OddRadioBox", "EvenRadioBox", "InterpolateRadioBox", "AdaptiveRadioBox"};
    const char* texts[] = {"None", "Odd Field", "Even Field", "Interpolate", "Adaptive"};
    for (int k = 0; k < 5; ++k) {
        deinterlace_[k] = named(new QRadioButton(QString::fromLatin1(texts[k]), filter), names[k]);
        filterRow->addWidget(deinterlace_[k]);
    }

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addWidget(filter);
    layout->addWidget(avSynch_);
    layout->addStretch(1);
    // Becomes stack index 0.
    pages_->addWidget(page);
}

void TQorvaISOOutputOptionForm::buildPage2() {
    auto* page = new QWidget(pages_);
    auto* typeBox = new QGroupBox(QStringLiteral("Output type"), page);
    auto* typeRow = new QHBoxLayout(typeBox);
    // The index gives out.MpegStream and the kOutputTypes preset: 0 is VCD, 1 is SVCD and 2 is
    // AVI.
    const char* names[] = {"VCDRadioBox", "SVCDRadioBox", "AVIRadioBox"};
    const char* texts[] = {"VCD (MPEG1)", "SVCD(MPEG2)", "AVI (DivX,etc)"};
    for (int k = 0; k < 3; ++k) {
        type_[k] = named(new QRadioButton(QString::fromLatin1(texts[k]), typeBox), names[k]);
        typeRow->addWidget(type_[k]);
        // A click, not a toggle: setting the item's type on opening applies no preset.
        connect(type_[k], &QRadioButton::clicked, this, [this] { VCDRadioBoxClick(); });
    }

    // The MPEG panel and the AVI panel share one place.
    panel_ = new QStackedWidget(page);
    // The MPEG panel is panel index 0 and the AVI panel is index 1; VCDRadioBoxClick chooses
    // between them by type.
    auto* mpeg = new QWidget(panel_);
    auto* mpegForm = new QFormLayout(mpeg);
    // The range comes from the "VideoBitRate" setting, so the box holds only values that setting
    // accepts.
    videoBitRate_ = settingSpin(mpeg, "VBRSpinEdit", "VideoBitRate");
    videoBitRate_->setSuffix(QStringLiteral(" kbit/s"));
    audioBitRate_ = combo(mpeg, "ABRComboBox");
    // A list position is stored as out.AudioBitRate minus one. For example, 128 kbit/s sits at
    // index 7 and is stored as 8.
    for (int rate : {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384})
        audioBitRate_->addItem(QStringLiteral("%1 kbit/s").arg(rate));
    // The index is stored as out.MotionSearch.
    quality_ = combo(mpeg, "QualityComboBox",
                     {QStringLiteral("Normal (Fast)"), QStringLiteral("Good"), QStringLiteral("High (Slow)"),
                      QStringLiteral("Very High")});
    // The index is stored as out.RateControl.
    rateControl_ = combo(mpeg, "RateControlComboBox", {QStringLiteral("Standard"), QStringLiteral("Adaptive")});
    auto* restore = named(new QPushButton(QStringLiteral("&Restore"), mpeg), "RestoreBtn");
    mpegForm->addRow(QStringLiteral("Video bit rate:"), videoBitRate_);
    mpegForm->addRow(QStringLiteral("Audio bit rate:"), audioBitRate_);
    mpegForm->addRow(QStringLiteral("Quality:"), quality_);
    mpegForm->addRow(QStringLiteral("Rate control:"), rateControl_);
    mpegForm->addRow(QString(), restore);
    panel_->addWidget(mpeg);

    auto* avi = new QWidget(panel_);
    auto* aviGrid = new QGridLayout(avi);
    codec_ = combo(avi, "AVIComboBox");
    // The placeholder shows while the index is -1. Finish then stores the codec as "None" with
    // zero FourCC codes.
    codec_->setPlaceholderText(QStringLiteral("None"));
    pass1Btn_ = named(new QPushButton(QStringLiteral("Pass 1 Settings"), avi), "AVIBtn");
    pass2Btn_ = named(new QPushButton(QStringLiteral("Pass 2 Settings"), avi), "AVI2ndBtn");
    video_ = named(new QCheckBox(QStringLiteral("Enable Video"), avi), "VideoCheckBox");
    second_ = named(new QCheckBox(QStringLiteral("Enable 2nd"), avi), "Check2ndCheckBox");
    // The index is out.DoAviAudio. Only modes 2 (Lame) and 3 (ACM) enable the Audio button.
    aviAudioMode_ = combo(avi, "AVIAudioComboBox",
                          {QStringLiteral("Disable"), QStringLiteral("Store to WAV"), QStringLiteral("Use Lame"),
                           QStringLiteral("Use ACM")});
    audioBtn_ = named(new QPushButton(QStringLiteral("Audio"), avi), "AVIAudioBtn");
    aviGrid->addWidget(new QLabel(QStringLiteral("Video Codec:"), avi), 0, 0);
    aviGrid->addWidget(codec_, 0, 1, 1, 2);
    aviGrid->addWidget(video_, 1, 0);
    aviGrid->addWidget(pass1Btn_, 1, 1);
    aviGrid->addWidget(second_, 2, 0);
    aviGrid->addWidget(pass2Btn_, 2, 1);
    aviGrid->addWidget(new QLabel(QStringLiteral("Audio:"), avi), 3, 0);
    aviGrid->addWidget(aviAudioMode_, 3, 1);
    aviGrid->addWidget(audioBtn_, 3, 2);
    panel_->addWidget(avi);

    auto* common = new QFormLayout;
    auto* size = new QHBoxLayout;
    width_ = settingSpin(page, "VideoWidthSpinEdit", "Width");
    height_ = settingSpin(page, "VideoHeightSpinEdit", "Height");
    size->addWidget(width_);
    size->addWidget(new QLabel(QStringLiteral("x"), page));
    size->addWidget(height_);
    size->addStretch(1);
    // Index 4 (Custom) enables the crop boxes, and the last entry, index 6, is the automatic
    // choice that Finish leaves to the planner.
    ratio_ = combo(page, "RatioComboBox",
                   {QStringLiteral("None (Letter Box 4/3)"), QStringLiteral("Medium  (4/3)"),
                    QStringLiteral("Pan Scan  (4/3)"), QStringLiteral("Full (16/9 or 4/3 input)"),
                    QStringLiteral("Custom"), QStringLiteral("Letter Box (the source's shape)"),
                    QStringLiteral("Automatic (a 4:3 source fills the picture, 16:9 is letterboxed)")});
    // The custom crop: fractions of the source picture, beyond it for black bars.
    auto* crop = new QHBoxLayout;
    // Each crop edge is a fraction of the source picture. The -1 to 2 range lets an edge lie
    // outside the picture, which adds black bars.
    const char* const cropNames[4] = {"CropX1SpinEdit", "CropY1SpinEdit", "CropX2SpinEdit", "CropY2SpinEdit"};
    const char* const cropTips[4] = {"left edge", "top edge", "right edge", "bottom edge"};
    for (int k = 0; k < 4; ++k) {
        crop_[k] = named(new QDoubleSpinBox(page), cropNames[k]);
        crop_[k]->setRange(-1.0, 2.0);
        // Four decimals is the precision the boxes round values to. This is why the detected crop
        // is read back from them after Detect.
        crop_[k]->setDecimals(4);
        crop_[k]->setSingleStep(0.01);
        crop_[k]->setToolTip(QString::fromLatin1(cropTips[k]));
        crop->addWidget(crop_[k]);
    }
    detectBtn_ = named(new QPushButton(QStringLiteral("Detect"), page), "CropDetectBtn");
    detectBtn_->setToolTip(QStringLiteral("Find the black bars in the title's pictures and crop them away"));
    crop->addWidget(detectBtn_);
    // Shows the text of the last black-bar detection. It stays empty until Detect is pressed.
    cropFound_ = named(new QLabel(page), "CropFoundLabel");
    cropFound_->setWordWrap(true);
    auto* file = new QHBoxLayout;
    outputFile_ = named(new QLineEdit(page), "OutputFileEdit");
    auto* browse = named(new QToolButton(page), "OutputFileBtn");
    // The button opens the save-file dialog; see browseOutput.
    browse->setText(QStringLiteral("…"));
    file->addWidget(outputFile_, 1);
    file->addWidget(browse);
    common->addRow(QStringLiteral("Video resoluation:"), size);
    common->addRow(QStringLiteral("Ratio Convert:"), ratio_);
    common->addRow(QStringLiteral("Custom crop:"), crop);
    common->addRow(QString(), cropFound_);
    common->addRow(QStringLiteral("Output filename"), file);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(typeBox);
    layout->addWidget(panel_);
    layout->addLayout(common);
    layout->addStretch(1);
    pages_->addWidget(page);

    connect(restore, &QPushButton::clicked, this, [this] { RestoreBtnClick(); });
    connect(pass1Btn_, &QPushButton::clicked, this, [this] { configurePass(1); });
    connect(pass2Btn_, &QPushButton::clicked, this, [this] { configurePass(2); });
    // Pass 2 settings can be edited only while two-pass encoding is enabled.
    connect(second_, &QCheckBox::toggled, pass2Btn_, &QPushButton::setEnabled);
    connect(aviAudioMode_, &QComboBox::currentIndexChanged, this, [this] { AVIAudioComboBoxChange(); });
    connect(audioBtn_, &QPushButton::clicked, this, [this] { AVIAudioBtnClick(); });
    connect(browse, &QToolButton::clicked, this, [this] { browseOutput(); });
    connect(detectBtn_, &QPushButton::clicked, this, [this] { CropDetectBtnClick(); });
    // Only the Custom ratio enables the crop boxes. The signal fires only on a change, so
    // fillFromItem sets the state itself as well.
    connect(ratio_, &QComboBox::currentIndexChanged, this, [this](int k) {
        for (QDoubleSpinBox* box : crop_) box->setEnabled(k == 4);
    });
}

void TQorvaISOOutputOptionForm::buildPage3() {
    auto* page = new QWidget(pages_);
    auto* form = new QFormLayout;
    // Index 5 ("Custom size") enables the size box. The index is stored as out.SplitMode.
    split_ = combo(page, "VolumeComboBox",
                   {QStringLiteral("Infinite"), QStringLiteral("74Min VCD (730M)"), QStringLiteral("80Min VCD (790M)"),
                    QStringLiteral("74Min ISO Data CD (650M)"), QStringLiteral("80Min ISO Data CD (700M)"),
                    QStringLiteral("Custom size")});
    // The range comes from the "Output_Setting\Volume" setting. The value is in MB and stored as
    // out.Volume.
    volumeSize_ = settingSpin(page, "VolumeSizeSpinEdit", "Output_Setting\\Volume");
    volumeSize_->setSuffix(QStringLiteral(" MB"));
    form->addRow(QStringLiteral("Volume Settings:"), split_);
    form->addRow(QStringLiteral("Customize Size:"), volumeSize_);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addStretch(1);
    pages_->addWidget(page);
    // This fires only when the index changes, so fillFromItem also sets the enabled state
    // directly.
    connect(split_, &QComboBox::currentIndexChanged, this, [this](int k) { volumeSize_->setEnabled(k == 5); });
}

// ---------------------------------------------------------------- opening

void TQorvaISOOutputOptionForm::fillFromItem() {
    // Reads the item without changing it. All changes are written back only in FinishBtnClick.
    const InputSettings& in = item_.input;
    const OutputSettings& out = item_.output;
    const auto& titles = item_.titles.titles;
    for (const StreamTitle& t : titles) {
        // The count before adding is this title's index, so only the title at item_.mainTitle gets
        // the suffix and the tooltip giving the reason.
        const bool main = segment_->count() == item_.mainTitle;
        segment_->addItem(qs(t.text + (main ? " (main title)" : "")));
        if (main) segment_->setItemData(item_.mainTitle, qs("The main title: " + item_.mainTitleWhy), Qt::ToolTipRole);
    }
    // A Pgc outside the title list falls back to title 0. For example, Pgc 7 with three titles
    // shows title 0.
    const int pgc = in.Pgc >= 0 && in.Pgc < static_cast<int>(titles.size()) ? in.Pgc : 0;
    if (!titles.empty()) {
        // The track and subtitle lists are those of the title chosen now.
        const StreamTitle& t = titles[static_cast<std::size_t>(pgc)];
        // The list is capped at both the title's audioCount and kMaxStreams.
        for (int k = 0; k < t.audioCount && k < kMaxStreams; ++k) track_->addItem(qs(t.audioNames[std::size_t(k)]));
        // An out-of-range track leaves no selection. Finish then keeps in.AudioTrack as it was.
        selectIndex(track_, in.AudioTrack);
        // "None" is index 0, so subpicture stream k is index k+1 and in.Subtitle 0 means no
        // subtitle.
        subtitle_->addItem(QStringLiteral("None"));
        for (int k = 0; k < t.subpictureCount && k < kMaxStreams; ++k)
            subtitle_->addItem(qs(t.subpictureNames[std::size_t(k)]));
        selectIndex(subtitle_, in.Subtitle);
        selectIndex(segment_, pgc);
    }
    selectIndex(angle_, in.Angle);
    detect24_->setChecked(in.Detect24Fps != 0);
    // Left to the planner, the filter is the adaptive one.
    deinterlaceShown_ = item_.given.count("Deinterlace") ? in.Deinterlace : 4;
    if (deinterlaceShown_ >= 0 && deinterlaceShown_ < 5) deinterlace_[deinterlaceShown_]->setChecked(true);
    volume_->setValue(in.Volume);
    // A value the user never chose is the planner's: shown as Automatic.
    selectIndex(frameRate_, item_.given.count("FrameRate") ? in.FrameRate : automaticIndex(frameRate_));
    dolby_->setChecked(in.Dolby != 0);
    avSynch_->setChecked(in.AVSynch != 0);

    // The type's presets first, then the item's own values over them.
    const int type = out.MpegStream >= 0 && out.MpegStream < 3 ? out.MpegStream : 0;
    type_[type]->setChecked(true);
    // The preset comes first and the item's own values then overwrite its bit rates, size and file
    // name. Only the panel choice survives from the preset, and no given mark is set yet.
    VCDRadioBoxClick();
    videoBitRate_->setValue(out.VideoBitRate);
    // AudioBitRate is one-based: 11 selects index 10 (224 kbit/s), and 0 selects nothing.
    selectIndex(audioBitRate_, out.AudioBitRate - 1);
    width_->setValue(out.Width);
    height_->setValue(out.Height);
    selectIndex(quality_, out.MotionSearch);
    selectIndex(rateControl_, out.RateControl);
    selectIndex(ratio_, item_.given.count("Ratio") ? out.Ratio : automaticIndex(ratio_));
    showCrop(out.crop);
    // Set explicitly, because selecting the same ratio index emits no change signal.
    for (QDoubleSpinBox* box : crop_) box->setEnabled(ratio_->currentIndex() == 4);

    // The codec list depends on the output size. It is built only now, after the size is known.
    codecs_ = listVideoCodecs(out.Width, out.Height);
    for (const VideoCodecEntry& c : codecs_) codec_->addItem(qs(c.description));
    codec_->setCurrentIndex(-1);
    // The first codec whose description matches AviVideoC1, ignoring case, is selected.
    for (int k = 0; k < static_cast<int>(codecs_.size()); ++k)
        if (QString::compare(qs(codecs_[std::size_t(k)].description), qs(out.AviVideoC1), Qt::CaseInsensitive) == 0) {
            codec_->setCurrentIndex(k);
            break;
        }
    // No codec named: the one a conversion would take (the item's codes, else the default).
    if (codec_->currentIndex() < 0) selectCodec(static_cast<std::uint32_t>(out.AvifccHandler));

    video_->setChecked(out.DoAviVideo != 0);
    second_->setChecked(out.Enable2Pass != 0);
    // toggled fires only on a change, so the Pass 2 button's state is set here directly.
    pass2Btn_->setEnabled(second_->isChecked());
    selectIndex(aviAudioMode_, out.DoAviAudio);
    // Called directly for the same reason, to set the Audio button's text and enabled state.
    AVIAudioComboBoxChange();
    outputFile_->setText(qs(out.LastOutput));
    selectIndex(split_, out.SplitMode);
    volumeSize_->setValue(out.Volume);
    volumeSize_->setEnabled(split_->currentIndex() == 5);
    // Page 0 also sets the first caption and disables Back.
    setPage(0);
}

// ---------------------------------------------------------------- handlers

int TQorvaISOOutputOptionForm::page() const { return pages_->currentIndex(); }

// page must be 0, 1 or 2, because kCaptions is indexed without a check. Finish stays enabled, so
// the wizard can be finished from any page.
void TQorvaISOOutputOptionForm::setPage(int page) {
    pages_->setCurrentIndex(page);
    setWindowTitle(QString::fromLatin1(kCaptions[page]));
    backBtn_->setEnabled(page > 0);
    nextBtn_->setEnabled(page < 2);
}

// Clamped, so Next on the last page stays put.
void TQorvaISOOutputOptionForm::NextBtnClick() { setPage(std::min(page() + 1, 2)); }

// Clamped at the first page.
void TQorvaISOOutputOptionForm::BackBtnClick() { setPage(std::max(page() - 1, 0)); }

// Returns the index of the checked type button, or VCD (0) when none is checked.
int TQorvaISOOutputOptionForm::checkedType() const {
    for (int k = 0; k < 3; ++k)
        if (type_[k]->isChecked()) return k;
    return 0;
}

// Applies the checked type's preset. It runs on a type click, from fillFromItem and from Restore.
void TQorvaISOOutputOptionForm::VCDRadioBoxClick() {
    const int type = checkedType();
    const OutputTypePreset& p = kOutputTypes[type];
    // AVI (type 2) shows the AVI panel; both MPEG types share the MPEG panel.
    panel_->setCurrentIndex(type == 2 ? 1 : 0);
    // A preset with no video rate leaves both rates as they are.
    if (p.videoBitRate) {  // AVI keeps the MPEG rates
        videoBitRate_->setValue(p.videoBitRate);
        audioBitRate_->setCurrentIndex(kAudioBitRate224);
    }
    width_->setValue(p.width);
    height_->setValue(p.height);
    // The output name is rebuilt from the current text and the type's extension.
    outputFile_->setText(qs(defaultOutputName(outputFile_->text().toStdString(), p.extension)));
    // Switching to AVI with no codec chosen selects the default codec.
    if (type == 2 && codec_->currentIndex() < 0) selectCodec(0);
}

// 0 is taken to mean kDefaultAviCodec. A handler that no listed codec has leaves the selection
// unchanged.
void TQorvaISOOutputOptionForm::selectCodec(std::uint32_t fccHandler) {
    if (fccHandler == 0) fccHandler = kDefaultAviCodec;
    for (int k = 0; k < static_cast<int>(codecs_.size()); ++k)
        if (codecs_[std::size_t(k)].fccHandler == fccHandler) {
            codec_->setCurrentIndex(k);
            return;
        }
}

// Reapplies the type's preset and sets the ratio to index 0, not Automatic. Finish therefore
// records that ratio as the user's choice.
void TQorvaISOOutputOptionForm::RestoreBtnClick() {
    VCDRadioBoxClick();
    ratio_->setCurrentIndex(0);
}

// Does nothing while no codec is selected.
void TQorvaISOOutputOptionForm::configurePass(int pass) {
    const int k = codec_->currentIndex();
    if (k < 0) return;
    // Takes effect at once, like the audio choice: Cancel does not undo it.
    configureCodec(codecs_[std::size_t(k)],
                   pass == 1 ? item_.output.AviVideoP1Settings : item_.output.AviVideoP2Settings, this);
}

// The caption is indexed by the mode from 0 to 3; no selection (-1) uses the first caption.
void TQorvaISOOutputOptionForm::AVIAudioComboBoxChange() {
    static const char* const captions[] = {"Audio", "Audio", "Audio Lame", "Audio ACM"};
    const int mode = aviAudioMode_->currentIndex();
    audioBtn_->setEnabled(mode >= 2);
    audioBtn_->setText(QString::fromLatin1(mode >= 0 ? captions[mode] : captions[0]));
}

// The button is enabled only for Lame and ACM. For Lame the settings dialog comes first, and
// cancelling it stops the whole choice.
void TQorvaISOOutputOptionForm::AVIAudioBtnClick() {
    const int mode = aviAudioMode_->currentIndex();
    LameSettings lame = aviAudio_.currentLameSettings();
    if (mode == 2) {
        TQorvaLameForm dialog(lame, this);
        if (dialog.exec() != QDialog::Accepted) return;
        lame = dialog.values();
    }
    // The callback opens the format dialog with the source's wave format whenever chooseAviAudio
    // calls it. Cancelling returns no choice.
    aviAudio_.chooseAviAudio(mode, lame.bitrate, lame.stereo, lame.quality, lame.lowpass, lame.highpass,
                             [this](const WaveFormat& source) -> std::optional<AudioChoice> {
                                 TQorvaAudioFormatForm dialog(source, this);
                                 if (dialog.exec() != QDialog::Accepted) return std::nullopt;
                                 return dialog.choice();
                             });
}

// Offers *.avi for the AVI type and *.mpg for the others. Overwriting an existing file is not
// confirmed here.
void TQorvaISOOutputOptionForm::browseOutput() {
    const QString filter = checkedType() == 2 ? QStringLiteral("*.avi (*.avi);;*.* (*)")
                                              : QStringLiteral("*.mpg (*.mpg);;*.* (*)");
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Output filename"), outputFile_->text(),
                                                      filter, nullptr, QFileDialog::DontConfirmOverwrite);
    // An empty result (the dialog was cancelled) keeps the old name.
    if (!file.isEmpty()) outputFile_->setText(file);
}

// The checks run in order: the name is empty, it is a folder, its folder is missing, or its folder
// is not writable. QFileInfo resolves a relative name against the current directory. The first
// failure shown is the one the user sees.
bool TQorvaISOOutputOptionForm::outputNameUsable() {
    const QString name = outputFile_->text().trimmed();
    QString why;
    if (name.isEmpty()) {
        why = QStringLiteral("Choose an output file name.");
    } else {
        const QFileInfo file(name);
        const QFileInfo folder(file.absolutePath());
        if (file.isDir())
            why = QStringLiteral("\"%1\" is a folder: give the name of the output file.").arg(name);
        else if (!folder.isDir())
            why = QStringLiteral("The folder \"%1\" does not exist: choose an output file in an existing folder.")
                      .arg(folder.filePath());
        else if (!folder.isWritable())
            why = QStringLiteral("The folder \"%1\" cannot be written to: choose another one.").arg(folder.filePath());
    }
    if (why.isEmpty()) return true;
    // Shows the error, then returns to the output page with the cursor in the name field, so
    // Finish can simply be tried again.
    askUser(why.toStdString(), "ERROR", MB_OK | MB_ICONERROR);
    setPage(1);
    outputFile_->setFocus();
    return false;
}

void TQorvaISOOutputOptionForm::FinishBtnClick() {
    // A destination that cannot be written is refused here, before anything is stored.
    if (!outputNameUsable()) return;
    // Both structs are written in place in the item that was passed in.
    InputSettings& in = item_.input;
    OutputSettings& out = item_.output;
    // A value the user changed here is the user's choice from now on; one
    // left as shown stays the planner's to choose from the source.
    const OutputSettings outBefore = out;
    if (segment_->currentIndex() >= 0) in.Pgc = segment_->currentIndex();
    if (angle_->currentIndex() >= 0) in.Angle = angle_->currentIndex();
    // Selecting the automatic entry removes the given mark and keeps the old value for the planner
    // to replace. No selection changes nothing. Any other index is stored and marked as given; for
    // example, "25.0 (PAL)" stores FrameRate 2.
    auto choose = [this](const char* name, QComboBox* box, int& value) {
        const int k = box->currentIndex();
        if (k == automaticIndex(box)) {
            item_.given.erase(name);
        } else if (k >= 0) {
            value = k;
            item_.given.insert(name);
        }
    };
    // Frame rate uses the same rule as ratio below.
    choose("FrameRate", frameRate_, in.FrameRate);
    if (track_->currentIndex() >= 0) in.AudioTrack = track_->currentIndex();
    in.Detect24Fps = detect24_->isChecked() ? 1 : 0;
    in.Dolby = dolby_->isChecked() ? 1 : 0;
    in.Volume = volume_->value();
    in.AVSynch = avSynch_->isChecked() ? 1 : 0;
    // A filter other than the one shown on opening is the user's choice.
    for (int k = 0; k < 5; ++k)
        if (deinterlace_[k]->isChecked() && (k != deinterlaceShown_ || item_.given.count("Deinterlace"))) {
            in.Deinterlace = k;
            item_.given.insert("Deinterlace");
        }
    if (subtitle_->currentIndex() >= 0) in.Subtitle = subtitle_->currentIndex();

    const int type = checkedType();
    out.MpegStream = type;
    out.VideoBitRate = videoBitRate_->value();
    // Stored one-based, matching the opening, so index 10 is stored as 11.
    if (audioBitRate_->currentIndex() >= 0) out.AudioBitRate = audioBitRate_->currentIndex() + 1;
    if (quality_->currentIndex() >= 0) out.MotionSearch = quality_->currentIndex();
    if (rateControl_->currentIndex() >= 0) out.RateControl = rateControl_->currentIndex();
    out.Width = width_->value();
    out.Height = height_->value();
    choose("Ratio", ratio_, out.Ratio);
    // Only a Custom ratio stores the crop, and choose has marked Custom as given, so this holds
    // exactly for index 4.
    if (out.Ratio == 4 && item_.given.count("Ratio")) {
        out.crop = shownCrop();
        // The detected picture, fitted to the output as it now is.
        const CropSettings& c = detectedCrop_;
        // If the boxes still hold exactly the detected crop, it is refitted to the final type and
        // size. For example, a resolution changed after Detect gets a new crop, while edited boxes
        // keep the user's values.
        if (detectedArea_ && out.crop.x1 == c.x1 && out.crop.y1 == c.y1 && out.crop.x2 == c.x2 && out.crop.y2 == c.y2)
            out.crop = cropForArea(*detectedArea_, detectedFacts_, out);
    }
    out.LastOutput = outputFile_->text().toStdString();
    // The selected codec's description and FourCC codes are stored. With none selected, the name
    // is "None" and both codes are 0.
    if (const int k = codec_->currentIndex(); k >= 0) {
        const VideoCodecEntry& c = codecs_[std::size_t(k)];
        out.AviVideoC1 = c.description;
        out.AvifccType = static_cast<int>(c.fccType);
        out.AvifccHandler = static_cast<int>(c.fccHandler);
    } else {
        out.AviVideoC1 = "None";
        out.AvifccType = out.AvifccHandler = 0;
    }
    // No selection (-1) is stored as 0 (Disable).
    out.DoAviAudio = std::max(0, aviAudioMode_->currentIndex());
    // An AVI with neither sound nor pictures would be empty: keep the video.
    out.DoAviVideo = video_->isChecked() || out.DoAviAudio == 0 ? 1 : 0;
    out.Enable2Pass = second_->isChecked() ? 1 : 0;
    if (split_->currentIndex() >= 0) out.SplitMode = split_->currentIndex();
    out.Volume = volumeSize_->value();
    // Only presets with a nonzero VBV set the mux rate and VBV. Otherwise the stored values stay
    // as they were.
    if (const OutputTypePreset& p = kOutputTypes[type]; p.vbv) {
        out.MuxRate = p.muxRate;
        out.Vbv = p.vbv;
    }
    // Compared against the snapshot, so a preset change counts too: switching VCD to SVCD changes
    // the width and marks it as given. Marks are only ever added, never removed here.
    const std::pair<const char*, bool> changed[] = {
        {"VideoBitRate", out.VideoBitRate != outBefore.VideoBitRate}, {"Width", out.Width != outBefore.Width},
        {"Height", out.Height != outBefore.Height}, {"AudioBitRate", out.AudioBitRate != outBefore.AudioBitRate},
    };
    for (const auto& [name, yes] : changed)
        if (yes) item_.given.insert(name);
    // Closes with Accepted once every value is stored.
    accept();
}

// The order is x1, y1, x2, y2, matching the crop boxes.
CropSettings TQorvaISOOutputOptionForm::shownCrop() const {
    return {crop_[0]->value(), crop_[1]->value(), crop_[2]->value(), crop_[3]->value()};
}

// The spin boxes clamp values to -1 to 2 and round them to four decimals.
void TQorvaISOOutputOptionForm::showCrop(const CropSettings& crop) {
    const double values[4] = {crop.x1, crop.y1, crop.x2, crop.y2};
    for (int k = 0; k < 4; ++k) crop_[k]->setValue(values[k]);
}

// Opens the source with the segment currently selected, even if it has not been stored yet. The
// wait cursor is restored before any return.
void TQorvaISOOutputOptionForm::CropDetectBtnClick() {
    // A decoder of its own for a few seeks: the wizard edits a row, no title is open.
    DecoderSession decoder;
    ConversionSource source(decoder);
    InputSettings in = item_.input;
    if (segment_->currentIndex() >= 0) in.Pgc = segment_->currentIndex();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool opened = source.open({item_.sourcePath}, 0, in, std::nullopt);
    const BlackBarsFound found = opened ? findBlackBars(decoder, source.facts()) : BlackBarsFound{};
    QApplication::restoreOverrideCursor();
    if (!opened) return;  // the message was shown
    cropFound_->setText(QStringLiteral("Black bars: ") +
                        qs(blackBarsText(found, sourceDisplayAspect(source.facts()).value())));
    // Cleared first, so a failed or bar-free run leaves no stale area for Finish to refit.
    detectedArea_.reset();
    if (!found.bars()) return;
    // A copy carrying the type and size now on the page, so the crop fits the current output.
    OutputSettings out = item_.output;
    out.MpegStream = checkedType();
    out.Width = width_->value();
    out.Height = height_->value();
    detectedFacts_ = source.facts();
    // The title points into the decoder's table, which is destroyed when this method returns.
    detectedFacts_.title = nullptr;  // the decoder's table goes with it
    detectedArea_ = found.area;
    showCrop(cropForArea(*found.area, detectedFacts_, out));
    // Read back after the boxes round it, so Finish's exact comparison matches while the boxes are
    // untouched.
    detectedCrop_ = shownCrop();  // as the boxes round it
    // Selects Custom, and the index-change signal then enables the crop boxes.
    selectIndex(ratio_, 4);
}

}  // namespace qorva
