#include "gui/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QCloseEvent>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStorageInfo>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>

#include "app/clip_list.h"
#include "app/source.h"
#include "app/title_open.h"
#include "base/services.h"
#include "gui/option_dialogs.h"
#include "app/output_types.h"
#include "gui/output_wizard.h"
#include "gui/product.h"
#include "gui/progress_route.h"
#include "gui/video_codecs.h"

namespace qorva {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

const char* const kSkins[] = {"Default", "Dream", "Mac", "XP Steel", "Copper Desk", "X-Pulse"};

// The split mode of a custom volume size (Output_Setting\Volume, in MB).
constexpr int kCustomSplit = 5;

bool opticalFileSystem(const QByteArray& type) { return type == "udf" || type == "iso9660"; }

// `name` inside `dir` compared without regard to case, as on a disc's file
// system; empty when there is none.
QString findCaseless(const QString& dir, const QString& name) {
    const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0) return QDir(dir).filePath(e);
    return {};
}

}  // namespace

// ---------------------------------------------------------------- names

bool isIfoFile(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    return QString::fromUtf8(path.substr(dot + 1)).compare(QStringLiteral("ifo"), Qt::CaseInsensitive) == 0;
}

bool onOpticalDisc(const std::string& path) {
    if (path.starts_with("/dev/sr")) return true;
    // An output name need not exist yet: its folder's file system decides.
    QFileInfo info(qs(path));
    const QString existing = info.exists() ? info.absoluteFilePath() : info.absolutePath();
    const QStorageInfo storage(existing);
    return storage.isValid() && opticalFileSystem(storage.fileSystemType());
}

std::string programFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return (QDir(folder).absolutePath() + QLatin1Char('/')).toStdString();
}

std::string defaultOutputName(const std::string& name, std::string_view extension) {
    const auto slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    // A title set's own folder is part of the disc's structure: its output
    // goes beside it.
    if (folder.size() > 1) {
        const auto up = folder.rfind('/', folder.size() - 2);
        const std::string last = folder.substr(up == std::string::npos ? 0 : up + 1);
        if (QString::fromStdString(last).compare(QStringLiteral("VIDEO_TS/"), Qt::CaseInsensitive) == 0)
            folder.resize(up == std::string::npos ? 0 : up + 1);
    }
    if (onOpticalDisc(name)) folder = programFolder();
    if (const auto dot = file.rfind('.'); dot != std::string::npos) file.resize(dot);
    return folder + file + std::string(extension);
}

// ---------------------------------------------------------------- window

TQorvaDVDMainForm::TQorvaDVDMainForm(Engines& engines, const Settings& templates, QWidget* parent)
    : QMainWindow(parent), engines_(engines), aviAudio_(engines.aviAudio()) {
    templates_.input = templates.input;
    templates_.output = templates.output;
    templates_.output.Plug = 0;
    setWindowTitle(productTitle());
    setAcceptDrops(true);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("VobListView"));
    list_->setHeaderLabels({QStringLiteral("DVD File name"), QStringLiteral("Destination File name"),
                            QStringLiteral("Converted Type"), QStringLiteral("State"), QStringLiteral("Progress"),
                            QStringLiteral("Speed"), QStringLiteral("Time left")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int c = 2; c < 7; ++c) list_->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    list_->header()->setStretchLastSection(false);
    setCentralWidget(list_);

    buildMenus();

    gauge_ = makeGauge(this);
    capacity_ = new QLabel(this);
    capacity_->setObjectName(QStringLiteral("CapacityText"));
    statusBar()->addWidget(capacity_, 1);
    statusBar()->addPermanentWidget(gauge_);

    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { PropertiesMenuItemClick(); });
    connect(list_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        popup_->popup(list_->viewport()->mapToGlobal(at));
    });
    selectionChanged();
    setSkin(QStringLiteral("Mac"));
}

TQorvaDVDMainForm::~TQorvaDVDMainForm() = default;

TQorvaDVDMainForm::RadioGroup TQorvaDVDMainForm::makeGroup(const QString& title, const std::vector<QString>& entries,
                                                           const std::function<void(int)>& choose) {
    RadioGroup g;
    g.popupMenu = popup_->addMenu(title);
    g.mainMenu = option_->addMenu(title);
    for (auto [menu, actions] : {std::pair{g.popupMenu, &g.popup}, std::pair{g.mainMenu, &g.main}}) {
        auto* group = new QActionGroup(menu);
        for (int k = 0; k < static_cast<int>(entries.size()); ++k) {
            QAction* a = menu->addAction(entries[std::size_t(k)], this, [choose, k] { choose(k); });
            a->setCheckable(true);
            group->addAction(a);
            actions->push_back(a);
        }
    }
    itemActions_.push_back(g.popupMenu->menuAction());
    itemActions_.push_back(g.mainMenu->menuAction());
    return g;
}

