// The peer of the app's start-up figures: a bare Qt Widgets window of the main window's size,
// built with the same settings and started the same way.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(1080, 700);
    window.show();
    return QApplication::exec();
}
