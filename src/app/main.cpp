#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Keylooms"));
    QApplication::setOrganizationDomain(QStringLiteral("korvane.com"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Keylooms"));
    window.resize(900, 600);
    window.show();
    return app.exec();
}
