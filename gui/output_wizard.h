#pragma once
// The output wizard: three pages that edit the settings of one row of the
// source list. Finish writes the values back into the row only; Cancel
// keeps the row as it was.
#include <QDialog>
#include <optional>
#include <vector>

#include "app/conversion_plan.h"
#include "gui/video_codecs.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace qorva {

class AviAudio;
struct VobItem;

class TQorvaISOOutputOptionForm : public QDialog {
public:
    TQorvaISOOutputOptionForm(VobItem& item, AviAudio& aviAudio, QWidget* parent = nullptr);

    int page() const;
    void NextBtnClick();
    void BackBtnClick();
    // Applies the presets of the checked output type.
    void VCDRadioBoxClick();
    void RestoreBtnClick();
    void FinishBtnClick();
    // Finds the black bars in the title's pictures and shows the custom
    // crop that leaves the picture at its own shape in this output.
    void CropDetectBtnClick();

private:
    void buildPage1();
    void buildPage2();
    void buildPage3();
    void fillFromItem();
    void setPage(int page);
    void AVIAudioComboBoxChange();
    void AVIAudioBtnClick();
    void configurePass(int pass);
    void browseOutput();
    int checkedType() const;
    // Selects the codec with that handler (0: the default one), when listed.
    void selectCodec(std::uint32_t fccHandler);
    // Whether the output file can be written where it is named; else the
    // message, and page 2 with the name to correct.
    bool outputNameUsable();
    CropSettings shownCrop() const;
    void showCrop(const CropSettings& crop);

    VobItem& item_;
    AviAudio& aviAudio_;
    std::vector<VideoCodecEntry> codecs_;

    QStackedWidget* pages_ = nullptr;
    QPushButton* backBtn_ = nullptr;
    QPushButton* nextBtn_ = nullptr;
    QPushButton* finishBtn_ = nullptr;
    // Page 1
    QComboBox* segment_ = nullptr;
    QComboBox* angle_ = nullptr;
    QComboBox* frameRate_ = nullptr;
    QCheckBox* detect24_ = nullptr;
    QComboBox* track_ = nullptr;
    QCheckBox* dolby_ = nullptr;
    QDoubleSpinBox* volume_ = nullptr;
    QRadioButton* deinterlace_[5] = {};
    int deinterlaceShown_ = -1;  // the button checked on opening
    QComboBox* subtitle_ = nullptr;
    QCheckBox* avSynch_ = nullptr;
    // Page 2
    QRadioButton* type_[3] = {};
    QStackedWidget* panel_ = nullptr;
    QSpinBox* videoBitRate_ = nullptr;
    QComboBox* audioBitRate_ = nullptr;
    QComboBox* quality_ = nullptr;
    QComboBox* rateControl_ = nullptr;
    QComboBox* codec_ = nullptr;
    QCheckBox* video_ = nullptr;
    QCheckBox* second_ = nullptr;
    QComboBox* aviAudioMode_ = nullptr;
    QPushButton* pass1Btn_ = nullptr;
    QPushButton* pass2Btn_ = nullptr;
    QPushButton* audioBtn_ = nullptr;
    QSpinBox* width_ = nullptr;
    QSpinBox* height_ = nullptr;
    QComboBox* ratio_ = nullptr;
    QDoubleSpinBox* crop_[4] = {};  // x1, y1, x2, y2
    QPushButton* detectBtn_ = nullptr;
    QLabel* cropFound_ = nullptr;
    // The last detection: its picture is fitted again to the output chosen
    // at Finish while the crop shown is still the one it made.
    std::optional<PictureArea> detectedArea_;
    TitleFacts detectedFacts_;
    CropSettings detectedCrop_;
    QLineEdit* outputFile_ = nullptr;
    // Page 3
    QComboBox* split_ = nullptr;
    QSpinBox* volumeSize_ = nullptr;
};

}  // namespace qorva