void TQorvaDVDMainForm::buildMenus() {
    QStyle* st = style();
    auto* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* open = file->addAction(st->standardIcon(QStyle::SP_DialogOpenButton), QStringLiteral("&Open ..."), this,
                                    [this] { Open1Click(); });
    open->setShortcut(QKeySequence::Open);
    QAction* root = file->addAction(st->standardIcon(QStyle::SP_DriveDVDIcon), QStringLiteral("Open DVD &Root"), this,
                                    [this] { OpenDVDRoot1Click(); });
    file->addSeparator();
    file->addAction(QStringLiteral("E&xit"), this, [this] { close(); })->setShortcut(QKeySequence::Quit);

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("VobPopupMenu"));
    option_ = menuBar()->addMenu(QStringLiteral("&Option"));
    option_->setObjectName(QStringLiteral("Option1"));
    connect(popup_, &QMenu::aboutToShow, this, [this] { VobPopupMenuPopup(); });
    connect(option_, &QMenu::aboutToShow, this, [this] { VobPopupMenuPopup(); });

    auto store = [this](auto apply) {
        return [this, apply](int k) {
            if (VobItem* item = selectedItem()) {
                apply(*item, k);
                refreshRow(*item);
            }
        };
    };
    type_ = makeGroup(QStringLiteral("Choose output type"),
                      {QStringLiteral("to VCD"), QStringLiteral("to SVCD"), QStringLiteral("to AVI")},
                      [this](int k) { setOutputType(k); });
    frameRate_ = makeGroup(QStringLiteral("Choose output frame rate"),
                           {QStringLiteral("23.976 (NTSC)"), QStringLiteral("24.0"), QStringLiteral("25.0  (PAL)"),
                            QStringLiteral("29.97 (NTSC)"), QStringLiteral("30.0")},
                           store([](VobItem& i, int k) {
                               i.input.FrameRate = k;
                               i.given.insert("FrameRate");
                           }));
    split_ = makeGroup(QStringLiteral("Choose Split mode"),
                       {QStringLiteral("Infinite"), QStringLiteral("74Min VCD"), QStringLiteral("80Min VCD"),
                        QStringLiteral("74Min ISO Data CD"), QStringLiteral("80Min ISO Data CD"),
                        QStringLiteral("Custom size ...")},
                       [this](int k) {
                           VobItem* item = selectedItem();
                           if (!item) return;
                           if (k == kCustomSplit) {
                               // The size in MB; Cancel keeps the item as it was.
                               bool ok = false;
                               const SettingInfo* info = findSetting("Output_Setting\\Volume");
                               const int mb = QInputDialog::getInt(
                                   this, QStringLiteral("Custom size"), QStringLiteral("Volume size (MB):"),
                                   item->output.Volume, info && info->ranged ? info->minValue : 1,
                                   info && info->ranged ? info->maxValue : 100000, 1, &ok);
                               if (ok) {
                                   item->output.SplitMode = kCustomSplit;
                                   item->output.Volume = mb;
                               }
                               VobPopupMenuPopup();  // the check marks follow what the item holds
                           } else {
                               item->output.SplitMode = k;
                           }
                           refreshRow(*item);
                       });
    ratio_ = makeGroup(QStringLiteral("Choose Convert Ratio"),
                       {QStringLiteral("None (Letter Box 4/3)"), QStringLiteral("Medium (4/3)"),
                        QStringLiteral("Pan Scan (4/3)"), QStringLiteral("Full (16/9 or 4/3 input)"),
                        QStringLiteral("Letter Box (the source's shape)")},
                       store([](VobItem& i, int k) {
                           // The fifth entry is Ratio 5 (4, the custom crop, is the wizard's).
                           i.output.Ratio = k == 4 ? 5 : k;
                           i.given.insert("Ratio");
                       }));

    // The same commands in the row's menu and in "Option".
    for (QMenu* menu : {popup_, option_}) {
        menu->addSeparator();
        itemActions_.push_back(menu->addAction(QStringLiteral("Choose output filename"), this,
                                               [this] { OutputFileMenuItemClick(); }));
        itemActions_.push_back(menu->addAction(QStringLiteral("Properties"), this, [this] { PropertiesMenuItemClick(); }));
        itemActions_.push_back(menu->addAction(QStringLiteral("Delete selected item"), this,
                                               [this] { DeleteMenuItemClick(); }));
        // Resume 1: the row's conversion goes on from the volumes an earlier run left whole.
        QAction* resume = menu->addAction(QStringLiteral("Resume interrupted conversion"));
        resume->setCheckable(true);
        connect(resume, &QAction::triggered, this, [this](bool on) {
            if (VobItem* item = selectedItem()) item->output.Resume = on ? 1 : 0;
        });
        resume_.push_back(resume);
        itemActions_.push_back(resume);
        menu->addSeparator();
        menu->addAction(QStringLiteral("Add File ..."), this, [this] { Open1Click(); });
        itemActions_.push_back(menu->addAction(QStringLiteral("Convert Wizard"), this, [this] { ConvertWizBtnClick(); }));
    }

    auto* skins = menuBar()->addMenu(QStringLiteral("&Skin"));
    auto* skinGroup = new QActionGroup(skins);
    for (const char* name : kSkins) {
        QAction* a = skins->addAction(QString::fromLatin1(name), this,
                                      [this, name] { setSkin(QString::fromLatin1(name)); });
        a->setCheckable(true);
        a->setObjectName(QStringLiteral("Skin ") + QString::fromLatin1(name));
        skinGroup->addAction(a);
    }

    auto* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&Help"), this, [this] { openHelp({}); })->setShortcut(QKeySequence::HelpContents);
    help->addAction(QStringLiteral("Support"), this, [this] { openHelp(QStringLiteral("support")); });
    help->addSeparator();
    help->addAction(QStringLiteral("&About"), this, [this] { showAbout(); });

    auto* bar = addToolBar(QStringLiteral("Tools"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->addAction(open);
    bar->addAction(root);
    deleteBtn_ = bar->addAction(st->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Delete"), this,
                                [this] { DeleteMenuItemClick(); });
    deleteBtn_->setObjectName(QStringLiteral("DeleteBtn"));
    deleteBtn_->setShortcut(QKeySequence::Delete);
    propertyBtn_ = bar->addAction(st->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("Properties"),
                                  this, [this] { PropertiesMenuItemClick(); });
    propertyBtn_->setObjectName(QStringLiteral("PropertyBtn"));
    bar->addSeparator();
    convertWizBtn_ = bar->addAction(st->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("Convert Wizard"), this,
                                    [this] { ConvertWizBtnClick(); });
    convertWizBtn_->setObjectName(QStringLiteral("ConvertWizBtn"));
    convertAllBtn_ = bar->addAction(st->standardIcon(QStyle::SP_MediaSeekForward), QStringLiteral("Convert all rows"),
                                    this, [this] { ConvertAllClick(); });
    convertAllBtn_->setObjectName(QStringLiteral("ConvertAllBtn"));
}

// ---------------------------------------------------------------- rows

VobItem* TQorvaDVDMainForm::selectedItem() const {
    const QList<QTreeWidgetItem*> rows = list_->selectedItems();
    if (rows.isEmpty()) return nullptr;
    for (const auto& item : items_)
        if (item->row == rows.front()) return item.get();
    return nullptr;
}

void TQorvaDVDMainForm::selectRow(int row) {
    if (QTreeWidgetItem* r = list_->topLevelItem(row)) list_->setCurrentItem(r);
}

void TQorvaDVDMainForm::refreshRow(VobItem& item) {
    item.row->setText(0, qs(item.sourcePath));
    item.row->setText(1, qs(item.output.LastOutput));
    const int type = item.output.MpegStream;
    item.row->setText(2, type >= 0 && type < 3 ? QString::fromLatin1(kOutputTypes[type].name) : QString());
    item.row->setToolTip(0, item.row->text(0));
    item.row->setToolTip(1, item.row->text(1));
}

void TQorvaDVDMainForm::addItem(std::unique_ptr<VobItem> item) {
    item->row = new QTreeWidgetItem(list_);
    // Checked rows are what "Convert all rows" converts.
    item->row->setFlags(item->row->flags() | Qt::ItemIsUserCheckable);
    item->row->setCheckState(0, Qt::Checked);
    refreshRow(*item);
    VobItem& added = *item;
    items_.push_back(std::move(item));
    list_->setCurrentItem(added.row);
    runWizard(added);
}

bool TQorvaDVDMainForm::runWizard(VobItem& item) {
    TQorvaISOOutputOptionForm wizard(item, aviAudio_, this);
    if (wizard.exec() != QDialog::Accepted) return false;
    refreshRow(item);
    return true;
}

void TQorvaDVDMainForm::selectionChanged() {
    // The menus' check marks (and their corrections) wait until a menu is
    // shown: selecting a row leaves its values as they are.
    const bool selected = selectedItem() != nullptr;
    const bool queued = queue_ && queue_->running();
    for (QAction* a : {deleteBtn_, propertyBtn_, convertWizBtn_}) a->setEnabled(selected && !queued);
    propertyBtn_->setEnabled(selected);
    for (QAction* a : itemActions_) a->setEnabled(selected);
}

void TQorvaDVDMainForm::VobPopupMenuPopup() {
    selectionChanged();
    VobItem* item = selectedItem();
    if (!item) return;
    // Values the menus cannot show are corrected in the item.
    OutputSettings& out = item->output;
    if (out.MpegStream < 0 || out.MpegStream > 2) out.MpegStream = 0;
    if (item->input.FrameRate < 0 || item->input.FrameRate > 4) item->input.FrameRate = 2;
    // A custom size (5) and custom chapters (6) are kept; other values become 3.
    if (out.SplitMode < 0 || out.SplitMode > 6) out.SplitMode = 3;
    if ((out.Ratio < 0 || out.Ratio > 3) && out.Ratio != 5) out.Ratio = 0;
    auto check = [](RadioGroup& g, int value) {
        for (std::vector<QAction*>* actions : {&g.popup, &g.main}) {
            // None checked for a value no entry shows.
            if (!actions->empty()) actions->front()->actionGroup()->setExclusionPolicy(
                QActionGroup::ExclusionPolicy::ExclusiveOptional);
            for (std::size_t k = 0; k < actions->size(); ++k)
                (*actions)[k]->setChecked(static_cast<int>(k) == value);
        }
    };
    check(type_, out.MpegStream);
    check(frameRate_, item->input.FrameRate);
    // A custom size equal to a CD's is that CD's entry; another one is the custom entry's.
    int split = out.SplitMode;
    if (split == kCustomSplit)
        for (int k = 1; k < kCustomSplit; ++k)
            if (out.Volume == static_cast<int>(splitLimitMegabytes(k, 0))) split = k;
    check(split_, split);
    for (QAction* a : {split_.popup.back(), split_.main.back()})
        a->setText(out.SplitMode == kCustomSplit && split == kCustomSplit
                       ? QStringLiteral("Custom size (%1 MB) ...").arg(out.Volume)
                       : QStringLiteral("Custom size ..."));
    check(ratio_, out.Ratio == 5 ? 4 : out.Ratio);
    for (QAction* a : resume_) a->setChecked(out.Resume != 0);
    refreshRow(*item);
}

// ---------------------------------------------------------------- adding

void TQorvaDVDMainForm::Open1Click() {
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open"), QString(),
        QStringLiteral("IFO file (*.ifo *.IFO);;VOB file (*.vob *.VOB);;"
                       "MPEG files (*.mpg *.mpeg *.vob *.m2v *.m2p *.iso *.ifo *.MPG *.MPEG *.VOB *.M2V *.M2P *.ISO *.IFO);;"
                       "All files (*)"));
    if (!file.isEmpty()) addSource(file);
}

