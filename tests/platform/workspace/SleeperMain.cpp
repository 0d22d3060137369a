// Stands in for an application's executable in tests: runs until it is killed.
#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return app.exec();
}
