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

namespace qorva {

namespace {

constexpr int kLameBitRates[] = {80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr const char* kLameQualities[] = {"Q1 Very High", "Q2", "Q3", "Q4", "Q5", "Q6", "Q7", "Q8 Poor"};

QDialogButtonBox* okCancel(QDialog* dialog, const QString& ok, const QString& cancel) {
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OkBtn"));
    buttons->addButton(cancel, QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelBtn"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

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
    for (int rate : kLameBitRates) bitrate_->addItem(QStringLiteral("%1 KBits").arg(rate), rate);
    // The first rate not below the current one; none above the highest.
    bitrate_->setCurrentIndex(-1);
    for (int k = 0; k < bitrate_->count(); ++k)
        if (kLameBitRates[k] >= current.bitrate) {
            bitrate_->setCurrentIndex(k);
            break;
        }
    quality_ = new QComboBox(this);
    quality_->setObjectName(QStringLiteral("QualityComboBox"));
    for (const char* q : kLameQualities) quality_->addItem(QString::fromLatin1(q));
    quality_->setCurrentIndex(std::clamp(current.quality, 1, 8) - 1);
    channel_ = new QComboBox(this);
    channel_->setObjectName(QStringLiteral("ChannelComboBox"));
    channel_->addItems({QStringLiteral("Stereo"), QStringLiteral("Join Stereo")});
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
    connect(format_, &QComboBox::currentIndexChanged, this, [this] { fillBitRates(); });
    fillBitRates();
}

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

std::optional<AudioChoice> TQorvaAudioFormatForm::choice() const {
    const int k = format_->currentIndex();
    if (k < 0 || bitRate_->currentIndex() < 0) return std::nullopt;
    const AudioFormatDescriptor* f = formats_[static_cast<std::size_t>(k)];
    auto record = f->describe(static_cast<int>(source_.nSamplesPerSec), bitRate_->currentData().toInt());
    if (!record) return std::nullopt;
    return AudioChoice{f, *record};
}

// ---------------------------------------------------------------- output setting

TQorvaOutputSettingForm::TQorvaOutputSettingForm(const OutputSettings&, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Output Setting"));
    auto* format = new QComboBox(this);
    format->addItem(QStringLiteral("Video CD (MPEG 1.0)"));
    auto* top = new QFormLayout;
    top->addRow(QStringLiteral("Output format:"), format);

    auto* formatBox = new QGroupBox(QStringLiteral("Format Settings"), this);
    auto* formatForm = new QFormLayout(formatBox);
    auto* video = new QSpinBox(formatBox);
    video->setRange(0, 9800);
    video->setSuffix(QStringLiteral(" Kbits/s"));
    auto* audio = new QSpinBox(formatBox);
    audio->setRange(0, 384);
    audio->setSuffix(QStringLiteral(" Kbits/s"));
    auto* motion = new QComboBox(formatBox);
    motion->addItems({QStringLiteral("Normal (Fast)"), QStringLiteral("Good"), QStringLiteral("High (Slow)"),
                      QStringLiteral("Very High")});
    formatForm->addRow(QStringLiteral("Video Bitrate: "), video);
    formatForm->addRow(QStringLiteral("Audio Bitrate: "), audio);
    formatForm->addRow(QStringLiteral("Motion Search: "), motion);

    auto* convertBox = new QGroupBox(QStringLiteral("Convert Settings"), this);
    auto* convertForm = new QFormLayout(convertBox);
    auto* resolution = new QHBoxLayout;
    auto* width = new QSpinBox(convertBox);
    auto* height = new QSpinBox(convertBox);
    width->setRange(16, 4096);
    height->setRange(16, 4096);
    resolution->addWidget(width);
    resolution->addWidget(new QLabel(QStringLiteral("x"), convertBox));
    resolution->addWidget(height);
    auto* volume = new QComboBox(convertBox);
    volume->addItems({QStringLiteral("Infinite"), QStringLiteral("74Min VCD"), QStringLiteral("80Min VCD"),
                      QStringLiteral("74Min ISO Data CD"), QStringLiteral("80Min ISO Data CD"),
                      QStringLiteral("Custom size"), QStringLiteral("Custom chapters")});
    convertForm->addRow(QStringLiteral("Resolution:"), resolution);
    convertForm->addRow(QStringLiteral("Volume Size:"), volume);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(formatBox);
    layout->addWidget(convertBox);
    layout->addWidget(okCancel(this, QStringLiteral("&Ok"), QStringLiteral("&Cancel")));
}

// ---------------------------------------------------------------- about

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Nimb VOB to AVI Converter"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Nimb VOB to MPEG Converter"), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("DVD-Video to Video CD, Super Video CD and AVI"), this));
    auto* version = new QLabel(QStringLiteral("Version: 3.2 (build 0039)"), this);
    version->setObjectName(QStringLiteral("VersionLabel"));
    layout->addWidget(version);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace qorva
