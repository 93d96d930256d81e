// The peer of the bundle collection's start-up: a bare QCoreApplication program built with the
// same settings, which prints one line as the collection's start-up child does.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::printf("%s\n", qPrintable(QCoreApplication::applicationName()));
    return 0;
}
