#pragma once
// The smaller dialogs: the MP3 settings, the audio format choice, the
// preview window's output setting, and the about box.
#include <QCheckBox>
#include <QDialog>
#include <optional>

#include "app/engines.h"  // the AVI audio formats
#include "base/settings.h"

class QComboBox;
class QSpinBox;

namespace qorva {

// The MP3 settings: bit rate, quality, channel mode and the two filters.
class TQorvaLameForm : public QDialog {
public:
    TQorvaLameForm(const LameSettings& current, QWidget* parent = nullptr);
    // The dialog's five values over `current` (what OK stores).
    LameSettings values() const;

private:
    LameSettings current_;
    QComboBox* bitrate_ = nullptr;
    QComboBox* quality_ = nullptr;
    QComboBox* channel_ = nullptr;
    QSpinBox* lowpass_ = nullptr;
    QSpinBox* highpass_ = nullptr;
};

// "Select Audio Codec": the formats this machine offers at the source's rate
// and channel count, each at its bit rates.
class TQorvaAudioFormatForm : public QDialog {
public:
    TQorvaAudioFormatForm(const WaveFormat& source, QWidget* parent = nullptr);
    std::optional<AudioChoice> choice() const;

private:
    void fillBitRates();

    WaveFormat source_;
    std::vector<const AudioFormatDescriptor*> formats_;
    QComboBox* format_ = nullptr;
    QComboBox* bitRate_ = nullptr;
};

// "Output Setting" of the preview window: the window's output type, bit
// rates, motion search, resolution and volume size, shown from its settings
// and edited; values() is what OK gives back.
class TQorvaOutputSettingForm : public QDialog {
public:
    explicit TQorvaOutputSettingForm(const OutputSettings& settings, QWidget* parent = nullptr);
    OutputSettings values() const;

private:
    void formatChosen(int type);

    OutputSettings settings_;
    QComboBox* format_ = nullptr;
    QSpinBox* videoBitRate_ = nullptr;
    QComboBox* audioBitRate_ = nullptr;
    QComboBox* motion_ = nullptr;
    QCheckBox* wide_ = nullptr;
    QSpinBox* width_ = nullptr;
    QSpinBox* height_ = nullptr;
    QComboBox* volume_ = nullptr;
    QSpinBox* volumeSize_ = nullptr;
};

class TAboutForm : public QDialog {
public:
    explicit TAboutForm(QWidget* parent = nullptr);
};

}  // namespace qorva
