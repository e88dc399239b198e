// qorva-gui: the desktop program. Without arguments it opens the main window
// with its source list; `qorva-gui SOURCE` opens a DVD title (a VIDEO_TS
// folder, an ISO image, a disc) or VOB/MPEG files straight in the preview
// window.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include "gui/gui_app.h"
#include "gui/main_window.h"
#include "gui/preview_window.h"

namespace {

// The default output: the source's name with ".mpg" in the current folder
// (a VIDEO_TS folder is named after the folder holding it).
std::string defaultOutput(const QString& source) {
    QFileInfo info(source);
    QString name = info.isDir() ? info.fileName() : info.completeBaseName();
    if (name.compare(QStringLiteral("VIDEO_TS"), Qt::CaseInsensitive) == 0) name = info.dir().dirName();
    if (name.isEmpty() || name == QStringLiteral("/")) name = QStringLiteral("title");
    return (name + QStringLiteral(".mpg")).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qorva-gui"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Converts DVD-Video titles into Video CD and Super Video CD files."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("VIDEO_TS folder, ISO image, disc or VOB files"));
    QCommandLineOption registry(QStringLiteral("registry"), QStringLiteral("settings file"), QStringLiteral("FILE"));
    QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("the output file"), QStringLiteral("FILE"));
    parser.addOption(registry);
    parser.addOption(output);
    parser.process(application);

    qorva::GuiApp app(parser.value(registry).toStdString());
    QStringList sources = parser.positionalArguments();
    if (sources.isEmpty()) {
        qorva::TQorvaDVDMainForm window(app.engines(), app.settings());
        window.hostPrompt = &app.prompt();
        app.prompt().setParent(&window);
        window.resize(900, 480);
        window.show();
        return application.exec();
    }
    std::vector<std::string> files;
    for (const QString& s : sources) files.push_back(s.toStdString());
    const std::string out = parser.isSet(output) ? parser.value(output).toStdString() : defaultOutput(sources.front());
    qorva::TQorvaDVD2VCDForm window(app.engines(), app.settings(), files, out);
    window.hostPrompt = &app.prompt();
    app.prompt().setParent(&window);
    window.resize(1000, 640);
    window.show();
    return application.exec();
}