void TQorvaDVDMainForm::dropFiles(const QStringList& files) {
    if (!files.isEmpty()) addSource(files.front());
}

void TQorvaDVDMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TQorvaDVDMainForm::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    event->acceptProposedAction();
    dropFiles(files);
}

bool TQorvaDVDMainForm::addSource(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        reportError("\"" + path.toStdString() + "\" is a folder: choose the IFO file of a title set "
                    "(VIDEO_TS/VTS_01_0.IFO) or a VOB or MPEG file.");
        return false;
    }
    if (!info.isFile() || !info.isReadable()) {
        reportError("Cannot read \"" + path.toStdString() + "\".");
        return false;
    }
    return addOpened(path.toStdString(), 0);
}

bool TQorvaDVDMainForm::addOpened(const std::string& source, int vts) {
    auto item = std::make_unique<VobItem>();
    item->multiFile = isIfoFile(source) ? 0 : 1;
    InputSettings input = templates_.input;
    input.sourcePath = source;
    {
        ProgressRoute route(gauge_, capacity_);
        DecoderSession& decoder = engines_.decoder();
        if (decoder.isOpen()) decoder.close();
        auto resolved = resolveSource({source}, vts);
        if (!resolved || !loadTitleTable(decoder, *resolved, input)) return false;
        // A new row has no title chosen: it takes the main one, which the
        // wizard opens on; from here the row's title is settled.
        if (takeMainTitle(input, *resolved, "the wizard's Segments list takes another")) {
            item->mainTitle = input.Pgc;
            item->mainTitleWhy = resolved->main.why;
        }
        item->given.insert("Pgc");
        // The item takes the title table over.
        item->titles = std::move(decoder.table());
        decoder.table() = {};
        input.sourceFiles = resolved->files;
    }
    item->input = input;
    item->output = templates_.output;
    item->sourcePath = source;
    item->output.LastOutput = defaultOutputName(source, item->output.MpegStream == 2 ? ".avi" : ".mpg");
    chooseDefaultVideoCodec(item->output);
    addItem(std::move(item));
    return true;
}

