// Renders the preview window on a title at 1024x768 and writes it to a PNG:
// run under a real X server (Xvfb) to see what a user sees.
// Usage: gui_screenshot OUT.png SOURCE
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>

#include "gui/gui_app.h"
#include "gui/preview_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 3) return 2;
    qorva::GuiApp app(std::string(argv[1]) + ".reg");  // a settings file of its own: all defaults
    qorva::TQorvaDVD2VCDForm window(app.engines(), app.settings(), {argv[2]}, "/dev/null");
    window.hostPrompt = &app.prompt();
    window.setGeometry(0, 0, 1024, 768);
    window.show();
    QElapsedTimer clock;
    clock.start();
    while ((!window.decoderOpen() || window.previewImage().isNull()) && clock.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    window.jumpTo(5);  // a picture of the test pattern (whole seconds + 0.48 flash white)
    for (int k = 0; k < 20; ++k) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QPixmap shot = window.grab();
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]))) return 1;
    return window.decoderOpen() ? 0 : 1;
}
