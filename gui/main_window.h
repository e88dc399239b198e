#pragma once
// The main window: the list of sources to convert, each row with its own
// copy of every conversion setting, the menus that edit the selected row,
// and the way to the output wizard and the preview window.
#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "gui/conversion_queue.h"
#include "gui/preview_window.h"
#include "gui/window_store.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace qorva {

class AviAudio;

// One row of the source list.
struct VobItem {
    OutputSettings output;  // output.LastOutput is the row's destination
    InputSettings input;
    StreamTable titles;     // taken over from the IFO parser or the file scan
    int mainTitle = -1;     // the title set's main title (findMainTitle); -1 none
    std::string mainTitleWhy;
    // The settings the user chose for this row (menus, wizard); the planner
    // chooses the others from the source.
    std::set<std::string> given;
    int multiFile = 0;      // 1: a VOB/MPEG file opened directly; 0: an IFO file
    std::string sourcePath;
    QTreeWidgetItem* row = nullptr;
};

// Whether `path` names an IFO file: the text after its last "." is "ifo" in any case.
bool isIfoFile(std::string_view path);

// Whether `path` lies on an optical disc: a udf or iso9660 mount, or an
// optical device (/dev/sr*).
bool onOpticalDisc(const std::string& path);

// Where outputs of sources on a disc go: the user's videos folder when
// there is one, else the home folder; with a trailing "/".
std::string programFolder();

// The output name for a source or current output name: its folder (the
// program folder for a disc; the folder holding a VIDEO_TS folder rather than
// VIDEO_TS itself) and its file name cut at the last "." with `extension`
// (".mpg", ".avi") appended.
std::string defaultOutputName(const std::string& name, std::string_view extension);

class TQorvaDVDMainForm : public QMainWindow {
public:
    // `templates`: the settings loaded at start-up, copied into every new row.
    TQorvaDVDMainForm(Engines& engines, const Settings& templates, QWidget* parent = nullptr);
    ~TQorvaDVDMainForm() override;

    // Where the preview window's and the wizard's questions are shown.
    UserPrompt* hostPrompt = nullptr;

    // Remembers the skin and the windows' places in `store` (none: nothing
    // is remembered), and puts back what it holds.
    void useStore(WindowStore* store);

    // ---- the handlers, also for the tests ----
    void Open1Click();
    void OpenDVDRoot1Click();
    // Adds the first of the dropped files.
    void dropFiles(const QStringList& files);
    // Adds one source (the dialog's or the dropped file); false when it
    // could not be opened (the message has been shown).
    bool addSource(const QString& path);
    void DeleteMenuItemClick();
    void OutputFileMenuItemClick();
    void setOutputType(int mpegStream);  // "to VCD", "to SVCD", "to AVI"
    void PropertiesMenuItemClick();
    void ConvertWizBtnClick();
    // Converts every checked row in turn; while that runs, stops it.
    void ConvertAllClick();
    const ConversionQueue* queue() const { return queue_.get(); }
    void VobPopupMenuPopup();  // refreshes the menus from the selected item
    void setSkin(const QString& name);

    std::vector<std::unique_ptr<VobItem>>& items() { return items_; }
    VobItem* selectedItem() const;
    void selectRow(int row);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct RadioGroup {
        QMenu* popupMenu = nullptr;
        QMenu* mainMenu = nullptr;
        std::vector<QAction*> popup, main;
    };

    void buildMenus();
    RadioGroup makeGroup(const QString& title, const std::vector<QString>& entries,
                         const std::function<void(int)>& choose);
    bool addOpened(const std::string& source, int vts);
    void addItem(std::unique_ptr<VobItem> item);
    void refreshRow(VobItem& item);
    bool runWizard(VobItem& item);
    void selectionChanged();
    void showAbout();
    void showQueueRow(const QueueRow& row);
    void openHelp(const QString& anchor);

    Engines& engines_;
    AviAudio& aviAudio_;
    Settings templates_;
    std::vector<std::unique_ptr<VobItem>> items_;

    QTreeWidget* list_ = nullptr;
    QMenu* popup_ = nullptr;
    QMenu* option_ = nullptr;
    RadioGroup type_, frameRate_, split_, ratio_;
    WindowStore* store_ = nullptr;
    std::vector<QAction*> itemActions_;  // disabled without a selected item
    std::vector<QAction*> resume_;       // "Resume interrupted conversion" in both menus
    QAction* deleteBtn_ = nullptr;
    QAction* propertyBtn_ = nullptr;
    QAction* convertWizBtn_ = nullptr;
    QAction* convertAllBtn_ = nullptr;
    std::unique_ptr<ConversionQueue> queue_;
    QProgressBar* gauge_ = nullptr;
    QLabel* capacity_ = nullptr;
};

}  // namespace qorva