void TQorvaDVDMainForm::OpenDVDRoot1Click() {
    // The optical discs: udf and iso9660 mounts in the order of their mount
    // points, then the optical devices.
    QStringList mounts;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes())
        if (s.isValid() && s.isReady() && opticalFileSystem(s.fileSystemType())) mounts << s.rootPath();
    mounts.sort();
    for (const QString& mount : mounts) {
        const QString videoTs = findCaseless(mount, QStringLiteral("VIDEO_TS"));
        const QString ifo = videoTs.isEmpty() ? QString() : findCaseless(videoTs, QStringLiteral("VTS_01_0.IFO"));
        if (ifo.isEmpty()) continue;
        addSource(ifo);  // the first disc found ends the search, opened or not
        return;
    }
    for (int k = 0; k < 16; ++k) {
        const QString device = QStringLiteral("/dev/sr%1").arg(k);
        QFile probe(device);
        if (!probe.open(QIODevice::ReadOnly)) continue;  // no drive, or no disc in it
        probe.close();
        addOpened(device.toStdString(), 1);  // title set 1, as on a mounted disc
        return;
    }
    askUser("No DVD was found: no mounted disc holds a VIDEO_TS folder with VTS_01_0.IFO, and no optical "
            "drive (/dev/sr0 ...) can be read. Insert a DVD, or open its IFO file with File > Open.",
            "ERROR", MB_OK | MB_ICONERROR);
}

