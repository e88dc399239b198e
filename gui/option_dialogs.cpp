/*
 * Builds four dialogs: MP3 encoder settings, an audio codec chosen to match a source's sample rate
 * and channels, the VCD/SVCD/AVI output settings, and an About box. Each settings dialog keeps a
 * copy of the settings it was given and sets its widgets from them in the constructor. Its
 * values() or choice() then starts from that copy and overwrites only what the widgets hold, so
 * fields without a widget pass through unchanged. The output dialog also applies a per-format
 * preset when the user picks a format.
 */
#include "gui/option_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/output_types.h"
#include "gui/product.h"

namespace qorva {

namespace {

// Combo indexes match this table's indexes one to one, which lets the constructor's search read
// kLameBitRates[k] for each combo entry k.
constexpr int kLameBitRates[] = {80, 96, 112, 128, 160, 192, 224, 256, 320};
// Entry k stands for LAME quality k+1, so the combo covers qualities 1 to 8.
constexpr const char* kLameQualities[] = {"Q1 Very High", "Q2", "Q3", "Q4", "Q5", "Q6", "Q7", "Q8 Poor"};

// The buttons get object names so they can be found by name, and they are wired to the dialog's
// accept and reject slots.
QDialogButtonBox* okCancel(QDialog* dialog, const QString& ok, const QString& cancel) {
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OkBtn"));
    buttons->addButton(cancel, QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelBtn"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Allows -1, which the group title names as "disable", up to 48000 Hz. QSpinBox clamps a setting
// outside that range, so 50000 is shown and read back as 48000.
QSpinBox* filterSpin(QWidget* parent, int value, const char* name) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(-1, 48000);
    spin->setSuffix(QStringLiteral(" Hz"));
    spin->setValue(value);
    return spin;
}

}  // namespace

// ---------------------------------------------------------------- MP3

TQorvaLameForm::TQorvaLameForm(const LameSettings& current, QWidget* parent) : QDialog(parent), current_(current) {
    setWindowTitle(QStringLiteral("MP3 Settings"));
    setMinimumWidth(300);
    auto* form = new QFormLayout;
    bitrate_ = new QComboBox(this);
    bitrate_->setObjectName(QStringLiteral("BitrateComboBox"));
    for (int rate : kLameBitRates) bitrate_->addItem(QStringLiteral("%1 kbit/s").arg(rate), rate);
    // The first rate not below the current one; none above the highest.
    bitrate_->setCurrentIndex(-1);
    // For example, a current bitrate of 150 selects 160 (index 4). A current bitrate of 400
    // matches nothing, so the combo stays at -1 and values() keeps 400.
    for (int k = 0; k < bitrate_->count(); ++k)
        if (kLameBitRates[k] >= current.bitrate) {
            bitrate_->setCurrentIndex(k);
            break;
        }
    quality_ = new QComboBox(this);
    quality_->setObjectName(QStringLiteral("QualityComboBox"));
    for (const char* q : kLameQualities) quality_->addItem(QString::fromLatin1(q));
    // Out-of-range qualities are clamped: 0 shows "Q1 Very High" and 12 shows "Q8 Poor".
    quality_->setCurrentIndex(std::clamp(current.quality, 1, 8) - 1);
    channel_ = new QComboBox(this);
    channel_->setObjectName(QStringLiteral("ChannelComboBox"));
    channel_->addItems({QStringLiteral("Stereo"), QStringLiteral("Join Stereo")});
    // Only 1 shows "Join Stereo"; any other value shows "Stereo", and values() then writes back 0.
    channel_->setCurrentIndex(current.stereo == 1 ? 1 : 0);
    form->addRow(QStringLiteral("Bitrate:"), bitrate_);
    form->addRow(QStringLiteral("Quality:"), quality_);
    form->addRow(QStringLiteral("Channel:"), channel_);

    auto* filters = new QGroupBox(QStringLiteral("Filtering (-1 to disable)"), this);
    auto* filterForm = new QFormLayout(filters);
    lowpass_ = filterSpin(filters, current.lowpass, "LowpassSpinEdit");
    highpass_ = filterSpin(filters, current.highpass, "HighpassSpinEdit");
    filterForm->addRow(QStringLiteral("Lowpass:"), lowpass_);
    filterForm->addRow(QStringLiteral("Highpass:"), highpass_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(filters);
    layout->addWidget(okCancel(this, QStringLiteral("&Ok"), QStringLiteral("&Cancel")));
}

LameSettings TQorvaLameForm::values() const {
    LameSettings s = current_;
    // Bitrate is taken only when an entry is selected, which keeps a current bitrate above 320
    // intact.
    if (bitrate_->currentIndex() >= 0) s.bitrate = bitrate_->currentData().toInt();
    s.stereo = channel_->currentIndex();
    s.quality = quality_->currentIndex() + 1;
    s.lowpass = lowpass_->value();
    s.highpass = highpass_->value();
    return s;
}

// ---------------------------------------------------------------- audio format

TQorvaAudioFormatForm::TQorvaAudioFormatForm(const WaveFormat& source, QWidget* parent)
    : QDialog(parent), source_(source) {
    setWindowTitle(QStringLiteral("Select Audio Codec"));
    // Keeps only formats whose rate list contains the source's sample rate and whose channel count
    // equals the source's. When none fit, the combo is empty, fillBitRates adds nothing and
    // choice() returns nullopt.
    for (const AudioFormatDescriptor* f : audioFormats()) {
        const bool rate = std::find(f->rates.begin(), f->rates.end(), int(source.nSamplesPerSec)) != f->rates.end();
        if (rate && f->channels == source.nChannels) formats_.push_back(f);
    }
    format_ = new QComboBox(this);
    format_->setObjectName(QStringLiteral("FormatComboBox"));
    for (const AudioFormatDescriptor* f : formats_) format_->addItem(QString::fromUtf8(f->description));
    bitRate_ = new QComboBox(this);
    bitRate_->setObjectName(QStringLiteral("AttributesComboBox"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Format:"), format_);
    form->addRow(QStringLiteral("Attributes:"), bitRate_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okCancel(this, QStringLiteral("OK"), QStringLiteral("Cancel")));
    // The items were added before this connection, so the index change they caused reached no
    // slot; the explicit call below fills the first list.
    connect(format_, &QComboBox::currentIndexChanged, this, [this] { fillBitRates(); });
    fillBitRates();
}

// Rebuilds the attribute list for the chosen format. Each entry's data is its kbit/s; a format
// without bit rates gets one entry with data 0. The default bit rate is selected, or the first
// entry when findData does not find it and returns -1.
void TQorvaAudioFormatForm::fillBitRates() {
    bitRate_->clear();
    const int k = format_->currentIndex();
    if (k < 0) return;
    const AudioFormatDescriptor* f = formats_[static_cast<std::size_t>(k)];
    const int rate = static_cast<int>(source_.nSamplesPerSec);
    if (f->bitRates.empty()) {
        bitRate_->addItem(QStringLiteral("%1 Hz, stereo").arg(rate), 0);
        return;
    }
    for (int kbps : f->bitRates) bitRate_->addItem(QStringLiteral("%1 kbit/s, %2 Hz, stereo").arg(kbps).arg(rate), kbps);
    bitRate_->setCurrentIndex(std::max(0, bitRate_->findData(f->defaultBitRate)));
}

// Passes the source's sample rate and the chosen kbit/s (0 for rate-less formats) to the format's
// describe. Gives nullopt when either combo has no selection or describe yields no record.
std::optional<AudioChoice> TQorvaAudioFormatForm::choice() const {
    const int k = format_->currentIndex();
    if (k < 0 || bitRate_->currentIndex() < 0) return std::nullopt;
    const AudioFormatDescriptor* f = formats_[static_cast<std::size_t>(k)];
    auto record = f->describe(static_cast<int>(source_.nSamplesPerSec), bitRate_->currentData().toInt());
    if (!record) return std::nullopt;
    return AudioChoice{f, *record};
}

// ---------------------------------------------------------------- output setting

namespace {

// AudioBitRate counts from 1 over these (kbit/s), as in the wizard.
constexpr int kAudioBitRates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
// Combo index of 224 in kAudioBitRates (counting from 0); the matching AudioBitRate setting is 11.
constexpr int kAudioBitRate224 = 10;

// A spin box over the range the settings table gives `setting`.
QSpinBox* settingSpin(QWidget* parent, const char* name, const char* setting) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    const SettingInfo* info = findSetting(setting);
    if (info && info->ranged) s->setRange(info->minValue, info->maxValue);
    return s;
}

}  // namespace

TQorvaOutputSettingForm::TQorvaOutputSettingForm(const OutputSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setWindowTitle(QStringLiteral("Output Setting"));
    format_ = new QComboBox(this);
    format_->setObjectName(QStringLiteral("FormatComboBox"));
    format_->addItems({QStringLiteral("Video CD (MPEG 1.0)"), QStringLiteral("Super Video CD (MPEG 2.0)"),
                       QStringLiteral("AVI")});
    auto* top = new QFormLayout;
    top->addRow(QStringLiteral("Output format:"), format_);

    auto* formatBox = new QGroupBox(QStringLiteral("Format Settings"), this);
    auto* formatForm = new QFormLayout(formatBox);
    videoBitRate_ = settingSpin(formatBox, "VideoBitrateSpinEdit", "VideoBitRate");
    videoBitRate_->setSuffix(QStringLiteral(" kbit/s"));
    audioBitRate_ = new QComboBox(formatBox);
    audioBitRate_->setObjectName(QStringLiteral("AudioBitrateComboBox"));
    for (int rate : kAudioBitRates) audioBitRate_->addItem(QStringLiteral("%1 kbit/s").arg(rate));
    motion_ = new QComboBox(formatBox);
    motion_->setObjectName(QStringLiteral("MotionSearchComboBox"));
    motion_->addItems({QStringLiteral("Normal (Fast)"), QStringLiteral("Good"), QStringLiteral("High (Slow)"),
                       QStringLiteral("Very High")});
    formatForm->addRow(QStringLiteral("Video bit rate:"), videoBitRate_);
    formatForm->addRow(QStringLiteral("Audio bit rate:"), audioBitRate_);
    formatForm->addRow(QStringLiteral("Motion search:"), motion_);
    wide_ = new QCheckBox(QStringLiteral("16:9 picture for a 16:9 source (SVCD)"), formatBox);
    wide_->setObjectName(QStringLiteral("WideScreenCheckBox"));
    formatForm->addRow(QString(), wide_);

    auto* convertBox = new QGroupBox(QStringLiteral("Convert Settings"), this);
    auto* convertForm = new QFormLayout(convertBox);
    auto* resolution = new QHBoxLayout;
    width_ = settingSpin(convertBox, "WidthSpinEdit", "Width");
    height_ = settingSpin(convertBox, "HeightSpinEdit", "Height");
    resolution->addWidget(width_);
    resolution->addWidget(new QLabel(QStringLiteral("x"), convertBox));
    resolution->addWidget(height_);
    volume_ = new QComboBox(convertBox);
    volume_->setObjectName(QStringLiteral("VolumeComboBox"));
    volume_->addItems({QStringLiteral("Infinite"), QStringLiteral("74Min VCD (730 MB)"),
                       QStringLiteral("80Min VCD (790 MB)"), QStringLiteral("74Min ISO Data CD (650 MB)"),
                       QStringLiteral("80Min ISO Data CD (700 MB)"), QStringLiteral("Custom size"),
                       QStringLiteral("Custom chapters")});
    volumeSize_ = settingSpin(convertBox, "VolumeSizeSpinEdit", "Output_Setting\\Volume");
    volumeSize_->setSuffix(QStringLiteral(" MB"));
    convertForm->addRow(QStringLiteral("Resolution:"), resolution);
    convertForm->addRow(QStringLiteral("Volume size:"), volume_);
    convertForm->addRow(QStringLiteral("Custom size:"), volumeSize_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(formatBox);
    layout->addWidget(convertBox);
    layout->addWidget(okCancel(this, QStringLiteral("&Ok"), QStringLiteral("&Cancel")));

    // The settings as they are; a change of format then applies its presets.
    const int type = settings.MpegStream >= 0 && settings.MpegStream < 3 ? settings.MpegStream : 0;
    // Setting the index here does not emit activated, so loading a row's settings never overwrites
    // them with a preset. An out-of-range MpegStream shows the VCD format.
    format_->setCurrentIndex(type);
    videoBitRate_->setValue(settings.VideoBitRate);
    // AudioBitRate 1..14 maps to index 0..13; for example, 11 selects index 10, which is 224
    // kbit/s. Other values leave no selection, and values() then keeps the old setting.
    audioBitRate_->setCurrentIndex(settings.AudioBitRate >= 1 && settings.AudioBitRate <= 14 ? settings.AudioBitRate - 1
                                                                                            : -1);
    motion_->setCurrentIndex(settings.MotionSearch >= 0 && settings.MotionSearch < 4 ? settings.MotionSearch : -1);
    wide_->setChecked(settings.WideScreen != 0);
    // The 16:9 option applies only to SVCD (type 1).
    wide_->setEnabled(type == 1);
    width_->setValue(settings.Width);
    height_->setValue(settings.Height);
    volume_->setCurrentIndex(settings.SplitMode >= 0 && settings.SplitMode <= 6 ? settings.SplitMode : -1);
    volumeSize_->setValue(settings.Volume);
    // Index 5 is "Custom size", the only split mode that uses the size field; the connection below
    // keeps this in step.
    volumeSize_->setEnabled(volume_->currentIndex() == 5);
    connect(volume_, &QComboBox::currentIndexChanged, this, [this](int k) { volumeSize_->setEnabled(k == 5); });
    // Uses activated rather than currentIndexChanged so that presets follow only the user's picks,
    // not the programmatic index set above.
    connect(format_, &QComboBox::activated, this, [this](int k) { formatChosen(k); });
}

void TQorvaOutputSettingForm::formatChosen(int type) {
    // Guards the kOutputTypes lookup against indexes outside the three formats.
    if (type < 0 || type > 2) return;
    wide_->setEnabled(type == 1);
    const OutputTypePreset& p = kOutputTypes[type];
    // A preset with videoBitRate 0 leaves both bit rates as the user set them, while width and
    // height are always replaced by the preset's.
    if (p.videoBitRate) {  // AVI keeps the MPEG rates
        videoBitRate_->setValue(p.videoBitRate);
        audioBitRate_->setCurrentIndex(kAudioBitRate224);
    }
    width_->setValue(p.width);
    height_->setValue(p.height);
}

// A missing format selection counts as type 0. MuxRate and Vbv are replaced only by a preset with
// a nonzero vbv. The audio index is stored plus one (index 10 gives 11). VideoBitRate, WideScreen,
// size and Volume are always taken from the widgets, even when they are disabled.
OutputSettings TQorvaOutputSettingForm::values() const {
    OutputSettings s = settings_;
    const int type = std::max(0, format_->currentIndex());
    s.MpegStream = type;
    if (const OutputTypePreset& p = kOutputTypes[type]; p.vbv) {
        s.MuxRate = p.muxRate;
        s.Vbv = p.vbv;
    }
    s.VideoBitRate = videoBitRate_->value();
    if (audioBitRate_->currentIndex() >= 0) s.AudioBitRate = audioBitRate_->currentIndex() + 1;
    if (motion_->currentIndex() >= 0) s.MotionSearch = motion_->currentIndex();
    s.WideScreen = wide_->isChecked() ? 1 : 0;
    s.Width = width_->value();
    s.Height = height_->value();
    if (volume_->currentIndex() >= 0) s.SplitMode = volume_->currentIndex();
    s.Volume = volumeSize_->value();
    return s;
}

// ---------------------------------------------------------------- about

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About ") + productTitle());
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Qorva"), this);
    title->setObjectName(QStringLiteral("TitleLabel"));
    QFont font = title->font();
    // The product name is enlarged to 1.6 times the label's default size and set bold, above the
    // description and version lines.
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("DVD-Video to Video CD, Super Video CD and AVI"), this));
    auto* version = new QLabel(QStringLiteral("Version: ") + productVersion(), this);
    version->setObjectName(QStringLiteral("VersionLabel"));
    layout->addWidget(version);
    // A single OK button closes the box with accept.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace qorva