// ---------------------------------------------------------------- the selected row

void TQorvaDVDMainForm::DeleteMenuItemClick() {
    VobItem* item = selectedItem();
    if (!item) return;
    delete item->row;
    std::erase_if(items_, [item](const auto& i) { return i.get() == item; });
    selectionChanged();
}

void TQorvaDVDMainForm::OutputFileMenuItemClick() {
    VobItem* item = selectedItem();
    if (!item || item->output.MpegStream < 0 || item->output.MpegStream > 2) return;
    const QString filter =
        item->output.MpegStream == 2 ? QStringLiteral("*.avi (*.avi);;*.* (*)") : QStringLiteral("*.mpg (*.mpg);;*.* (*)");
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Choose output filename"),
                                                      qs(item->output.LastOutput), filter);
    if (file.isEmpty()) return;
    item->output.LastOutput = file.toStdString();
    refreshRow(*item);
}

void TQorvaDVDMainForm::setOutputType(int mpegStream) {
    VobItem* item = selectedItem();
    if (!item || mpegStream < 0 || mpegStream > 2) return;
    OutputSettings& out = item->output;
    const OutputTypePreset& p = kOutputTypes[mpegStream];
    out.MpegStream = mpegStream;
    if (p.videoBitRate) {
        out.MuxRate = p.muxRate;
        out.Vbv = p.vbv;
        out.VideoBitRate = p.videoBitRate;
        out.Width = p.width;
        out.Height = p.height;
    }
    out.LastOutput = defaultOutputName(out.LastOutput, p.extension);
    chooseDefaultVideoCodec(out);
    refreshRow(*item);
}

void TQorvaDVDMainForm::ConvertAllClick() {
    if (queue_ && queue_->running()) {
        queue_->stop();
        return;
    }
    std::vector<VobItem*> checked;
    for (const auto& item : items_)
        if (item->row->checkState(0) == Qt::Checked) checked.push_back(item.get());
    if (checked.empty()) return;
    queue_ = std::make_unique<ConversionQueue>(engines_, aviAudio_.currentLameSettings(),
                                               [this](const QueueRow& r) { showQueueRow(r); });
    queue_->prompt = hostPrompt;
    convertAllBtn_->setText(QStringLiteral("Stop"));
    for (QAction* a : {deleteBtn_, convertWizBtn_}) a->setEnabled(false);
    queue_->start(checked);
}

void TQorvaDVDMainForm::showQueueRow(const QueueRow& r) {
    QTreeWidgetItem* row = r.item->row;
    row->setText(3, qs(r.state));
    row->setToolTip(3, qs(r.state));
    row->setText(4, QStringLiteral("%1 %").arg(r.percent));
    row->setText(5, r.framesPerSecond > 0 ? QStringLiteral("%1 fps").arg(r.framesPerSecond, 0, 'f', 1) : QString());
    row->setText(6, r.secondsLeft >= 0 ? qs(clockCaption(static_cast<unsigned>(r.secondsLeft))) : QString());
    if (!queue_->running()) {
        convertAllBtn_->setText(QStringLiteral("Convert all rows"));
        selectionChanged();
    }
}

void TQorvaDVDMainForm::PropertiesMenuItemClick() {
    if (VobItem* item = selectedItem()) runWizard(*item);
}

void TQorvaDVDMainForm::ConvertWizBtnClick() {
    VobItem* item = selectedItem();
    if (!item) return;
    Settings settings;
    settings.input = item->input;
    settings.output = item->output;
    settings.lame = aviAudio_.currentLameSettings();
    // A window of its own (not a child, so hiding this one leaves it on the
    // screen), modal until it is closed.
    QPointer<TQorvaDVD2VCDForm> preview =
        new TQorvaDVD2VCDForm(engines_, settings, {item->sourcePath}, item->output.LastOutput, item->given);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->setWindowModality(Qt::ApplicationModal);
    preview->hostPrompt = hostPrompt;
    preview->hideMainWindow = [this](bool hide) { setVisible(!hide); };
    preview->store = store_;
    if (!store_ || !store_->restoreGeometry(*preview, "Preview")) preview->resize(1000, 640);
    QEventLoop loop;
    connect(preview, &QObject::destroyed, &loop, &QEventLoop::quit);
    preview->show();
    loop.exec();
    show();
}

// ---------------------------------------------------------------- skins, help, about

void TQorvaDVDMainForm::setSkin(const QString& name) {
    QString file = name.toLower();
    file.remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
    QFile sheet(QStringLiteral(":/skins/%1.qss").arg(file));
    const QString text = sheet.open(QIODevice::ReadOnly) ? QString::fromUtf8(sheet.readAll()) : QString();
    qApp->setStyleSheet(text);
    if (auto* a = findChild<QAction*>(QStringLiteral("Skin ") + name)) a->setChecked(true);
    if (store_) store_->write("Skin", name.toStdString());
}

void TQorvaDVDMainForm::useStore(WindowStore* store) {
    store_ = store;
    if (!store_) return;
    if (const auto skin = store_->read("Skin"))
        for (const char* known : kSkins)
            if (*skin == known) setSkin(QString::fromLatin1(known));
    store_->restoreGeometry(*this, "Main");
}

void TQorvaDVDMainForm::closeEvent(QCloseEvent* event) {
    if (store_) store_->saveGeometry(*this, "Main");
    QMainWindow::closeEvent(event);
}

void TQorvaDVDMainForm::openHelp(const QString& anchor) {
    // The help pages are built into the program; the browser gets a copy.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(folder);
    const QString page = QDir(folder).filePath(QStringLiteral("help.html"));
    QFile::remove(page);
    if (!QFile::copy(QStringLiteral(":/help/index.html"), page)) {
        reportError("Cannot write the help page to \"" + page.toStdString() + "\".");
        return;
    }
    QUrl url = QUrl::fromLocalFile(page);
    if (!anchor.isEmpty()) url.setFragment(anchor);
    if (!QDesktopServices::openUrl(url))
        askUser("No web browser could be started to show the help. The help page is \"" + page.toStdString() +
                    "\": open it in a browser.",
                "Help", MB_OK | MB_ICONWARNING);
}

void TQorvaDVDMainForm::showAbout() {
    TAboutForm about(this);
    about.exec();
}

}  // namespace qorva
